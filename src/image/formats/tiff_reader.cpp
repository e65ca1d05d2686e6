#include "image/formats/tiff_reader.h"

#include "image/formats/codec_stream.h"
#include "image/formats/detail/bit_unpack.h"
#include "image/formats/dng_development.h"
#include "image/formats/tiff_stream.h"
#include "image/formats/tiff_tags.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarvel {

namespace {

constexpr uint16_t kPhotometricCfa = 32803;
constexpr uint16_t kPhotometricLinearRaw = 34892;

// The most decoded bytes one stored byte can stand for, by compression.
double expansionBound(uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1.0;
        case COMPRESSION_LZW:
            return 4096.0;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1040.0;
        case COMPRESSION_PACKBITS:
            return 130.0;
        case COMPRESSION_JPEG:
            return 1400.0;
        default:
            // Run-length schemes of bilevel faxes and the modern coders reach far higher ratios
            // on uniform data; this still stops a header that claims terabytes.
            return 100000.0;
    }
}

bool isRaw(uint16_t photometric) {
    return photometric == kPhotometricCfa || photometric == kPhotometricLinearRaw;
}

// Inverts every integer sample of a min-is-white image; float samples have no white to mirror.
void invertSamples(void* data, size_t count, int data_type) {
    switch (data_type) {
        case kDataTypeUInt8:
        case kDataTypeInt8: {
            auto* p = static_cast<uint8_t*>(data);
            for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(~p[i]);
            break;
        }
        case kDataTypeUInt16:
        case kDataTypeInt16: {
            auto* p = static_cast<uint16_t*>(data);
            for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint16_t>(~p[i]);
            break;
        }
        case kDataTypeUInt32:
        case kDataTypeInt32: {
            auto* p = static_cast<uint32_t*>(data);
            for (size_t i = 0; i < count; ++i) p[i] = ~p[i];
            break;
        }
        case kDataTypeUInt64:
        case kDataTypeInt64: {
            auto* p = static_cast<uint64_t*>(data);
            for (size_t i = 0; i < count; ++i) p[i] = ~p[i];
            break;
        }
        default:
            break;
    }
}

}  // namespace

struct ImageReaderTIFF::State {
    CodecStream stream;
    TIFF* tiff = nullptr;
    int current = -1;
    uint16_t planar = 1;
    uint16_t bits = 8;
    uint16_t sample_format = 1;
    uint16_t photometric = 1;
    uint16_t compression = 1;
    std::vector<uint16_t> palette;
    std::vector<unsigned char> scratch;
    DngInfo dng;
    std::vector<uint16_t> developed;
};

ImageReaderTIFF::ImageReaderTIFF() : state_(std::make_unique<State>()) {}

ImageReaderTIFF::~ImageReaderTIFF() {
    close();
}

int ImageReaderTIFF::currentImage() const {
    return state_->current;
}

bool ImageReaderTIFF::close() {
    State& s = *state_;
    if (s.tiff != nullptr) TIFFClose(s.tiff);
    s.tiff = nullptr;
    s.current = -1;
    s.palette.clear();
    s.developed = std::vector<uint16_t>();
    s.stream.unbind();
    return true;
}

bool ImageReaderTIFF::open(std::istream& stream, const MetadataMap&) {
    initTiffLibrary();
    close();
    State& s = *state_;
    s.stream.bindInput(stream);
    s.current = 0;
    info_ = ImageInfo();
    s.tiff = openTiff(s.stream, "");
    if (s.tiff == nullptr) {
        s.current = -1;
        s.stream.unbind();
        return false;
    }
    if (!readDirectory()) {
        s.current = -1;
        return false;
    }
    return true;
}

bool ImageReaderTIFF::selectImage(int index) {
    State& s = *state_;
    if (index < 0 || s.tiff == nullptr) return false;
    if (index == s.current) return true;
    if (index > 65535 || TIFFSetDirectory(s.tiff, static_cast<tdir_t>(index)) != 1) {
        s.current = -1;
        s.stream.rethrow();
        return false;
    }
    s.current = index;
    s.developed = std::vector<uint16_t>();
    if (!readDirectory()) {
        s.current = -1;
        return false;
    }
    return true;
}

