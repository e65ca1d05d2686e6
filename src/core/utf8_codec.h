#pragma once

#include <string>

namespace quarvel {

namespace utf8 {

// Converts between UTF-8, the system's text encoding everywhere, and the local 8-bit encoding
// the operating system expects for file names; also changes letter case and resolves paths.
// The application installs one implementation at start-up, before any worker thread runs; it is
// then called concurrently from every thread, so implementations keep no changing state.
class Utf8Codec {
public:
    virtual ~Utf8Codec() = default;
    virtual std::string toLower(const std::string& utf8) const = 0;
    virtual std::string toUpper(const std::string& utf8) const = 0;
    virtual std::string toLocal(const std::string& utf8) const = 0;
    // Converts the local text up to its first zero byte.
    virtual std::string fromLocal(const std::string& local) const = 0;
    // path resolved against base (a folder when baseIsDir is 1, else the folder holding the
    // file base) and cleaned of ".", ".." and doubled separators; links are not resolved.
    virtual std::string absolutePath(const std::string& path,
                                     const std::string& base,
                                     int baseIsDir) const = 0;
    // path relative to the base folder chosen as in absolutePath, with "../" steps as needed.
    virtual std::string relativePath(const std::string& path,
                                     const std::string& base,
                                     int baseIsDir) const = 0;
};

}  // namespace utf8

// Installs the process-wide codec (null removes it) and returns the previous one. The hook does
// not own the codec. Call only while no other thread converts text: it is read without a lock.
utf8::Utf8Codec* setUtf8Codec(utf8::Utf8Codec* codec);
// The installed codec, or null.
utf8::Utf8Codec* utf8Codec();

// Every path passes through toLocalEncoding before it reaches the operating system. Without a
// codec both directions return the text unchanged.
std::string toLocalEncoding(const std::string& utf8);
std::string fromLocalEncoding(const std::string& local);

// Letter case by the codec's Unicode rules; without a codec only the ASCII letters change, so
// the bytes of multi-byte characters are never touched.
std::string toLowerUtf8(const std::string& text);
std::string toUpperUtf8(const std::string& text);

// Between the current locale's multibyte encoding and wide characters (never through the codec).
// Text that is not valid in that encoding gives an empty result.
std::wstring toWideString(const std::string& text);
std::string fromWideString(const std::wstring& text);

}  // namespace quarvel
