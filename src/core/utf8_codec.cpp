#include "core/utf8_codec.h"

#include <cstdlib>
#include <vector>

namespace quarvel {

namespace {

utf8::Utf8Codec* installed_codec = nullptr;

}  // namespace

utf8::Utf8Codec* setUtf8Codec(utf8::Utf8Codec* codec) {
    utf8::Utf8Codec* previous = installed_codec;
    installed_codec = codec;
    return previous;
}

utf8::Utf8Codec* utf8Codec() {
    return installed_codec;
}

std::string toLocalEncoding(const std::string& utf8) {
    return installed_codec ? installed_codec->toLocal(utf8) : utf8;
}

std::string fromLocalEncoding(const std::string& local) {
    return installed_codec ? installed_codec->fromLocal(local) : local;
}

// Only A-Z and a-z change: the C library's case functions are undefined for the negative chars
// of UTF-8 lead and continuation bytes, and a single-byte locale would corrupt them anyway.
std::string toLowerUtf8(const std::string& text) {
    if (installed_codec) return installed_codec->toLower(text);
    std::string result = text;
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string toUpperUtf8(const std::string& text) {
    if (installed_codec) return installed_codec->toUpper(text);
    std::string result = text;
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::wstring toWideString(const std::string& text) {
    const size_t length = std::mbstowcs(nullptr, text.c_str(), 0);
    if (length == static_cast<size_t>(-1)) return std::wstring();
    std::vector<wchar_t> buffer(length + 1, L'\0');
    const size_t written = std::mbstowcs(buffer.data(), text.c_str(), buffer.size());
    if (written == static_cast<size_t>(-1)) return std::wstring();
    return std::wstring(buffer.data(), written);
}

std::string fromWideString(const std::wstring& text) {
    const size_t length = std::wcstombs(nullptr, text.c_str(), 0);
    if (length == static_cast<size_t>(-1)) return std::string();
    std::vector<char> buffer(length + 1, '\0');
    const size_t written = std::wcstombs(buffer.data(), text.c_str(), buffer.size());
    if (written == static_cast<size_t>(-1)) return std::string();
    return std::string(buffer.data(), written);
}

}  // namespace quarvel
