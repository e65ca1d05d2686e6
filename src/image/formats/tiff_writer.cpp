#include "image/formats/tiff_writer.h"

#include "image/formats/tiff_stream.h"
#include "image/formats/tiff_tags.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarvel {

namespace {

struct SampleEncoding {
    uint16_t format;
    uint16_t bits;
};

// TIFF sample format and width of a data type; false for types a TIFF cannot hold here.
bool encodingOf(int data_type, SampleEncoding& e) {
    switch (data_type) {
        case kDataTypeInt8:
            e = {SAMPLEFORMAT_INT, 8};
            return true;
        case kDataTypeUInt8:
            e = {SAMPLEFORMAT_UINT, 8};
            return true;
        case kDataTypeInt16:
            e = {SAMPLEFORMAT_INT, 16};
            return true;
        case kDataTypeUInt16:
            e = {SAMPLEFORMAT_UINT, 16};
            return true;
        case kDataTypeFloat16:
            e = {SAMPLEFORMAT_IEEEFP, 16};
            return true;
        case kDataTypeInt32:
            e = {SAMPLEFORMAT_INT, 32};
            return true;
        case kDataTypeUInt32:
            e = {SAMPLEFORMAT_UINT, 32};
            return true;
        case kDataTypeFloat32:
            e = {SAMPLEFORMAT_IEEEFP, 32};
            return true;
        case kDataTypeFloat64:
            e = {SAMPLEFORMAT_IEEEFP, 64};
            return true;
        default:
            return false;
    }
}

int dataTypeOf(uint16_t format, uint16_t bits) {
    const int key = format * 100 + bits;
    switch (key) {
        case SAMPLEFORMAT_UINT * 100 + 8:
            return kDataTypeUInt8;
        case SAMPLEFORMAT_INT * 100 + 8:
            return kDataTypeInt8;
        case SAMPLEFORMAT_UINT * 100 + 16:
            return kDataTypeUInt16;
        case SAMPLEFORMAT_INT * 100 + 16:
            return kDataTypeInt16;
        case SAMPLEFORMAT_IEEEFP * 100 + 16:
            return kDataTypeFloat16;
        case SAMPLEFORMAT_UINT * 100 + 32:
            return kDataTypeUInt32;
        case SAMPLEFORMAT_INT * 100 + 32:
            return kDataTypeInt32;
        case SAMPLEFORMAT_IEEEFP * 100 + 32:
            return kDataTypeFloat32;
        case SAMPLEFORMAT_UINT * 100 + 64:
            return kDataTypeUInt64;
        case SAMPLEFORMAT_INT * 100 + 64:
            return kDataTypeInt64;
        case SAMPLEFORMAT_IEEEFP * 100 + 64:
            return kDataTypeFloat64;
        default:
            return kDataTypeUndefined;
    }
}

bool isRgb(const ChannelRoles& roles, int channels) {
    return channels >= 3 && roles.red == 0 && roles.green == 1 && roles.blue == 2;
}

uint32_t metadataUInt(const MetadataMap& metadata, MetaTag key, uint32_t fallback) {
    const auto it = metadata.find(key);
    return it == metadata.end() || !it->second.isValid() ? fallback : it->second.toUInt();
}

// Largest channel count accepted from a file: far above any real image, small enough that a
// corrupt header cannot size an absurd row buffer.
constexpr uint16_t kMaxChannels = 1024;

}  // namespace

ImageWriterTIFF::~ImageWriterTIFF() {
    if (tif_ && !close()) {
        TIFFClose(tif_);
        tif_ = nullptr;
    }
}

