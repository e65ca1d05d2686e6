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

template <class T, class Read>
void loadExact(const ParamMap& map, const std::string& name, unsigned code, T& value, Read read) {
    auto it = map.find(name);
    if (it == map.end() || !it->second.hasType(code)) return;
    value = read(it->second);
}

template <class T>
bool equalValues(const T& a, const T& b) {
    return a == b;
}

bool equalFloats(double a, double b) {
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
    if (!flags[0]) {
        loadExact(map, name, Variant::kBool, value, [](const Variant& v) { return v.toBool(); });
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, equalValues<bool>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    int& value,
                    const int& default_value,
                    const char flags[4],
                    const char* doc) {
    if (!flags[0]) {
        loadExact(map, name, Variant::kInt, value, [](const Variant& v) { return v.toInt(); });
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, equalValues<int>);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    float& value,
                    const float& default_value,
                    const char flags[4],
                    const char* doc) {
    if (!flags[0]) {
        loadExact(map, name, Variant::kFloat, value, [](const Variant& v) { return v.toFloat(); });
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, [](float a, float b) {
        return equalFloats(a, b);
    });
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    double& value,
                    const double& default_value,
                    const char flags[4],
                    const char* doc) {
    if (!flags[0]) {
        loadExact(
            map, name, Variant::kDouble, value, [](const Variant& v) { return v.toDouble(); });
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, equalFloats);
}

void serializeParam(ParamMap& map,
                    const std::string& name,
                    unsigned int& value,
                    const unsigned int& default_value,
                    const char flags[4],
                    const char* doc) {
    if (!flags[0]) {
        loadExact(map, name, Variant::kUInt, value, [](const Variant& v) { return v.toUInt(); });
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, equalValues<unsigned int>);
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
    if (!flags[0]) {
        loadExact(
            map, name, Variant::kIntArray, value, [](const Variant& v) { return v.toIntVector(); });
        return;
    }
    storeOrDocument(map, name, value, default_value, flags, doc, equalValues<std::vector<int>>);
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