bool ImageReaderTIFF::readDirectory() {
    State& s = *state_;
    TIFF* tiff = s.tiff;
    s.dng = DngInfo();
    readDngColorTags(tiff, s.dng);
    MetadataMap tags;
    if (!readTiffTags(tiff, tags, 255)) {
        s.stream.rethrow();
        return false;
    }
    if (s.dng.version != 0) {
        uint32_t subfile = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SUBFILETYPE, &subfile);
        uint16_t sub_count = 0;
        uint64_t* sub_offsets = nullptr;
        if (subfile == 1 && TIFFGetField(tiff, TIFFTAG_SUBIFD, &sub_count, &sub_offsets) == 1 &&
            sub_count > 0 && sub_offsets != nullptr) {
            if (TIFFSetSubDirectory(tiff, sub_offsets[0]) != 1) {
                s.stream.rethrow();
                return false;
            }
        }
    }

    uint32_t width = 0;
    uint32_t height = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0) {
        return false;
    }
    uint16_t samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &s.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &s.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &s.sample_format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &s.planar);
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) != 1) {
        extra_count = 0;
        extra = nullptr;
    }
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &s.photometric) != 1) s.photometric = 1;
    uint32_t tile_width = 0;
    uint32_t tile_height = 0;
    if (TIFFIsTiled(tiff)) {
        if (TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tile_width) != 1 ||
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tile_height) != 1 || tile_width == 0 ||
            tile_height == 0 || tile_width > 65536 || tile_height > 65536) {
            return false;
        }
    }
    if (samples == 0) return false;

    if (!isRaw(s.photometric) &&
        (s.compression == COMPRESSION_OJPEG || s.compression == COMPRESSION_JPEG)) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (s.photometric == PHOTOMETRIC_YCBCR) s.photometric = PHOTOMETRIC_RGB;
    } else if (s.photometric == PHOTOMETRIC_PALETTE) {
        if (s.bits > 8 || samples != 1) return false;
        uint16_t* red = nullptr;
        uint16_t* green = nullptr;
        uint16_t* blue = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr ||
            green == nullptr || blue == nullptr) {
            return false;
        }
        const size_t entries = size_t(1) << s.bits;
        s.palette.assign(red, red + entries);
        s.palette.insert(s.palette.end(), green, green + entries);
        s.palette.insert(s.palette.end(), blue, blue + entries);
    }

    info_ = ImageInfo();
    info_.width = width;
    info_.height = height;
    info_.channels = samples;
    info_.tile_width = static_cast<int>(tile_width);
    info_.tile_height = static_cast<int>(tile_height);
    int type = 0;
    if (s.sample_format == SAMPLEFORMAT_IEEEFP) {
        if (s.bits == 16) type = kDataTypeFloat16;
        if (s.bits == 32) type = kDataTypeFloat32;
        if (s.bits == 64) type = kDataTypeFloat64;
    } else {
        const bool is_signed = s.sample_format == SAMPLEFORMAT_INT;
        switch (s.bits) {
            case 1:
            case 2:
            case 4:
            case 8:
                type = is_signed ? kDataTypeInt8 : kDataTypeUInt8;
                break;
            case 10:
            case 12:
            case 14:
            case 16:
                type = is_signed ? kDataTypeInt16 : kDataTypeUInt16;
                break;
            case 32:
                type = is_signed ? kDataTypeInt32 : kDataTypeUInt32;
                break;
            case 64:
                type = is_signed ? kDataTypeInt64 : kDataTypeUInt64;
                break;
            default:
                break;
        }
    }
    if (type == 0) return false;
    info_.data_type = type;
    // Interleaving separate planes moves whole samples; packed low depths are not supported so.
    if (s.planar == PLANARCONFIG_SEPARATE && samples > 1 && s.bits % 8 != 0) return false;

    if (s.photometric == PHOTOMETRIC_PALETTE) {
        info_.data_type = kDataTypeUInt8;
        info_.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    } else if (isRaw(s.photometric)) {
        // Development delivers 16-bit samples; only their 8- and 16-bit forms are offered.
        if (type != kDataTypeUInt8 && type != kDataTypeUInt16) return false;
        info_.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    } else {
        ChannelLayout layout;
        layout.count = samples;
        if (s.photometric == PHOTOMETRIC_RGB && samples > extra_count + 2) {
            layout.roles.red = 0;
            layout.roles.green = 1;
            layout.roles.blue = 2;
        }
        for (int i = 0; i < extra_count && extra != nullptr; ++i) {
            if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
                layout.roles.alpha = i + samples - extra_count;
            }
        }
        info_.setChannelLayout(layout);
    }
    info_.metadata[MetaTag::Compression] = Variant(static_cast<int>(s.compression));
    for (const auto& entry : tags) info_.metadata[entry.first] = entry.second;

    const double file_size = double(TIFFGetSizeProc(tiff)(TIFFClientdata(tiff)));
    if (isRaw(s.photometric)) {
        if (!readDngRawTags(tiff, s.dng)) return false;
        // Raw samples are stored plainly or in lossless JPEG, which needs a bit per sample.
        const double samples_stored = double(width) * double(height) * double(samples);
        const double coded = s.compression == COMPRESSION_JPEG ? samples_stored / 8.0
                                                               : samples_stored * s.bits / 8.0;
        if (coded > file_size + 65536.0) return false;
        info_.width = static_cast<uint64_t>(s.dng.crop_width);
        info_.height = static_cast<uint64_t>(s.dng.crop_height);
        info_.tile_width = 0;
        info_.tile_height = 0;
        return true;
    }

    // A header may not claim more pixels than its data can code.
    const double coded = double(width) * double(height) * double(samples) * double(s.bits) / 8.0;
    return coded <= file_size * expansionBound(s.compression) + 65536.0;
}