bool ImageWriterTIFF::open(std::ostream& stream, const ImageInfo& header) {
    close();
    header_ = header;
    if (header_.width == 0 || header_.height == 0 || header_.channels < 1) return false;
    if (header_.width > UINT32_MAX || header_.height > UINT32_MAX ||
        header_.channels > kMaxChannels)
        return false;
    SampleEncoding encoding;
    if (!encodingOf(header_.dataType, encoding)) return false;
    if (auto* both = dynamic_cast<std::iostream*>(&stream))
        stream_.bindInputOutput(*both);
    else
        stream_.bindOutput(stream);
    tif_ = openTiff(stream_, "");
    if (!tif_) return false;
    const MetadataMap& meta = header_.metadata;
    bool ok = writeTiffTags(tif_, meta);
    ok = ok && TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(header_.width)) == 1;
    ok = ok && TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(header_.height)) == 1;
    const uint32_t tile_w = metadataUInt(meta, MetaTag::TileWidth, 0);
    const uint32_t tile_h = metadataUInt(meta, MetaTag::TileLength, 0);
    if (tile_w != 0 && tile_h != 0) {
        ok = ok && TIFFSetField(tif_, TIFFTAG_TILEWIDTH, tile_w) == 1;
        ok = ok && TIFFSetField(tif_, TIFFTAG_TILELENGTH, tile_h) == 1;
        header_.tileWidth = tile_w;
        header_.tileHeight = tile_h;
    } else {
        ok = ok && TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, 32u) == 1;
        header_.tileWidth = header_.tileHeight = 0;
    }
    const uint16_t orientation = static_cast<uint16_t>(metadataUInt(meta, MetaTag::Orientation, 1));
    const uint16_t compression =
        static_cast<uint16_t>(metadataUInt(meta, MetaTag::Compression, COMPRESSION_LZW));
    const uint16_t channels = static_cast<uint16_t>(header_.channels);
    const bool rgb = isRgb(header_.roles, header_.channels);
    ok = ok && TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, channels) == 1;
    ok = ok && TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, encoding.bits) == 1;
    ok = ok && TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, encoding.format) == 1;
    ok = ok && TIFFSetField(
                   tif_, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) == 1;
    ok = ok && TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    // Channels beyond the colour ones are extra samples; an alpha channel in last place is
    // marked as unassociated alpha.
    const int base = rgb ? 3 : 1;
    if (header_.channels > base) {
        std::vector<uint16_t> extra(static_cast<size_t>(header_.channels - base),
                                    EXTRASAMPLE_UNSPECIFIED);
        if (header_.roles.alpha == header_.channels - 1) extra.back() = EXTRASAMPLE_UNASSALPHA;
        ok =
            ok &&
            TIFFSetField(
                tif_, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra.size()), extra.data()) == 1;
    }
    ok = ok && TIFFSetField(tif_, TIFFTAG_ORIENTATION, orientation) == 1;
    ok = ok && TIFFSetField(tif_, TIFFTAG_COMPRESSION, compression) == 1;
    const auto smin = meta.find(MetaTag::SMinSampleValue);
    if (ok && smin != meta.end() && smin->second.isValid())
        ok = TIFFSetField(tif_, TIFFTAG_SMINSAMPLEVALUE, smin->second.toDouble()) == 1;
    const auto smax = meta.find(MetaTag::SMaxSampleValue);
    if (ok && smax != meta.end() && smax->second.isValid())
        ok = TIFFSetField(tif_, TIFFTAG_SMAXSAMPLEVALUE, smax->second.toDouble()) == 1;
    ok = ok && TIFFCheckpointDirectory(tif_) == 1;
    if (!ok) {
        TIFFClose(tif_);
        tif_ = nullptr;
        stream_.rethrow();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::writeScanline(size_t row, const void* data) {
    if (!tif_) return false;
    // libtiff may change the buffer while encoding, so it gets a copy.
    const tmsize_t size = TIFFScanlineSize(tif_);
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(data),
                                    static_cast<const unsigned char*>(data) + size);
    if (TIFFWriteScanline(tif_, copy.data(), static_cast<uint32_t>(row), 0) != 1 ||
        (row % 16 == 0 && TIFFCheckpointDirectory(tif_) != 1)) {
        stream_.rethrow();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::writeTile(size_t x, size_t y, const void* data) {
    if (!tif_) return false;
    const tmsize_t size = TIFFTileSize(tif_);
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(data),
                                    static_cast<const unsigned char*>(data) + size);
    if (TIFFWriteTile(tif_, copy.data(), static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, 0) <
        0) {
        stream_.rethrow();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::close() {
    if (!tif_) return true;
    if (TIFFWriteDirectory(tif_) != 1) {
        stream_.rethrow();
        return false;
    }
    TIFFClose(tif_);
    tif_ = nullptr;
    if (stream_.output()) stream_.output()->flush();
    return !stream_.hasException() && stream_.output() && stream_.output()->good();
}

bool ImageWriterTIFF::writeImage(const any_image& image) {
    if (!tif_ || image.empty() || image.width != header_.width || image.height != header_.height ||
        image.channels != header_.channels || image.type != header_.dataType)
        return false;
    if (header_.tileWidth == 0) {
        for (size_t y = 0; y < image.height; ++y)
            if (!writeScanline(y, image.row(y))) return false;
        return true;
    }
    const size_t pixel_bytes = static_cast<size_t>(image.channels) * image.sampleSize();
    const size_t tw = header_.tileWidth, th = header_.tileHeight;
    std::vector<unsigned char> tile(tw * th * pixel_bytes);
    for (size_t ty = 0; ty < image.height; ty += th)
        for (size_t tx = 0; tx < image.width; tx += tw) {
            std::fill(tile.begin(), tile.end(), 0);
            const size_t w = std::min(tw, image.width - tx), h = std::min(th, image.height - ty);
            for (size_t r = 0; r < h; ++r)
                std::memcpy(tile.data() + r * tw * pixel_bytes,
                            image.row(ty + r) + tx * pixel_bytes,
                            w * pixel_bytes);
            if (!writeTile(tx, ty, tile.data())) return false;
        }
    return true;
}

ImageReaderTIFF::~ImageReaderTIFF() {
    close();
}

void ImageReaderTIFF::close() {
    if (tif_) TIFFClose(tif_);
    tif_ = nullptr;
}

bool ImageReaderTIFF::open(std::istream& stream) {
    close();
    stream_.bindInput(stream);
    tif_ = openTiff(stream_, "");
    return tif_ && selectImage(0);
}

bool ImageReaderTIFF::selectImage(int index) {
    if (!tif_ || index < 0 || index > 65535) return false;
    if (TIFFSetDirectory(tif_, static_cast<tdir_t>(index)) != 1) return false;
    uint32_t width = 0, height = 0;
    uint16_t channels = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) != 1)
        return false;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
    const int type = dataTypeOf(format, bits);
    if (type == kDataTypeUndefined || channels < 1 || channels > kMaxChannels || width == 0 ||
        height == 0 || planar != PLANARCONFIG_CONTIG)
        return false;
    ImageInfo info;
    info.width = width;
    info.height = height;
    info.channels = channels;
    info.dataType = type;
    if (TIFFIsTiled(tif_)) {
        uint32_t tw = 0, th = 0;
        if (TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw) != 1 ||
            TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th) != 1 || tw == 0 || th == 0)
            return false;
        info.tileWidth = tw;
        info.tileHeight = th;
    }
    if (photometric == PHOTOMETRIC_RGB && channels >= 3) {
        info.roles.red = 0;
        info.roles.green = 1;
        info.roles.blue = 2;
    } else {
        info.roles.gray = 0;
    }
    uint16_t extra_count = 0;
    const uint16_t* extra = nullptr;
    if (TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 && extra) {
        for (uint16_t i = 0; i < extra_count; ++i) {
            const int channel = channels - extra_count + i;
            if (channel >= 0 &&
                (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA)) {
                info.roles.alpha = channel;
                break;
            }
        }
    }
    readTiffTags(tif_, info.metadata);
    info_ = std::move(info);
    return true;
}

