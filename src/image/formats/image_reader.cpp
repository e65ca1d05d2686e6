#include "image/formats/image_reader.h"

#include "image/data_type.h"
#include "image/pixel_type_converter.h"

#include <algorithm>
#include <vector>

namespace quarvel {

bool ImageInfo::setChannelLayout(const ChannelLayout& layout) {
    channels = layout.count;
    roles = layout.roles;
    roles.resetOutOfRange(channels);
    return true;
}

ChannelLayout ImageInfo::channelLayout() const {
    ChannelLayout layout;
    layout.count = channels;
    layout.roles = roles;
    layout.roles.resetOutOfRange(channels);
    return layout;
}

size_t ImageInfo::sampleSize() const {
    return dataTypeSize(data_type);
}

size_t ImageInfo::pixelSize() const {
    return channels > 0 ? sampleSize() * static_cast<size_t>(channels) : 0;
}

size_t ImageInfo::rowSize() const {
    return pixelSize() * static_cast<size_t>(width);
}

void ImageReader::setChannelRoles(const ChannelLayout& layout) {
    if (layout.count != info_.channels) return;
    info_.roles = layout.roles;
    info_.roles.resetOutOfRange(info_.channels);
}

bool ImageReader::readRows(void* destination, size_t stride, const ImageProgress& progress) {
    auto* out = static_cast<unsigned char*>(destination);
    const uint64_t height = info_.height;
    for (uint64_t i = 0; i < height; ++i) {
        if (!readScanline(static_cast<int>(i), out + i * stride)) return false;
        if (progress) progress(static_cast<double>(i) * 100.0 / static_cast<double>(height));
    }
    return true;
}

bool ImageReader::readImage(int, int, any_image& destination, const ImageProgress& progress) {
    // The destination must be the file's size: anything else would index outside one of them.
    if (destination.empty() || destination.width != info_.width ||
        destination.height != info_.height) {
        return false;
    }
    const PixelTypeConverter converter(info_.channelLayout(), destination.channelLayout());
    const size_t header_pixel = info_.pixelSize();
    const size_t dest_pixel = destination.sampleSize() * static_cast<size_t>(destination.channels);
    const uint64_t width = destination.width;
    const uint64_t height = destination.height;

    if (info_.isTiled()) {
        const size_t tw = static_cast<size_t>(info_.tile_width);
        const size_t th = static_cast<size_t>(info_.tile_height);
        std::vector<unsigned char> tile(tw * th * header_pixel, 0);
        uint64_t done = 0;
        for (uint64_t top = 0; top < height; top += th) {
            for (uint64_t left = 0; left < width; left += tw) {
                if (!readTile(static_cast<int>(left), static_cast<int>(top), tile.data())) {
                    return false;
                }
                const uint64_t columns = std::min<uint64_t>(tw, width - left);
                const uint64_t rows = std::min<uint64_t>(th, height - top);
                for (uint64_t r = 0; r < rows; ++r) {
                    converter.convert(tile.data() + r * tw * header_pixel,
                                      info_.data_type,
                                      destination.row(top + r) + dest_pixel * left,
                                      destination.type,
                                      columns,
                                      true);
                }
                done += rows * columns;
                if (progress) {
                    progress(static_cast<double>(done) * 100.0 /
                             (static_cast<double>(width) * static_cast<double>(height)));
                }
            }
        }
        return true;
    }

    if (destination.type == info_.data_type && converter.isIdentity()) {
        const size_t sample = destination.sampleSize();
        return readRows(destination.data, destination.stride / sample * sample, progress);
    }

    std::vector<unsigned char> row(info_.rowSize(), 0);
    for (uint64_t i = 0; i < height; ++i) {
        if (!readScanline(static_cast<int>(i), row.data())) return false;
        converter.convert(
            row.data(), info_.data_type, destination.row(i), destination.type, width, true);
        if (progress) progress(static_cast<double>(i) * 100.0 / static_cast<double>(height));
    }
    return true;
}

}  // namespace quarvel