bool ImageReaderTIFF::developRaw() {
    State& s = *state_;
    return developDngRaw(s.tiff, s.stream, s.dng, s.photometric, s.compression, s.developed);
}

namespace {

// Expands palette indexes (bits each, packed) to RGB bytes.
void expandPalette(const unsigned char* in,
                   size_t count,
                   int bits,
                   const std::vector<uint16_t>& palette,
                   unsigned char* out) {
    const size_t entries = size_t(1) << bits;
    std::vector<uint8_t> indexes(count);
    detail::unpackBits(in, count, bits, indexes.data());
    for (size_t i = 0; i < count; ++i) {
        const size_t k = indexes[i];
        out[3 * i] = static_cast<unsigned char>(palette[k] / 257);
        out[3 * i + 1] = static_cast<unsigned char>(palette[entries + k] / 257);
        out[3 * i + 2] = static_cast<unsigned char>(palette[2 * entries + k] / 257);
    }
}

// Widens packed samples: 10, 12 and 14 bits to the full 16-bit range, 1, 2 and 4 bits to 8.
void widenSamples(const unsigned char* in, size_t count, int bits, void* out) {
    if (bits > 8) {
        auto* o = static_cast<uint16_t*>(out);
        detail::unpackBits(in, count, bits, o);
        for (size_t i = 0; i < count; ++i) o[i] = static_cast<uint16_t>(o[i] << (16 - bits));
    } else {
        auto* o = static_cast<uint8_t*>(out);
        detail::unpackBits(in, count, bits, o);
        const unsigned top = (1u << bits) - 1u;
        for (size_t i = 0; i < count; ++i) o[i] = static_cast<uint8_t>(o[i] * 255u / top);
    }
}

}  // namespace

bool ImageReaderTIFF::readScanline(int row, void* buffer) {
    State& s = *state_;
    if (s.tiff == nullptr || s.current < 0 || row < 0 ||
        static_cast<uint64_t>(row) >= info_.height) {
        return false;
    }
    const size_t width = info_.width;
    const size_t channels = static_cast<size_t>(info_.channels);
    if (isRaw(s.photometric)) {
        if (s.developed.empty() && !developRaw()) return false;
        const size_t stride = size_t(s.dng.image_width) * 3;
        const uint16_t* source = s.developed.data() +
                                 size_t(row + s.dng.crop_y + s.dng.active_top) * stride +
                                 size_t(s.dng.crop_x + s.dng.active_left) * 3;
        if (info_.data_type == kDataTypeUInt8) {
            auto* out = static_cast<uint8_t*>(buffer);
            for (size_t i = 0; i < width * 3; ++i) out[i] = static_cast<uint8_t>(source[i] >> 8);
        } else {
            std::memcpy(buffer, source, width * 6);
        }
        return true;
    }
    const tmsize_t scanline = TIFFScanlineSize(s.tiff);
    if (scanline <= 0) return false;
    auto fail = [&]() {
        s.stream.rethrow();
        return false;
    };
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        s.scratch.resize(std::max<size_t>(static_cast<size_t>(scanline), (width * s.bits + 7) / 8));
        if (TIFFReadScanline(s.tiff, s.scratch.data(), static_cast<uint32_t>(row), 0) < 0)
            return fail();
        expandPalette(
            s.scratch.data(), width, s.bits, s.palette, static_cast<unsigned char*>(buffer));
        return true;
    }
    const size_t sample_size = info_.sampleSize();
    if (s.planar == PLANARCONFIG_SEPARATE && channels > 1) {
        const size_t plane = std::max<size_t>(static_cast<size_t>(scanline), width * sample_size);
        s.scratch.resize(plane * channels);
        for (size_t c = 0; c < channels; ++c) {
            if (TIFFReadScanline(s.tiff,
                                 s.scratch.data() + c * plane,
                                 static_cast<uint32_t>(row),
                                 static_cast<uint16_t>(c)) < 0) {
                return fail();
            }
        }
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t j = 0; j < width; ++j) {
            for (size_t c = 0; c < channels; ++c) {
                std::memcpy(out + (j * channels + c) * sample_size,
                            s.scratch.data() + c * plane + j * sample_size,
                            sample_size);
            }
        }
    } else if (s.bits % 8 != 0) {
        const size_t needed = (width * channels * s.bits + 7) / 8;
        s.scratch.resize(std::max<size_t>(static_cast<size_t>(scanline), needed));
        if (TIFFReadScanline(s.tiff, s.scratch.data(), static_cast<uint32_t>(row), 0) < 0)
            return fail();
        widenSamples(s.scratch.data(), width * channels, s.bits, buffer);
    } else if (static_cast<size_t>(scanline) == info_.rowSize()) {
        if (TIFFReadScanline(s.tiff, buffer, static_cast<uint32_t>(row), 0) < 0) return fail();
    } else {
        // libtiff's row differs from the header's (a subsampled layout, say): never let it write
        // past the caller's row.
        s.scratch.resize(std::max<size_t>(static_cast<size_t>(scanline), info_.rowSize()));
        if (TIFFReadScanline(s.tiff, s.scratch.data(), static_cast<uint32_t>(row), 0) < 0)
            return fail();
        std::memcpy(buffer, s.scratch.data(), info_.rowSize());
    }
    if (s.photometric == PHOTOMETRIC_MINISWHITE)
        invertSamples(buffer, width * channels, info_.data_type);
    return true;
}

