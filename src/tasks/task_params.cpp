#include "tasks/task_params.h"

#include "core/file_utils.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace quarvel {

namespace {

std::string& baseDirectory() {
    static std::string folder;
    return folder;
}

std::mutex& enumTableMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<unsigned, const EnumName*>& enumTables() {
    static std::map<unsigned, const EnumName*> tables;
    return tables;
}

// The common store/document step of the scalar routines.
template <class T, class Equal>
void storeOrDocument(ParamMap& map,
                     const std::string& name,
                     const T& value,
                     const T& default_value,
                     const char flags[4],
                     const char* doc,
                     Equal equal) {
    if (flags[1]) {
        if (doc) storeStringParam(map, name, doc, std::string(), flags);
        return;
    }
    if (!flags[2] && equal(value, default_value)) return;
    map[name] = Variant(value);
}

// Values of a Variant's own scalar and array kinds, read back exactly.
template <class T>
T variantValue(const Variant& v);
template <>
bool variantValue<bool>(const Variant& v) {
    return v.toBool();
}
template <>
int variantValue<int>(const Variant& v) {
    return v.toInt();
}
template <>
unsigned int variantValue<unsigned int>(const Variant& v) {
    return v.toUInt();
}
template <>
float variantValue<float>(const Variant& v) {
    return v.toFloat();
}
template <>
double variantValue<double>(const Variant& v) {
    return v.toDouble();
}
template <>
std::vector<int> variantValue<std::vector<int>>(const Variant& v) {
    return v.toIntVector();
}

// Load takes only an entry of exactly the member's type code; store and document as above.
template <class T, class Equal>
void serializeScalar(ParamMap& map,
                     const std::string& name,
                     T& value,
                     const T& default_value,
                     const char flags[4],
                     const char* doc,
                     unsigned code,
                     Equal equal) {
    if (!flags[0]) {
        auto it = map.find(name);
        if (it != map.end() && it->second.hasType(code)) value = variantValue<T>(it->second);
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, equal);
}

template <class T>
bool equalValues(const T& a, const T& b) {
    return a == b;
}

template <class T>
bool equalFloats(T a, T b) {
    // NaN compares unequal to everything, so a NaN value is always written.
    return !(a < b) && !(b < a) && !std::isnan(a) && !std::isnan(b);
}

std::string toRelative(const std::string& path, const char flags[4]) {
    if (!flags[3]) return path;
    return relativePath(path, paramBaseDirectory(), 1);
}

std::string toAbsolute(const std::string& path, const char flags[4]) {
    if (!flags[3]) return path;
    return absolutePath(path, paramBaseDirectory(), 1);
}

}  // namespace

const std::string& paramBaseDirectory() {
    return baseDirectory();
}

