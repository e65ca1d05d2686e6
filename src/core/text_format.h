#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

// Numbers and text as the system writes them into its own files: always in the classic locale
// (a point for decimals, no grouping), whatever the user's language settings, so files read
// back the same on every machine. Parsers read the leading number, ignore what follows and give
// 0 for a text that does not start with one; none of them reports an error.

std::string formatBool(bool value);
float parseFloat(const std::string& text);
std::uint64_t parseUInt64(const std::string& text);
int parseInt(const std::string& text);
// A text with "/" is a fraction (photo metadata stores rationals so): the part before the first
// "/" divided by the part after it, which may itself be a fraction. A zero denominator gives 0
// instead of an infinity or NaN.
double parseDouble(const std::string& text);
std::string formatUInt64(std::uint64_t value);
std::string formatInt(int value);
// 15 significant digits in general notation: 0.1, 100, 1e+20.
std::string formatDouble(double value);
// Decimal digits with "-" before a negative value, no grouping.
std::string intToString(int value);

// Value lists of photo metadata and reference data: ";" and "," both separate, empty pieces
// are kept.
std::vector<std::string> splitValueList(const std::string& text);
std::vector<double> parseDoubleValues(const std::string& text);
std::string formatDoubleValues(const std::vector<double>& values);

// 1.500 gives 1.5, 2.000 gives 2; a text without "." is returned unchanged.
std::string trimTrailingZeros(const std::string& text);

// Replaces every occurrence of from, searching on behind each inserted text; an empty from
// changes nothing.
void replaceAll(std::string& text, const std::string& from, const std::string& to);

// One entry of a table naming the values of an enum; a table ends with a null name.
struct EnumName {
    int value;
    const char* name;
};
// The name of the first entry with this value; the value in decimal when there is none; empty
// for a null table.
std::string enumToString(int value, const EnumName* table);

// Characters of a UTF-8 text counted by their lead bytes (continuation bytes are not checked).
std::size_t utf8Length(const std::string& text);
// Every byte that is not part of a complete UTF-8 sequence replaced by "?".
std::string sanitizeUtf8(const std::string& text);

// Colours are packed with red in the lowest byte, then green, blue and alpha.
// "#rrggbb" (alpha 255) or "#aarrggbb", digits of either case; anything else gives 0.
std::uint32_t parseColor(const std::string& text);
std::uint32_t parseColorRGB(const std::string& text);
// "#rrggbb" for a count of 3, "#aarrggbb" for 4 (bytes in the order red, green, blue, alpha),
// lower-case digits; empty for other counts.
std::string formatColor(const unsigned char* bytes, int count);
std::string formatColorRGBA(std::uint32_t colour);
std::string formatColorRGB(std::uint32_t colour);

// Natural order of names, -1, 0 or 1: digit runs compare as numbers (a run with a leading zero
// compares digit by digit), blanks and control characters are skipped, other bytes compare as
// signed characters (case-sensitive).
int naturalCompare(const char* a, const char* b);

}  // namespace quarvel
