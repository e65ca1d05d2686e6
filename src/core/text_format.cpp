#include "core/text_format.h"

#include "core/detail/classic_number.h"
#include "core/string_utils.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace quarvel {

namespace {

template <class T>
std::string writeClassic(T value, int precision = 0) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (precision > 0) out.precision(precision);
    out << value;
    return out.str();
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Compares the digit runs starting at a and b; 0 when they are equal.
int compareDigitRuns(const char* a, const char* b) {
    if (*a == '0' || *b == '0') {
        for (;; ++a, ++b) {
            const bool more_a = isDigit(*a), more_b = isDigit(*b);
            if (!more_a && !more_b) return 0;
            if (!more_a) return -1;
            if (!more_b) return 1;
            if (*a != *b) return *a < *b ? -1 : 1;
        }
    }
    int first_difference = 0;
    for (;; ++a, ++b) {
        const bool more_a = isDigit(*a), more_b = isDigit(*b);
        if (!more_a && !more_b) return first_difference;
        if (!more_a) return -1;
        if (!more_b) return 1;
        if (first_difference == 0 && *a != *b) first_difference = *a < *b ? -1 : 1;
    }
}

int sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string formatBool(bool value) {
    return value ? "true" : "false";
}

float parseFloat(const std::string& text) {
    return detail::readClassicNumber<float>(text);
}

std::uint64_t parseUInt64(const std::string& text) {
    return detail::readClassicNumber<std::uint64_t>(text);
}

int parseInt(const std::string& text) {
    return detail::readClassicNumber<int>(text);
}

double parseDouble(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return detail::readClassicNumber<double>(text);
    const double numerator = parseDouble(text.substr(0, slash));
    const double denominator = parseDouble(text.substr(slash + 1));
    // Metadata writes 0/0 for "unknown"; a quotient that is not finite would poison every
    // computation downstream.
    if (denominator == 0) return 0;
    const double quotient = numerator / denominator;
    return std::isfinite(quotient) || !std::isfinite(numerator) ? quotient : 0;
}

std::string formatUInt64(std::uint64_t value) {
    return writeClassic(value);
}

std::string formatInt(int value) {
    return writeClassic(value);
}

std::string formatDouble(double value) {
    return writeClassic(value, 15);
}

std::string intToString(int value) {
    return writeClassic(value);
}

std::vector<std::string> splitValueList(const std::string& text) {
    std::string copy = text;
    for (char& c : copy) {
        if (c == ';') c = ',';
    }
    return splitString(copy, ",", true);
}

std::vector<double> parseDoubleValues(const std::string& text) {
    std::vector<double> values;
    for (const std::string& piece : splitValueList(text)) values.push_back(parseDouble(piece));
    return values;
}

std::string formatDoubleValues(const std::vector<double>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ';';
        out += formatDouble(values[i]);
    }
    return out;
}

std::string trimTrailingZeros(const std::string& text) {
    if (text.find('.') == std::string::npos) return text;
    std::string out = text;
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::string enumToString(int value, const EnumName* table) {
    if (!table) return std::string();
    for (const EnumName* entry = table; entry->name; ++entry) {
        if (entry->value == value) return entry->name;
    }
    return intToString(value);
}

std::size_t utf8Length(const std::string& text) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t step = 1;
        if ((c & 0xE0) == 0xC0) {
            step = 2;
        } else if ((c & 0xF0) == 0xE0) {
            step = 3;
        } else if ((c & 0xF8) == 0xF0) {
            step = 4;
        }
        i += step;
        ++count;
    }
    return count;
}

std::string sanitizeUtf8(const std::string& text) {
    std::string out = text;
    std::size_t i = 0;
    while (i < out.size()) {
        const unsigned char lead = static_cast<unsigned char>(out[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const int length = sequenceLength(lead);
        if (length == 0) {
            out[i] = '?';
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < out.size() && end < i + length &&
               (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) {
            ++end;
        }
        if (end == i + length) {
            i = end;
            continue;
        }
        for (std::size_t k = i; k < end; ++k) out[k] = '?';
        i = end;
    }
    return out;
}

std::uint32_t parseColor(const std::string& text) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return 0;
    std::istringstream stream(text.substr(1));
    stream.imbue(std::locale::classic());
    std::uint32_t value = 0;
    stream >> std::hex >> value;
    if (stream.fail()) value = 0;
    const std::uint32_t red = (value >> 16) & 0xFF;
    const std::uint32_t green = (value >> 8) & 0xFF;
    const std::uint32_t blue = value & 0xFF;
    const std::uint32_t alpha = text.size() == 7 ? 0xFF : (value >> 24) & 0xFF;
    return red | (green << 8) | (blue << 16) | (alpha << 24);
}

std::uint32_t parseColorRGB(const std::string& text) {
    return parseColor(text) & 0xFFFFFF;
}

std::string formatColor(const unsigned char* bytes, int count) {
    if (count != 3 && count != 4) return std::string();
    static const char kDigits[] = "0123456789abcdef";
    std::string out = "#";
    auto put = [&](unsigned char byte) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    };
    if (count == 4) put(bytes[3]);
    put(bytes[0]);
    put(bytes[1]);
    put(bytes[2]);
    return out;
}

std::string formatColorRGBA(std::uint32_t colour) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(colour),
                                    static_cast<unsigned char>(colour >> 8),
                                    static_cast<unsigned char>(colour >> 16),
                                    static_cast<unsigned char>(colour >> 24)};
    return formatColor(bytes, 4);
}

std::string formatColorRGB(std::uint32_t colour) {
    const unsigned char bytes[3] = {static_cast<unsigned char>(colour),
                                    static_cast<unsigned char>(colour >> 8),
                                    static_cast<unsigned char>(colour >> 16)};
    return formatColor(bytes, 3);
}

int naturalCompare(const char* a, const char* b) {
    auto skippable = [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 1 && u <= 32;
    };
    while (true) {
        while (skippable(*a)) ++a;
        while (skippable(*b)) ++b;
        if (isDigit(*a) && isDigit(*b)) {
            const int runs = compareDigitRuns(a, b);
            if (runs != 0) return runs;
        }
        if (*a == '\0' && *b == '\0') return 0;
        const signed char ca = static_cast<signed char>(*a);
        const signed char cb = static_cast<signed char>(*b);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++a;
        ++b;
    }
}

}  // namespace quarvel
