#pragma once

#include "core/utf8_codec.h"

namespace quarvel {

// The text codec of the GUI program: letter case by Qt's Unicode rules, the local encoding of
// Qt's locale codec, and paths resolved with QDir. Stateless, so any thread may use it once the
// application base has installed it.
class QtUtf8Codec : public utf8::Utf8Codec {
public:
    std::string toLower(const std::string& utf8) const override;
    std::string toUpper(const std::string& utf8) const override;
    std::string toLocal(const std::string& utf8) const override;
    std::string fromLocal(const std::string& local) const override;
    std::string absolutePath(const std::string& path,
                             const std::string& base,
                             int baseIsDir) const override;
    std::string relativePath(const std::string& path,
                             const std::string& base,
                             int baseIsDir) const override;
};

}  // namespace quarvel
