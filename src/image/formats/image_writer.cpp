#include "image/formats/image_writer.h"

#include "image/data_type.h"
#include "image/pixel_type_converter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarvel {

bool ImageWriter::writeTile(int, int, const void*) {
    return false;
}

bool ImageWriter::writeRows(const void* source, size_t stride, const ImageProgress& progress) {
    const auto* in = static_cast<const unsigned char*>(source);
    const uint64_t height = info_.height;
    for (uint64_t i = 0; i < height; ++i) {
        if (!writeScanline(static_cast<int>(i), in + i * stride)) return false;
        if (progress) progress(static_cast<double>(i) * 100.0 / static_cast<double>(height));
    }
    return true;
}

bool ImageWriter::writeImage(int x, int y, const any_image& image, const ImageProgress& progress) {
    if (image.empty()) return false;
    const ChannelLayout source_layout = image.channelLayout();
    const PixelTypeConverter converter(source_layout, info_.channelLayout());
    const size_t header_pixel = info_.pixelSize();
    const uint64_t width = image.width;
    const uint64_t height = image.height;
    const double total = static_cast<double>(width) * static_cast<double>(height);

    if (info_.isTiled()) {
        if (header_pixel == 0) return false;
        const size_t tw = static_cast<size_t>(info_.tile_width);
        const size_t th = static_cast<size_t>(info_.tile_height);
        std::vector<unsigned char> tile(tw * th * header_pixel);
        uint64_t done = 0;
        for (uint64_t top = 0; top < height; top += th) {
            for (uint64_t left = 0; left < width; left += tw) {
                const uint64_t columns = std::min<uint64_t>(tw, width - left);
                const uint64_t rows = std::min<uint64_t>(th, height - top);
                // Parts of an edge tile outside the image are written as zeros.
                if (columns < tw || rows < th) std::fill(tile.begin(), tile.end(), 0);
                for (uint64_t r = 0; r < rows; ++r) {
                    converter.convert(image.row(top + r) + image.sampleSize() *
                                                               static_cast<size_t>(image.channels) *
                                                               left,
                                      image.type,
                                      tile.data() + r * tw * header_pixel,
                                      info_.data_type,
                                      columns,
                                      true);
                }
                if (!writeTile(
                        static_cast<int>(left) + x, static_cast<int>(top) + y, tile.data())) {
                    return false;
                }
                done += rows * columns;
                if (progress) progress(static_cast<double>(done) * 100.0 / total);
            }
        }
        return true;
    }

    if (x != 0) return false;
    if (info_.width != width || info_.channels < 0 || info_.data_type < 1 || info_.data_type > 11 ||
        info_.rowSize() < 1) {
        return false;
    }
    if (info_.data_type == image.type && converter.isIdentity()) {
        if (y == 0 && image.height == info_.height) {
            const size_t sample = image.sampleSize();
            return writeRows(image.data, image.stride / sample * sample, progress);
        }
        for (uint64_t i = 0; i < height; ++i) {
            if (!writeScanline(static_cast<int>(i) + y, image.row(i))) return false;
            if (progress) progress(static_cast<double>(i) * 100.0 / static_cast<double>(height));
        }
        return true;
    }
    std::vector<unsigned char> row(info_.rowSize(), 0);
    for (uint64_t i = 0; i < height; ++i) {
        converter.convert(image.row(i), image.type, row.data(), info_.data_type, width, true);
        if (!writeScanline(static_cast<int>(i) + y, row.data())) return false;
        if (progress) progress(static_cast<double>(i) * 100.0 / static_cast<double>(height));
    }
    return true;
}

}  // namespace quarvel
