#pragma once

#include <string>

namespace quarvel {

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(const std::string& bytes);

// Decodes as far as the text is base64: white space is skipped anywhere, and the first character
// outside the alphabet (the first "=" included) ends the decoding. Bits short of a whole byte at
// the end are dropped. Never fails; damaged text decodes to its valid prefix.
std::string base64Decode(const std::string& text);

}  // namespace quarvel
