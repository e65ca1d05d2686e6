#pragma once

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <type_traits>

namespace quarvel::detail {

// "inf", "-inf", "+inf", "nan" and "-nan" in any case: the stream writes them but cannot read
// them, so without this non-finite values would come back from text as 0.
inline bool readNonFinite(const std::string& text, double& value) {
    std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return false;
    double sign = 1;
    if (text[i] == '-' || text[i] == '+') {
        sign = text[i] == '-' ? -1 : 1;
        ++i;
    }
    auto startsWith = [&](const char* word) {
        for (std::size_t k = 0; word[k]; ++k) {
            if (i + k >= text.size()) return false;
            char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) return false;
        }
        return true;
    };
    if (startsWith("inf")) {
        value = sign * std::numeric_limits<double>::infinity();
        return true;
    }
    if (startsWith("nan")) {
        value = std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        return true;
    }
    return false;
}

// The leading number of text in the classic locale: white space before it is skipped, text
// after it ignored, and a text that does not start with a number gives 0.
template <class T>
T readClassicNumber(const std::string& text) {
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    T value = 0;
    stream >> value;
    if constexpr (std::is_floating_point_v<T>) {
        if (value == 0 && stream.fail()) {
            double special = 0;
            if (readNonFinite(text, special)) return static_cast<T>(special);
        }
    }
    return value;
}

}  // namespace quarvel::detail
