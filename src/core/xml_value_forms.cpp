#include "core/xml_value_forms.h"

#include "core/string_utils.h"
#include "core/variant.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace quarvel {

namespace {

const char* const kDataTypeNames[] = {"int8",
                                      "uint8",
                                      "int16",
                                      "uint16",
                                      "float16",
                                      "int32",
                                      "uint32",
                                      "float32",
                                      "int64",
                                      "uint64",
                                      "float64"};
constexpr int kDataTypeCount = 11;

// Writes count doubles separated by blanks.
std::string formatDoubles(const double* values, size_t count) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::scientific << std::setprecision(16);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) out << ' ';
        out << values[i];
    }
    return out.str();
}

// Reads exactly count doubles; false when any extraction fails.
bool parseDoubles(const std::string& text, double* values, size_t count) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (size_t i = 0; i < count; ++i) {
        if (!(in >> values[i])) return false;
    }
    return true;
}

double compactPieceValue(const std::string& piece) {
    return Variant(piece).toDouble();
}

}  // namespace

std::string dataTypeString(int code) {
    if (code < 1 || code > kDataTypeCount) return std::string();
    return kDataTypeNames[code - 1];
}

bool parseDataType(const std::string& name, int& code) {
    code = 0;
    for (int i = 0; i < kDataTypeCount; ++i) {
        if (name == kDataTypeNames[i]) {
            code = i + 1;
            return true;
        }
    }
    return false;
}

std::string formatDoubleScientific(double value) {
    return formatDoubles(&value, 1);
}

std::string formatVector2(const vector2<double>& v) {
    const double values[2] = {v[0], v[1]};
    return formatDoubles(values, 2);
}

std::string formatVector3(const vector3<double>& v) {
    const double values[3] = {v[0], v[1], v[2]};
    return formatDoubles(values, 3);
}

std::string formatVector4(const vector4<double>& v) {
    const double values[4] = {v[0], v[1], v[2], v[3]};
    return formatDoubles(values, 4);
}

std::string formatMatrix3x3(const matrix3x3<double>& m) {
    return formatDoubles(m.m, 9);
}

std::string formatMatrix4x4(const matrix4x4<double>& m) {
    return formatDoubles(m.m, 16);
}

std::string formatDoubleList(const std::vector<double>& values) {
    return formatDoubles(values.data(), values.size());
}

std::string formatVector3Compact(const vector3<double>& v) {
    const double x = v[0], y = v[1], z = v[2];
    if (x == y && y == z) return formatDoubleScientific(x);
    if (x == y) return formatDoubleScientific(x) + "//" + formatDoubleScientific(z);
    if (y == z) return formatDoubleScientific(x) + "/" + formatDoubleScientific(y) + "/";
    return formatDoubleScientific(x) + "/" + formatDoubleScientific(y) + "/" +
           formatDoubleScientific(z);
}

bool parseDoubleChecked(const std::string& text, double& value) {
    return parseDoubles(text, &value, 1);
}

bool parseVector2(const std::string& text, vector2<double>& v) {
    double values[2];
    if (!parseDoubles(text, values, 2)) return false;
    v = vector2<double>(values[0], values[1]);
    return true;
}

bool parseVector3(const std::string& text, vector3<double>& v) {
    double values[3];
    if (!parseDoubles(text, values, 3)) return false;
    v = vector3<double>(values[0], values[1], values[2]);
    return true;
}

bool parseVector4(const std::string& text, vector4<double>& v) {
    double values[4];
    if (!parseDoubles(text, values, 4)) return false;
    v = vector4<double>(values[0], values[1], values[2], values[3]);
    return true;
}

bool parseMatrix3x3(const std::string& text, matrix3x3<double>& m) {
    return parseDoubles(text, m.m, 9);
}

bool parseMatrix4x4(const std::string& text, matrix4x4<double>& m) {
    return parseDoubles(text, m.m, 16);
}

bool parseDoubleList(const std::string& text, std::vector<double>& values) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value = 0.0;
    while (in >> value) values.push_back(value);
    return true;
}

bool parseVector3Compact(const std::string& text, vector3<double>& v) {
    if (text.find('/') == std::string::npos) {
        const double value = compactPieceValue(text);
        v = vector3<double>(value, value, value);
        return true;
    }
    const std::vector<std::string> pieces = splitString(text, "/", true);
    if (pieces.size() != 3) return false;
    double running = 0.0;
    double components[3];
    for (size_t i = 0; i < 3; ++i) {
        if (!pieces[i].empty()) running = compactPieceValue(pieces[i]);
        components[i] = running;
    }
    v = vector3<double>(components[0], components[1], components[2]);
    return true;
}

}  // namespace quarvel
