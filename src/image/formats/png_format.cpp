#include "image/formats/png_format.h"

#include "image/exif_block.h"
#include "image/formats/codec_stream.h"
#include "image/formats/detail/memory_stream.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <iostream>
#include <vector>

namespace quarvel {

namespace {

// Deflate expands one input byte into at most about 1032 output bytes; a header asking for more
// raw bytes than that from the data left is a lie.
constexpr double kMaxDeflateExpansion = 1040.0;

void readCallback(png_structp png, png_bytep data, png_size_t length) {
    auto* stream = static_cast<CodecStream*>(png_get_io_ptr(png));
    size_t got = 0;
    if (!stream->read(data, length, got) || got != length) png_error(png, "read error");
}

void writeCallback(png_structp png, png_bytep data, png_size_t length) {
    auto* stream = static_cast<CodecStream*>(png_get_io_ptr(png));
    if (!stream->write(data, length)) png_error(png, "write error");
}

void flushCallback(png_structp png) {
    auto* stream = static_cast<CodecStream*>(png_get_io_ptr(png));
    if (!stream->flush()) png_error(png, "flush error");
}

}  // namespace

struct ImageReaderPNG::State {
    CodecStream stream;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int bit_depth = 0;
    int color_type = 0;
    int current = -1;
    std::vector<unsigned char> pixels;
    std::vector<png_bytep> rows;
};

ImageReaderPNG::ImageReaderPNG() : state_(std::make_unique<State>()) {}

ImageReaderPNG::~ImageReaderPNG() {
    close();
}

int ImageReaderPNG::currentImage() const {
    return state_->current;
}

bool ImageReaderPNG::readTile(int, int, void*) {
    return false;
}

bool ImageReaderPNG::close() {
    State& s = *state_;
    if (s.png != nullptr) png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
    s.png = nullptr;
    s.info = nullptr;
    s.pixels = std::vector<unsigned char>();
    s.rows = std::vector<png_bytep>();
    s.current = -1;
    s.stream.unbind();
    return true;
}

namespace {

// The library part of open; false after a library error.
bool readHeader(png_structp png, png_infop info, int& bit_depth, int& color_type, double& coded) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    color_type = png_get_color_type(png, info);
    bit_depth = png_get_bit_depth(png, info);
    // The raw rows as coded: a filter byte and the packed samples at the file's own depth.
    const double row_bits = double(png_get_image_width(png, info)) *
                            double(png_get_channels(png, info)) * double(bit_depth);
    coded = double(png_get_image_height(png, info)) * (1.0 + row_bits / 8.0);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bit_depth > 8) png_set_swap(png);
    png_read_update_info(png, info);
    color_type = png_get_color_type(png, info);
    bit_depth = png_get_bit_depth(png, info);
    return true;
}

bool decodeAll(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool ImageReaderPNG::open(std::istream& stream, const MetadataMap&) {
    close();
    State& s = *state_;
    s.current = 0;
    s.stream.bindInput(stream);
    png_byte signature[8];
    size_t got = 0;
    if (!s.stream.read(signature, 8, got) || got != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        close();
        return false;
    }
    const long long available = detail::remainingBytes(stream);
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.png == nullptr || s.info == nullptr) {
        close();
        return false;
    }
    png_set_read_fn(s.png, &s.stream, readCallback);
    double coded = 0.0;
    if (!readHeader(s.png, s.info, s.bit_depth, s.color_type, coded)) {
        CodecStream kept = s.stream;
        close();
        kept.rethrow();
        return false;
    }
    const png_uint_32 width = png_get_image_width(s.png, s.info);
    const png_uint_32 height = png_get_image_height(s.png, s.info);
    const int channels = png_get_channels(s.png, s.info);
    if (available >= 0 && coded > double(available) * kMaxDeflateExpansion + 65536.0) {
        close();
        return false;
    }
    info_ = ImageInfo();
    info_.width = width;
    info_.height = height;
    ChannelLayout layout((s.color_type & PNG_COLOR_MASK_COLOR) ? ChannelLayout::RGB
                                                               : ChannelLayout::Gray);
    if (s.color_type & PNG_COLOR_MASK_ALPHA) layout.addAlpha();
    info_.setChannelLayout(layout);
    if (channels != layout.count) {
        close();
        return false;
    }
    info_.data_type = s.bit_depth == 16 ? kDataTypeUInt16 : kDataTypeUInt8;
    png_uint_32 exif_size = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(s.png, s.info, &exif_size, &exif) != 0 && exif != nullptr) {
        readExifTiff(exif, exif_size, info_.metadata);
    }
    return true;
}

