#include "document/meta_data.h"

#include "core/file_utils.h"
#include "core/text_format.h"

#include <cstdio>

namespace quarvel {

MetaData::MetaData(const MetaData& other) : values_(other.values()) {}

MetaData& MetaData::operator=(const MetaData& other) {
    if (&other == this) return *this;
    std::map<std::string, std::string> copy = other.values();
    MutexLock lock(lock_);
    values_.swap(copy);
    return *this;
}

bool MetaData::contains(const std::string& key) const {
    MutexLock lock(lock_);
    return values_.count(key) != 0;
}

std::string MetaData::value(const std::string& key) const {
    MutexLock lock(lock_);
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

void MetaData::setValue(const std::string& key, const std::string& value) {
    MutexLock lock(lock_);
    values_[key] = value;
}

void MetaData::remove(const std::string& key) {
    MutexLock lock(lock_);
    values_.erase(key);
}

std::vector<std::string> MetaData::keys() const {
    MutexLock lock(lock_);
    std::vector<std::string> out;
    out.reserve(values_.size());
    for (const auto& entry : values_) out.push_back(entry.first);
    return out;
}

std::map<std::string, std::string> MetaData::values() const {
    MutexLock lock(lock_);
    return values_;
}

std::string MetaData::value(const std::string& key, const std::string& fallback) const {
    MutexLock lock(lock_);
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

void MetaData::setValue(const std::string& key, const Variant& value) {
    if (!value.isValid()) return;
    setValue(key, value.toString());
}

size_t MetaData::size() const {
    MutexLock lock(lock_);
    return values_.size();
}

std::pair<std::string, std::string> MetaData::entry(size_t index) const {
    MutexLock lock(lock_);
    if (index >= values_.size()) return {};
    auto it = values_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(index));
    return *it;
}

bool MetaData::hasGroup(const std::string& group) const {
    const std::string prefix = group + "/";
    MutexLock lock(lock_);
    auto it = values_.lower_bound(prefix);
    return it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void MetaData::removeGroup(const std::string& group) {
    const std::string prefix = group + "/";
    MutexLock lock(lock_);
    auto it = values_.lower_bound(prefix);
    while (it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0)
        it = values_.erase(it);
}

void MetaData::merge(const MetaData& other) {
    if (&other == this) return;
    const std::map<std::string, std::string> incoming = other.values();
    MutexLock lock(lock_);
    for (const auto& item : incoming) values_[item.first] = item.second;
}

void MetaData::setImageWidth(int32_t width) {
    setValue("File/ImageWidth", formatInt(width));
}

void MetaData::setImageHeight(int32_t height) {
    setValue("File/ImageHeight", formatInt(height));
}

uint64_t MetaData::imageWidth() const {
    return parseUInt64(value("File/ImageWidth", "0"));
}

uint64_t MetaData::imageHeight() const {
    return parseUInt64(value("File/ImageHeight", "0"));
}

void MetaData::setFileInfo(const FileInfo& info) {
    setValue("System/FileSize", formatUInt64(info.size));
    setValue("System/FileModifyDate", formatDateTime(info.modified));
}

time_t parseExifDate(const std::string& text) {
    if (text.empty()) return 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(
            text.c_str(), "%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
        return 0;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Cameras write the wall-clock time; whether daylight saving was in force on that date is
    // for the time zone rules to say. Forcing it off would shift summer photos by an hour.
    t.tm_isdst = -1;
    const time_t result = std::mktime(&t);
    return result == static_cast<time_t>(-1) ? 0 : result;
}

time_t exifDateToGpsTime(const std::string& text) {
    // GPS epoch 1980-01-06 in Unix seconds, less the 18 leap seconds GPS time runs ahead.
    constexpr time_t kGpsEpochOffset = 315964782;
    const time_t t = parseExifDate(text);
    return t == 0 ? 0 : t - kGpsEpochOffset;
}

std::vector<std::string> splitValues(const std::string& text) {
    return splitValueList(text);
}

}  // namespace quarvel
