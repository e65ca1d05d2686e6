#include "core/string_utils.h"

#include "core/detail/classic_number.h"

#include <locale>
#include <sstream>
#include <stdexcept>

namespace quarvel {

namespace {}  // namespace

std::vector<std::string> splitString(const std::string& text,
                                     const std::string& separator,
                                     bool keep_empty) {
    if (separator.empty()) throw std::invalid_argument("splitString: empty separator");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(separator, start);
        const std::size_t end = found == std::string::npos ? text.size() : found;
        if (keep_empty || end > start) pieces.emplace_back(text, start, end - start);
        if (found == std::string::npos) break;
        start = found + separator.size();
    }
    return pieces;
}

std::string joinStrings(const std::vector<std::string>& pieces, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

std::string trimSpaces(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::istream& getlineAnyEol(std::istream& stream, std::string& line) {
    line.clear();
    std::istream::sentry sentry(stream, true);
    if (!sentry) return stream;
    std::streambuf* buffer = stream.rdbuf();
    using Traits = std::istream::traits_type;
    std::ios_base::iostate state = std::ios_base::goodbit;
    bool extracted = false;
    while (true) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            state |= std::ios_base::eofbit;
            if (!extracted) state |= std::ios_base::failbit;
            break;
        }
        extracted = true;
        const char ch = Traits::to_char_type(c);
        if (ch == '\n' || ch == '\r') {
            const char partner = ch == '\n' ? '\r' : '\n';
            const Traits::int_type next = buffer->sgetc();
            if (!Traits::eq_int_type(next, Traits::eof()) &&
                Traits::to_char_type(next) == partner) {
                buffer->sbumpc();
            }
            break;
        }
        if (line.size() >= line.max_size()) {
            state |= std::ios_base::failbit;
            break;
        }
        line += ch;
    }
    stream.setstate(state);
    return stream;
}

int stringToInt(const std::string& text) {
    return detail::readClassicNumber<int>(text);
}

double stringToDouble(const std::string& text) {
    return detail::readClassicNumber<double>(text);
}

}  // namespace quarvel