bool ImageReaderTIFF::readImage(any_image& image) {
    if (!tif_ || image.empty() || image.width != info_.width || image.height != info_.height ||
        image.channels != info_.channels || image.type != info_.dataType)
        return false;
    const size_t pixel_bytes = static_cast<size_t>(image.channels) * image.sampleSize();
    const size_t row_bytes = image.width * pixel_bytes;
    if (info_.tileWidth == 0) {
        // The decoded row must be exactly what the header promises before it sizes any copy.
        if (TIFFScanlineSize64(tif_) != row_bytes) return false;
        std::vector<unsigned char> row(row_bytes);
        for (size_t y = 0; y < image.height; ++y) {
            if (TIFFReadScanline(tif_, row.data(), static_cast<uint32_t>(y), 0) != 1) {
                stream_.rethrow();
                return false;
            }
            std::memcpy(image.row(y), row.data(), row_bytes);
        }
        return true;
    }
    const size_t tw = info_.tileWidth, th = info_.tileHeight;
    if (tw > SIZE_MAX / th / pixel_bytes || TIFFTileSize64(tif_) != tw * th * pixel_bytes)
        return false;
    std::vector<unsigned char> tile(tw * th * pixel_bytes);
    for (size_t ty = 0; ty < image.height; ty += th)
        for (size_t tx = 0; tx < image.width; tx += tw) {
            if (TIFFReadTile(
                    tif_, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0) <
                0) {
                stream_.rethrow();
                return false;
            }
            const size_t w = std::min(tw, image.width - tx), h = std::min(th, image.height - ty);
            for (size_t r = 0; r < h; ++r)
                std::memcpy(image.row(ty + r) + tx * pixel_bytes,
                            tile.data() + r * tw * pixel_bytes,
                            w * pixel_bytes);
        }
    return true;
}

}  // namespace quarvel