bool ImageReaderTIFF::readTile(int x, int y, void* buffer) {
    State& s = *state_;
    if (s.tiff == nullptr || s.current < 0 || !info_.isTiled() || isRaw(s.photometric) || x < 0 ||
        y < 0 || static_cast<uint64_t>(x) >= info_.width ||
        static_cast<uint64_t>(y) >= info_.height) {
        return false;
    }
    const tmsize_t tile_size = TIFFTileSize(s.tiff);
    if (tile_size <= 0) return false;
    const size_t pixels = size_t(info_.tile_width) * size_t(info_.tile_height);
    const size_t channels = static_cast<size_t>(info_.channels);
    const size_t sample_size = info_.sampleSize();
    const size_t ours = pixels * info_.pixelSize();
    auto fail = [&]() {
        s.stream.rethrow();
        return false;
    };
    auto readInto = [&](void* target, uint16_t sample) {
        return TIFFReadTile(
                   s.tiff, target, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, sample) >=
               0;
    };
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        s.scratch.resize(
            std::max<size_t>(static_cast<size_t>(tile_size), (pixels * s.bits + 7) / 8));
        if (!readInto(s.scratch.data(), 0)) return fail();
        expandPalette(
            s.scratch.data(), pixels, s.bits, s.palette, static_cast<unsigned char*>(buffer));
        return true;
    }
    if (s.planar == PLANARCONFIG_SEPARATE && channels > 1) {
        const size_t plane = std::max<size_t>(static_cast<size_t>(tile_size), pixels * sample_size);
        s.scratch.resize(plane * channels);
        for (size_t c = 0; c < channels; ++c) {
            if (!readInto(s.scratch.data() + c * plane, static_cast<uint16_t>(c))) return fail();
        }
        auto* out = static_cast<unsigned char*>(buffer);
        for (size_t j = 0; j < pixels; ++j) {
            for (size_t c = 0; c < channels; ++c) {
                std::memcpy(out + (j * channels + c) * sample_size,
                            s.scratch.data() + c * plane + j * sample_size,
                            sample_size);
            }
        }
    } else if (s.bits % 8 != 0) {
        s.scratch.resize(
            std::max<size_t>(static_cast<size_t>(tile_size), (pixels * channels * s.bits + 7) / 8));
        if (!readInto(s.scratch.data(), 0)) return fail();
        widenSamples(s.scratch.data(), pixels * channels, s.bits, buffer);
    } else if (static_cast<size_t>(tile_size) == ours) {
        if (!readInto(buffer, 0)) return fail();
    } else {
        s.scratch.resize(std::max<size_t>(static_cast<size_t>(tile_size), ours));
        if (!readInto(s.scratch.data(), 0)) return fail();
        std::memcpy(buffer, s.scratch.data(), ours);
    }
    if (s.photometric == PHOTOMETRIC_MINISWHITE)
        invertSamples(buffer, pixels * channels, info_.data_type);
    return true;
}

}  // namespace quarvel
