#pragma once

#include <istream>
#include <string>
#include <vector>

namespace quarvel {

// Helpers on std::string taken as bytes.

// The pieces between non-overlapping occurrences of separator, searched from the left. With
// keep_empty false empty pieces are dropped. The separator must not be empty
// (std::invalid_argument).
std::vector<std::string> splitString(const std::string& text,
                                     const std::string& separator,
                                     bool keep_empty);

std::string joinStrings(const std::vector<std::string>& pieces, const std::string& separator);

// Removes leading and trailing blanks (0x20 only; tabs and line ends stay).
std::string trimSpaces(const std::string& text);

// std::getline that ends a line at "\r", "\n", "\r\n" or "\n\r". Two equal line ends in a row end
// two lines. Sets eof at the end of the stream, and fail as well when nothing was extracted.
std::istream& getlineAnyEol(std::istream& stream, std::string& line);

// Leading number in the classic locale; white space before it is skipped, text after it is
// ignored, and a text not starting with a number gives 0.
int stringToInt(const std::string& text);
double stringToDouble(const std::string& text);

}  // namespace quarvel
