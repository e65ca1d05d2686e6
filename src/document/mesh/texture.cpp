#include "document/mesh/texture.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "document/archive.h"
#include "document/chunk.h"
#include "image/data_type.h"
#include "image/formats/image_format.h"
#include "image/image_conversion.h"
#include "image/ops/linearize_image.h"

#include <sstream>

namespace quarvel {

namespace {

// Red, green and blue on channels 0 to 2, with nothing else or an alpha on channel 3.
bool isRgbLayout(const any_image& image) {
    const ChannelRoles& roles = image.roles;
    if (roles.red != 0 || roles.green != 1 || roles.blue != 2) return false;
    return image.channels == 3 || (image.channels == 4 && roles.alpha == 3);
}

int automaticFormat(const any_image& image) {
    switch (image.type) {
        case kDataTypeUInt8:
        case kDataTypeUInt16:
            return isRgbLayout(image) ? ImageFormatPNG : ImageFormatTIFF;
        case kDataTypeFloat32:
        case kDataTypeFloat64:
            return isRgbLayout(image) ? ImageFormatEXR : ImageFormatTIFF;
        default:
            return ImageFormatTIFF;
    }
}

}  // namespace

int imageFormatFromData(const std::string& bytes) {
    if (bytes.size() < 2) return ImageFormatUnknown;
    const unsigned char a = static_cast<unsigned char>(bytes[0]);
    const unsigned char b = static_cast<unsigned char>(bytes[1]);
    if (a == 0xFF && b == 0xD8) return ImageFormatJPEG;
    if ((a == 'I' && b == 'I') || (a == 'M' && b == 'M')) return ImageFormatTIFF;
    if (a == 0x89 && b == 'P') return ImageFormatPNG;
    if (a == 'B' && b == 'M') return ImageFormatBMP;
    if (a == 0x76 && b == 0x2F) return ImageFormatEXR;
    if (a == 'P' && (b == '5' || b == '6' || b == 'f')) return ImageFormatPNM;
    if (a == 0x01 && b == 0xDA) return ImageFormatSGI;
    if (a == 'B' && b == 'Z') return ImageFormatBZ2;
    return ImageFormatUnknown;
}

void Texture::load(const std::string& archive_path) {
    if (loaded.load(std::memory_order_acquire)) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (loaded.load(std::memory_order_acquire)) return;
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    if (storedSize == 0) throw file_io_error("Zero texture size");
    // The size recorded from the archive's index must still match: another entry of the name
    // would be another texture.
    if (storedName.empty() || archive->entrySize(storedName) != storedSize)
        throw file_io_error("Can't read texture");
    std::string bytes;
    try {
        bytes = archive->readEntry(storedName);
    } catch (const file_io_error&) {
        throw file_io_error("Can't read texture");
    }
    if (bytes.size() != storedSize) throw file_io_error("Can't read texture");
    data.swap(bytes);
    modified = false;
    loaded.store(true, std::memory_order_release);
}

int Texture::format() const {
    return data.empty() ? ImageFormatUnknown : imageFormatFromData(data);
}

std::shared_ptr<Texture> makeTexture(const std::string& bytes) {
    auto texture = std::make_shared<Texture>();
    texture->data = bytes;
    return texture;
}

bool encodeImage(std::string& out, const any_image& image, int format) {
    if (image.data == nullptr) return false;
    if (format == ImageFormatUnknown) format = automaticFormat(image);
    std::ostringstream stream(std::ios::out | std::ios::binary);
    if (!writeImage(stream, format, image, MetadataMap())) return false;
    std::string bytes = stream.str();
    if (bytes.empty()) return false;
    out.swap(bytes);
    return true;
}

any_image decodeImage(const std::string& bytes, const ChannelLayout* layout) {
    if (bytes.empty()) return any_image();
    std::istringstream stream(bytes, std::ios::in | std::ios::binary);
    return readImage(stream,
                     ImageFormatUnknown,
                     layout ? *layout : ChannelLayout(),
                     0,
                     0,
                     MetadataMap(),
                     ImageProgress());
}

typed_image<unsigned char> decodeTextureImage(const std::string& bytes,
                                              const ChannelLayout& layout,
                                              const std::shared_ptr<Chunk>& chunk) {
    any_image image = decodeImage(bytes, nullptr);
    if (chunk && image.data != nullptr) {
        const bool alpha = layout.roles.alpha >= 0 && layout.roles.alpha < layout.count;
        image = any_image::fromTypedImage(alpha ? Chunk::convertImageWithAlpha(chunk, image)
                                                : Chunk::convertImage(chunk, image));
    }
    if (image.data == nullptr) return typed_image<unsigned char>();
    const any_image converted = convertImageScaled(image, layout, kDataTypeUInt8, false);
    if (converted.data == nullptr) return typed_image<unsigned char>();
    return typed_image<unsigned char>::fromAnyImage(converted);
}

ImageInfo imageInfoFromData(const std::string& bytes) {
    ImageInfo info;
    if (bytes.empty()) return info;
    std::istringstream stream(bytes, std::ios::in | std::ios::binary);
    if (!readImageInfo(stream, ImageFormatUnknown, 0, info)) return ImageInfo();
    return info;
}

typed_image<float> decodeImageLinear(const std::string& bytes, const ChannelLayout* layout) {
    if (bytes.empty()) return typed_image<float>();
    const ImageInfo info = imageInfoFromData(bytes);
    if (info.width == 0 || info.height == 0) return typed_image<float>();
    std::istringstream stream(bytes, std::ios::in | std::ios::binary);
    const ChannelLayout target = layout ? *layout : ChannelLayout();
    if (info.data_type == kDataTypeFloat32 || info.data_type == kDataTypeFloat64) {
        const any_image image = readImage(stream,
                                          ImageFormatUnknown,
                                          target,
                                          kDataTypeFloat32,
                                          0,
                                          MetadataMap(),
                                          ImageProgress());
        return image.data == nullptr ? typed_image<float>()
                                     : typed_image<float>::fromAnyImage(image);
    }
    const any_image image = readImage(
        stream, ImageFormatUnknown, target, kDataTypeUInt8, 0, MetadataMap(), ImageProgress());
    if (image.data == nullptr) return typed_image<float>();
    return linearizeImage(typed_image<unsigned char>::fromAnyImage(image));
}

}  // namespace quarvel
