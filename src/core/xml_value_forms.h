#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <string>
#include <vector>

namespace quarvel {

// The text forms of numbers, vectors, matrices, lists, per-axis triples and pixel data types in
// XML values. Doubles are written in the classic locale with 17 significant digits in scientific
// notation, so every finite value reads back bit for bit; values are separated by one blank and
// matrices are written row by row. All functions are pure and thread-safe; readers never throw.

// The name of a pixel data type code 1 to 11 ("int8" ... "float64"); empty for other codes.
std::string dataTypeString(int code);
// Exact, case-sensitive match; code is 0 when the name is unknown.
bool parseDataType(const std::string& name, int& code);

std::string formatDoubleScientific(double value);
std::string formatVector2(const vector2<double>& v);
std::string formatVector3(const vector3<double>& v);
std::string formatVector4(const vector4<double>& v);
std::string formatMatrix3x3(const matrix3x3<double>& m);
std::string formatMatrix4x4(const matrix4x4<double>& m);
std::string formatDoubleList(const std::vector<double>& values);
// Components equal to the one before are left out: "x", "x//z", "x/y/" or "x/y/z".
std::string formatVector3Compact(const vector3<double>& v);

// Each reads exactly its number of values and returns false when one is missing or no number
// (NaN and infinities included); text after the last value is ignored.
bool parseDoubleChecked(const std::string& text, double& value);
bool parseVector2(const std::string& text, vector2<double>& v);
bool parseVector3(const std::string& text, vector3<double>& v);
bool parseVector4(const std::string& text, vector4<double>& v);
bool parseMatrix3x3(const std::string& text, matrix3x3<double>& m);
bool parseMatrix4x4(const std::string& text, matrix4x4<double>& m);
// Appends values until the text ends or a value is no number; always true.
bool parseDoubleList(const std::string& text, std::vector<double>& values);
// Reads the compact triple form; an empty piece repeats the component before it. False unless
// the text has no '/' or exactly two.
bool parseVector3Compact(const std::string& text, vector3<double>& v);

}  // namespace quarvel