bool ImageReaderPNG::readScanline(int row, void* buffer) {
    State& s = *state_;
    if (s.png == nullptr || row < 0 || static_cast<uint64_t>(row) >= info_.height) return false;
    const size_t row_size = info_.rowSize();
    if (s.pixels.empty()) {
        s.pixels.assign(row_size * info_.height, 0);
        s.rows.resize(info_.height);
        for (size_t i = 0; i < info_.height; ++i) s.rows[i] = s.pixels.data() + i * row_size;
        if (!decodeAll(s.png, s.rows.data())) {
            CodecStream kept = s.stream;
            close();
            kept.rethrow();
            return false;
        }
    }
    std::memcpy(buffer, s.pixels.data() + static_cast<size_t>(row) * row_size, row_size);
    return true;
}

struct ImageWriterPNG::State {
    CodecStream stream;
    png_structp png = nullptr;
    png_infop info = nullptr;
    int bit_depth = 8;
    int color_type = 0;
    uint64_t rows_written = 0;
    bool failed = false;
};

ImageWriterPNG::ImageWriterPNG() : state_(std::make_unique<State>()) {}

ImageWriterPNG::~ImageWriterPNG() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

namespace {

bool writeHeader(png_structp png,
                 png_infop info,
                 const ImageInfo& header,
                 int bit_depth,
                 int color_type,
                 const std::vector<unsigned char>& exif) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png,
                 info,
                 static_cast<png_uint_32>(header.width),
                 static_cast<png_uint_32>(header.height),
                 bit_depth,
                 color_type,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (exif.size() > 6) {
        png_set_eXIf_1(png,
                       info,
                       static_cast<png_uint_32>(exif.size() - 6),
                       const_cast<png_bytep>(exif.data() + 6));
    }
    png_write_info(png, info);
    if (bit_depth == 16) png_set_swap(png);
    return true;
}

bool writeOneRow(png_structp png, const void* data) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, static_cast<png_const_bytep>(data));
    return true;
}

bool writeEnd(png_structp png) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool ImageWriterPNG::open(std::ostream& stream, const ImageInfo& header) {
    close();
    State& s = *state_;
    info_ = header;
    // The PNG format stores at most 2^31 - 1 pixels per side.
    if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF ||
        header.height > 0x7FFFFFFF) {
        return false;
    }
    const ChannelRoles& r = header.roles;
    auto valid = [&](int index) { return index >= 0 && index < header.channels; };
    const bool rgb = valid(r.red) && valid(r.green) && valid(r.blue);
    s.color_type = rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    ChannelLayout layout(rgb ? ChannelLayout::RGB : ChannelLayout::Gray);
    if (valid(r.alpha)) {
        s.color_type |= PNG_COLOR_MASK_ALPHA;
        layout.addAlpha();
    }
    info_.setChannelLayout(layout);
    // 8-bit data stays 8-bit; everything wider, signed or floating (float16 and the 64-bit
    // types included) is rescaled into 16 bits, so no type is ever written as garbage.
    if (header.data_type == kDataTypeInt8 || header.data_type == kDataTypeUInt8) {
        s.bit_depth = 8;
        info_.data_type = kDataTypeUInt8;
    } else if (header.data_type >= kDataTypeInt16 && header.data_type <= kDataTypeFloat64) {
        s.bit_depth = 16;
        info_.data_type = kDataTypeUInt16;
    } else {
        return false;
    }
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    if (s.png == nullptr || s.info == nullptr) {
        close();
        return false;
    }
    s.stream.bindOutput(stream);
    png_set_write_fn(s.png, &s.stream, writeCallback, flushCallback);
    std::vector<unsigned char> exif;
    if (!writeExifBlock(exif, info_.metadata)) {
        s.failed = true;
        return false;
    }
    if (!writeHeader(s.png, s.info, info_, s.bit_depth, s.color_type, exif)) {
        CodecStream kept = s.stream;
        s.failed = true;
        close();
        kept.rethrow();
        return false;
    }
    s.rows_written = 0;
    s.failed = false;
    return true;
}

bool ImageWriterPNG::writeScanline(int row, const void* data) {
    State& s = *state_;
    if (s.png == nullptr || s.failed || row < 0 || static_cast<uint64_t>(row) != s.rows_written ||
        s.rows_written >= info_.height) {
        return false;
    }
    if (!writeOneRow(s.png, data)) {
        s.failed = true;
        s.stream.rethrow();
        return false;
    }
    ++s.rows_written;
    return true;
}

bool ImageWriterPNG::close() {
    State& s = *state_;
    bool ok = true;
    if (s.png != nullptr && s.info != nullptr) {
        // An image with rows missing is not a PNG file; it is reported, never completed.
        ok = !s.failed && s.rows_written == info_.height && writeEnd(s.png);
    }
    if (s.png != nullptr) png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
    s.png = nullptr;
    s.info = nullptr;
    CodecStream kept = s.stream;
    s.stream.unbind();
    s.failed = false;
    s.rows_written = 0;
    if (!ok) kept.rethrow();
    return ok;
}

}  // namespace quarvel
