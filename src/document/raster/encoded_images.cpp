#include "document/raster/encoded_images.h"

#include "image/channel_layout.h"
#include "image/data_type.h"
#include "image/formats/image_format.h"

#include <sstream>

namespace quarvel {

namespace {

any_image decode(const std::string& bytes, const ChannelLayout& layout, int data_type) {
    if (bytes.empty()) return any_image();
    std::istringstream stream(bytes, std::ios::in | std::ios::binary);
    any_image image =
        readImage(stream, ImageFormatUnknown, layout, data_type, 0, MetadataMap(), ImageProgress());
    return image.data == nullptr ? any_image() : image;
}

void encode(std::string& out, const any_image& image, int format, const MetadataMap& metadata) {
    if (image.data == nullptr) {
        out.clear();
        return;
    }
    std::ostringstream stream(std::ios::out | std::ios::binary);
    if (writeImage(stream, format, image, metadata)) out = stream.str();
}

bool rolesWithin(const ChannelRoles& roles, int last, bool with_alpha) {
    auto in = [last](int role) { return role >= 0 && role <= last; };
    return in(roles.red) && in(roles.green) && in(roles.blue) && (!with_alpha || in(roles.alpha));
}

int thumbnailFormat(const any_image& image) {
    if (image.type != kDataTypeUInt8) return ImageFormatTIFF;
    switch (image.channels) {
        case 1:
            return ImageFormatJPEG;
        case 2:
            return image.roles.alpha == 0 || image.roles.alpha == 1 ? ImageFormatPNG
                                                                    : ImageFormatTIFF;
        case 3:
            return rolesWithin(image.roles, 2, false) ? ImageFormatJPEG : ImageFormatTIFF;
        case 4:
            return rolesWithin(image.roles, 3, true) ? ImageFormatPNG : ImageFormatTIFF;
        default:
            return ImageFormatTIFF;
    }
}

}  // namespace

void encodeImageU8(std::string& out, const typed_image<unsigned char>& image) {
    encode(out, any_image::fromTypedImage(image), ImageFormatPNG, MetadataMap());
}

typed_image<unsigned char> decodeImageU8(const std::string& bytes) {
    const any_image image = decode(bytes, ChannelLayout(ChannelLayout::Gray), kDataTypeUInt8);
    return image.data == nullptr ? typed_image<unsigned char>()
                                 : typed_image<unsigned char>::fromAnyImage(image);
}

void encodeImageF32(std::string& out, const typed_image<float>& image) {
    MetadataMap metadata;
    metadata[MetaTag::Compression] = Variant(std::string("pxr24"));
    encode(out, any_image::fromTypedImage(image), ImageFormatEXR, metadata);
}

typed_image<float> decodeImageF32(const std::string& bytes) {
    const any_image image = decode(bytes, ChannelLayout(ChannelLayout::Gray), kDataTypeFloat32);
    return image.data == nullptr ? typed_image<float>() : typed_image<float>::fromAnyImage(image);
}

void encodeThumbnail(std::string& out, const any_image& image) {
    encode(out, image, thumbnailFormat(image), MetadataMap());
}

any_image decodeThumbnail(const std::string& bytes) {
    return decode(bytes, ChannelLayout(), 0);
}

}  // namespace quarvel
