#include "image/formats/tiff_writer.h"

#include "image/formats/codec_stream.h"
#include "image/formats/tiff_stream.h"
#include "image/formats/tiff_tags.h"

#include <iostream>
#include <vector>

namespace quarvel {

namespace {

// Classic TIFF addresses 4 GiB; images whose samples come near that are written as BigTIFF.
constexpr double kClassicTiffLimit = 3.5 * 1024.0 * 1024.0 * 1024.0;

}  // namespace

struct ImageWriterTIFF::State {
    CodecStream stream;
    TIFF* tiff = nullptr;
};

ImageWriterTIFF::ImageWriterTIFF() : state_(std::make_unique<State>()) {}

ImageWriterTIFF::~ImageWriterTIFF() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

bool ImageWriterTIFF::open(std::ostream& stream, const ImageInfo& header) {
    close();
    State& s = *state_;
    uint16_t format = 0;
    uint16_t bits = 0;
    if (!checkHeader(header, format, bits)) return false;

    initTiffLibrary();
    if (auto* both = dynamic_cast<std::iostream*>(&stream)) {
        s.stream.bindInputOutput(*both);
    } else {
        s.stream.bindOutput(stream);
    }
    const double bytes =
        double(header.width) * double(header.height) * double(info_.channels) * double(bits) / 8.0;
    s.tiff = openTiff(s.stream, bytes > kClassicTiffLimit ? "8" : "");
    if (s.tiff == nullptr) {
        s.stream.unbind();
        return false;
    }
    return setupDirectory(header, format, bits);
}

bool ImageWriterTIFF::nextPage(const ImageInfo& header) {
    State& s = *state_;
    if (s.tiff == nullptr) return false;
    uint16_t format = 0;
    uint16_t bits = 0;
    const ImageInfo previous = info_;
    if (!checkHeader(header, format, bits)) {
        info_ = previous;
        return false;
    }
    if (TIFFWriteDirectory(s.tiff) != 1) {
        s.stream.rethrow();
        return false;
    }
    return setupDirectory(header, format, bits);
}

bool ImageWriterTIFF::checkHeader(const ImageInfo& header, uint16_t& format, uint16_t& bits) {
    info_ = header;
    if (header.width == 0 || header.height == 0 || header.width > UINT32_MAX ||
        header.height > UINT32_MAX || header.channels <= 0 || header.channels > 65535) {
        return false;
    }
    auto sampleEncoding = [&](int data_type) {
        switch (data_type) {
            case kDataTypeInt8:
                format = SAMPLEFORMAT_INT;
                bits = 8;
                return true;
            case kDataTypeUInt8:
                format = SAMPLEFORMAT_UINT;
                bits = 8;
                return true;
            case kDataTypeInt16:
                format = SAMPLEFORMAT_INT;
                bits = 16;
                return true;
            case kDataTypeUInt16:
                format = SAMPLEFORMAT_UINT;
                bits = 16;
                return true;
            case kDataTypeFloat16:
                format = SAMPLEFORMAT_IEEEFP;
                bits = 16;
                return true;
            case kDataTypeInt32:
                format = SAMPLEFORMAT_INT;
                bits = 32;
                return true;
            case kDataTypeUInt32:
                format = SAMPLEFORMAT_UINT;
                bits = 32;
                return true;
            case kDataTypeFloat32:
                format = SAMPLEFORMAT_IEEEFP;
                bits = 32;
                return true;
            case kDataTypeFloat64:
                format = SAMPLEFORMAT_IEEEFP;
                bits = 64;
                return true;
            default:
                return false;
        }
    };
    const auto compression_tag = header.metadata.find(MetaTag::Compression);
    const uint16_t compression = compression_tag != header.metadata.end()
                                     ? compression_tag->second.toUShort()
                                     : static_cast<uint16_t>(COMPRESSION_LZW);
    if (compression == COMPRESSION_JPEG) {
        const ChannelRoles& r = header.roles;
        auto valid = [&](int i) { return i >= 0 && i < header.channels; };
        info_.setChannelLayout(ChannelLayout(valid(r.red) && valid(r.green) && valid(r.blue)
                                                 ? ChannelLayout::RGB
                                                 : ChannelLayout::Gray));
        info_.data_type = kDataTypeUInt8;
    }
    if (!sampleEncoding(info_.data_type)) return false;

    return true;
}

bool ImageWriterTIFF::setupDirectory(const ImageInfo& header, uint16_t format, uint16_t bits) {
    State& s = *state_;
    const auto find = [&](MetaTag tag) { return header.metadata.find(tag); };
    const auto end = header.metadata.end();
    uint16_t compression = COMPRESSION_LZW;
    if (find(MetaTag::Compression) != end)
        compression = find(MetaTag::Compression)->second.toUShort();
    uint16_t orientation = 1;
    if (find(MetaTag::Orientation) != end)
        orientation = find(MetaTag::Orientation)->second.toUShort();
    uint32_t tile_width =
        find(MetaTag::TileWidth) != end ? find(MetaTag::TileWidth)->second.toUInt() : 0;
    uint32_t tile_height =
        find(MetaTag::TileLength) != end ? find(MetaTag::TileLength)->second.toUInt() : 0;
    TIFF* tiff = s.tiff;
    writeTiffTags(tiff, header.metadata, kTiffBaseTags);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(header.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(header.height));
    if (tile_width != 0 && tile_height != 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile_width);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile_height);
        // libtiff rounds tile sides up to multiples of 16; the header reports what it keeps.
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height);
        info_.tile_width = static_cast<int>(tile_width);
        info_.tile_height = static_cast<int>(tile_height);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 32u);
        info_.tile_width = 0;
        info_.tile_height = 0;
    }
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(info_.channels));
    const ChannelRoles& r = info_.roles;
    const bool rgb = r.red == 0 && r.green == 1 && r.blue == 2;
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const int extra = info_.channels - (rgb ? 3 : 1);
    if (extra > 0) {
        // Channels beyond the colour ones are extra samples; the last one is alpha when the
        // roles say so.
        std::vector<uint16_t> kinds(static_cast<size_t>(extra), EXTRASAMPLE_UNSPECIFIED);
        if (r.alpha == info_.channels - 1) kinds.back() = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra), kinds.data());
    }
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
    }
    if (find(MetaTag::SMinSampleValue) != end) {
        TIFFSetField(
            tiff, TIFFTAG_SMINSAMPLEVALUE, find(MetaTag::SMinSampleValue)->second.toDouble());
    }
    if (find(MetaTag::SMaxSampleValue) != end) {
        TIFFSetField(
            tiff, TIFFTAG_SMAXSAMPLEVALUE, find(MetaTag::SMaxSampleValue)->second.toDouble());
    }
    if (TIFFCheckpointDirectory(tiff) != 1) {
        CodecStream kept = s.stream;
        TIFFClose(s.tiff);
        s.tiff = nullptr;
        s.stream.unbind();
        kept.rethrow();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::writeScanline(int row, const void* data) {
    State& s = *state_;
    if (s.tiff == nullptr || info_.isTiled() || row < 0 ||
        static_cast<uint64_t>(row) >= info_.height) {
        return false;
    }
    if (TIFFWriteScanline(s.tiff, const_cast<void*>(data), static_cast<uint32_t>(row), 0) != 1 ||
        (row % 16 == 0 && TIFFCheckpointDirectory(s.tiff) != 1)) {
        s.stream.rethrow();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::writeTile(int x, int y, const void* data) {
    State& s = *state_;
    if (s.tiff == nullptr || !info_.isTiled() || x < 0 || y < 0) return false;
    if (TIFFWriteTile(s.tiff,
                      const_cast<void*>(data),
                      static_cast<uint32_t>(x),
                      static_cast<uint32_t>(y),
                      0,
                      0) < 0) {
        s.stream.rethrow();
        return false;
    }
    return true;
}

bool ImageWriterTIFF::close() {
    State& s = *state_;
    if (s.tiff == nullptr) return true;
    // Linking the EXIF and GPS sub-directories reads directory 0 back, which fails on a
    // stream that can only be written.
    const bool ok = TIFFWriteDirectory(s.tiff) == 1 &&
                    writeTiffExifDirectory(s.tiff, info_.metadata) &&
                    writeTiffGpsDirectory(s.tiff, info_.metadata) && TIFFFlush(s.tiff) == 1;
    TIFFClose(s.tiff);
    s.tiff = nullptr;
    CodecStream kept = s.stream;
    s.stream.unbind();
    if (!ok) kept.rethrow();
    return ok;
}

}  // namespace quarvel
