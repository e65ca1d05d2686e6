#include "image/formats/image_io.h"

#include "image/formats/tiff_writer.h"
#include "image/image_conversion.h"

namespace quarvel {

namespace {

// The file's format from its first bytes, for the formats this build can read.
int detectFormat(std::istream& stream) {
    const std::streampos start = stream.tellg();
    char magic[4] = {};
    stream.read(magic, 4);
    const bool ok = stream.gcount() == 4;
    stream.clear();
    stream.seekg(start);
    if (!ok) return ImageFormatUnknown;
    if ((magic[0] == 'I' || magic[0] == 'M') && magic[1] == magic[0]) return ImageFormatTIFF;
    return ImageFormatUnknown;
}

}  // namespace

bool writeImage(std::ostream& stream,
                int format,
                const any_image& image,
                const MetadataMap& metadata) {
    if (image.empty() || format != ImageFormatTIFF) return false;
    ImageInfo header;
    header.width = image.width;
    header.height = image.height;
    header.channels = image.channels;
    header.dataType = image.type;
    header.roles = image.roles;
    header.roles.resetOutOfRange(image.channels);
    header.metadata = metadata;
    ImageWriterTIFF writer;
    if (!writer.open(stream, header)) return false;
    if (!writer.writeImage(image)) return false;
    return writer.close();
}

any_image readImage(std::istream& stream,
                    int format,
                    const ChannelLayout& layout,
                    int data_type,
                    int index,
                    const MetadataMap& /*options*/,
                    const ImageProgress& progress) {
    if (format == ImageFormatUnknown) format = detectFormat(stream);
    if (format != ImageFormatTIFF) return any_image();
    ImageReaderTIFF reader;
    if (!reader.open(stream) || !reader.selectImage(index)) return any_image();
    const ImageInfo& info = reader.info();
    any_image image;
    image.allocate(info.width, info.height, info.channels, info.dataType);
    image.roles = info.roles;
    image.roles.resetOutOfRange(info.channels);
    if (!reader.readImage(image)) return any_image();
    if (progress) progress(100.0);
    const ChannelLayout target = layout.count > 0 ? layout : image.channelLayout();
    const int type = data_type == kDataTypeUndefined ? info.dataType : data_type;
    return convertImageScaled(image, target, type, true);
}

bool readAllImageInfos(std::istream& stream, int format, std::vector<ImageInfo>& infos) {
    if (format == ImageFormatUnknown) format = detectFormat(stream);
    if (format != ImageFormatTIFF) return false;
    ImageReaderTIFF reader;
    if (!reader.open(stream)) return false;
    std::vector<ImageInfo> found;
    for (int i = 0; reader.selectImage(i); ++i) found.push_back(reader.info());
    if (found.empty()) return false;
    infos = std::move(found);
    return true;
}

}  // namespace quarvel
