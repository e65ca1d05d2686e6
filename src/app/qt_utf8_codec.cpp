#include "app/qt_utf8_codec.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstring>

namespace quarvel {

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string toUtf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The folder paths are taken from: base itself, or the folder that holds the file base.
QDir baseFolder(const std::string& base, int baseIsDir) {
    const QString b = fromUtf8(base);
    return baseIsDir ? QDir(b) : QFileInfo(b).dir();
}

}  // namespace

std::string QtUtf8Codec::toLower(const std::string& utf8) const {
    return toUtf8(fromUtf8(utf8).toLower());
}

std::string QtUtf8Codec::toUpper(const std::string& utf8) const {
    return toUtf8(fromUtf8(utf8).toUpper());
}

std::string QtUtf8Codec::toLocal(const std::string& utf8) const {
    const QByteArray bytes = fromUtf8(utf8).toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string QtUtf8Codec::fromLocal(const std::string& local) const {
    // Only the text up to the first zero byte counts.
    const std::size_t length = std::strlen(local.c_str());
    return toUtf8(QString::fromLocal8Bit(local.data(), static_cast<int>(length)));
}

std::string QtUtf8Codec::absolutePath(const std::string& path,
                                      const std::string& base,
                                      int baseIsDir) const {
    const QString absolute = baseFolder(base, baseIsDir).absoluteFilePath(fromUtf8(path));
    return toUtf8(QDir::cleanPath(absolute));
}

std::string QtUtf8Codec::relativePath(const std::string& path,
                                      const std::string& base,
                                      int baseIsDir) const {
    return toUtf8(baseFolder(base, baseIsDir).relativeFilePath(fromUtf8(path)));
}

}  // namespace quarvel