void setParamBaseDirectory(const std::string& folder) {
    baseDirectory() = folder;
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    bool& value,
                    const bool& default_value,
                    const char flags[4],
                    const char* doc) {
    serializeScalar(map, name, value, default_value, flags, doc, Variant::kBool, equalValues<bool>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    int& value,
                    const int& default_value,
                    const char flags[4],
                    const char* doc) {
    serializeScalar(map, name, value, default_value, flags, doc, Variant::kInt, equalValues<int>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    float& value,
                    const float& default_value,
                    const char flags[4],
                    const char* doc) {
    serializeScalar(
        map, name, value, default_value, flags, doc, Variant::kFloat, equalFloats<float>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    double& value,
                    const double& default_value,
                    const char flags[4],
                    const char* doc) {
    serializeScalar(
        map, name, value, default_value, flags, doc, Variant::kDouble, equalFloats<double>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    unsigned int& value,
                    const unsigned int& default_value,
                    const char flags[4],
                    const char* doc) {
    serializeScalar(
        map, name, value, default_value, flags, doc, Variant::kUInt, equalValues<unsigned int>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    std::set<unsigned int>& value,
                    const std::set<unsigned int>& default_value,
                    const char flags[4],
                    const char* doc) {
    if (!flags[0]) {
        auto it = map.find(name);
        if (it == map.end()) return;
        const std::vector<unsigned int> keys = it->second.toUIntVector();
        value = std::set<unsigned int>(keys.begin(), keys.end());
        return;
    }
    if (flags[1]) {
        if (doc) storeStringParam(map, name, doc, std::string(), flags);
        return;
    }
    if (!flags[2] && value == default_value) return;
    map[name] = Variant(std::vector<unsigned int>(value.begin(), value.end()));
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    std::set<std::pair<unsigned int, unsigned int>>& value,
                    const std::set<std::pair<unsigned int, unsigned int>>& default_value,
                    const char flags[4],
                    const char* doc) {
    if (!flags[0]) {
        auto it = map.find(name);
        if (it == map.end()) return;
        const std::vector<unsigned int> keys = it->second.toUIntVector();
        value.clear();
        for (size_t i = 0; i + 1 < keys.size(); i += 2) value.emplace(keys[i], keys[i + 1]);
        return;
    }
    if (flags[1]) {
        if (doc) storeStringParam(map, name, doc, std::string(), flags);
        return;
    }
    if (!flags[2] && value == default_value) return;
    std::vector<unsigned int> flat;
    flat.reserve(value.size() * 2);
    for (const auto& pair : value) {
        flat.push_back(pair.first);
        flat.push_back(pair.second);
    }
    map[name] = Variant(flat);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    std::vector<int>& value,
                    const std::vector<int>& default_value,
                    const char flags[4],
                    const char* doc) {
    serializeScalar(map,
                    name,
                    value,
                    default_value,
                    flags,
                    doc,
                    Variant::kIntArray,
                    equalValues<std::vector<int>>);
}

void storeStringParam(ParamMap& map,
                      const std::string& name,
                      const std::string& value,
                      const std::string& default_value,
                      const char flags[4]) {
    if (!flags[2] && value == default_value) return;
    map[name] = Variant(value);
}

void setStringParam(ParamMap& map, const std::string& name, const std::string& value) {
    map[name] = Variant(value);
}

void storeParam(ParamMap& map,
                const std::string& name,
                const std::string& value,
                const std::string& default_value,
                const char flags[4]) {
    if (!flags[2] && value == default_value) return;
    map[name] = Variant(toRelative(value, flags));
}

void loadParam(const ParamMap& map,
               const std::string& name,
               std::string& value,
               const char flags[4]) {
    auto it = map.find(name);
    if (it != map.end()) value = it->second.toString();
    value = toAbsolute(value, flags);
}

void storeParam(ParamMap& map,
                const std::string& name,
                const std::vector<FilePath>& value,
                const std::vector<FilePath>& default_value,
                const char flags[4]) {
    if (!flags[2] && value == default_value) return;
    std::string joined;
    for (const FilePath& path : value) {
        if (!joined.empty()) joined += ';';
        joined += toRelative(path, flags);
    }
    map[name] = Variant(joined);
}

void loadParam(const ParamMap& map,
               const std::string& name,
               std::vector<FilePath>& value,
               const char flags[4]) {
    value.clear();
    auto it = map.find(name);
    std::string text = it == map.end() ? std::string() : it->second.toString();
    while (!text.empty()) {
        const size_t cut = text.find(';');
        value.push_back(toAbsolute(text.substr(0, cut), flags));
        text = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    }
}

std::string subtaskNameOf(int32_t code, const char* const* names, int32_t count) {
    if (code < 1 || code >= count) return std::string();
    return names[code];
}

int32_t subtaskCodeOf(const std::string& name, const char* const* names, int32_t count) {
    for (int32_t code = 1; code < count; ++code)
        if (name == names[code]) return code;
    return 0;
}

void registerSummaryEnum(unsigned code, const EnumName* table) {
    std::lock_guard<std::mutex> lock(enumTableMutex());
    enumTables()[code] = table;
}

std::string summaryValueText(const Variant& value) {
    const unsigned code = value.type();
    switch (code) {
        case Variant::kBool:
            return value.toBool() ? "on" : "off";
        case Variant::kInt:
        case Variant::kUInt:
        case Variant::kFloat:
        case Variant::kDouble:
        case Variant::kString:
            return value.toString();
        case Variant::kIntArray:
            return value.count() == 1 ? intToString(value.toIntVector().front()) : std::string();
        case Variant::kUIntArray:
            return value.count() == 1 ? Variant(value.toUIntVector().front()).toString()
                                      : std::string();
        case Variant::kFloatArray:
            return value.count() == 1 ? Variant(value.toFloatVector().front()).toString()
                                      : std::string();
        case Variant::kDoubleArray:
            return value.count() == 1 ? Variant(value.toDoubleVector().front()).toString()
                                      : std::string();
        case Variant::kStringList:
            return value.count() == 1 ? value.toStringList().front() : std::string();
        default:
            break;
    }
    if (!Variant::isCustomCode(code)) return std::string();
    const EnumName* table = nullptr;
    {
        std::lock_guard<std::mutex> lock(enumTableMutex());
        auto it = enumTables().find(code);
        if (it != enumTables().end()) table = it->second;
    }
    if (!table) return std::string();
    // Enumeration payloads hold one 32-bit value; a payload-less value counts as 0.
    int number = 0;
    if (value.data() && value.byteSize() == sizeof(int)) std::memcpy(&number, value.data(), 4);
    return enumToString(number, table);
}

}  // namespace quarvel
