#include "document/meta_data.h"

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

}  // namespace quarvel
