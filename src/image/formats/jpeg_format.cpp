#include "image/formats/jpeg_format.h"

#include "image/exif_block.h"
#include "image/formats/codec_stream.h"
#include "image/formats/detail/memory_stream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iostream>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// The message codes of the library.
#include <jerror.h>

namespace quarvel {

namespace {

constexpr size_t kIoBufferSize = 4096;
// The XMP namespace identifier with its terminating NUL, as it starts an XMP APP1 marker.
constexpr char kXmpIdentifier[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpIdentifierSize = sizeof kXmpIdentifier;  // 29, NUL included
// The most pixel bytes one byte of Huffman-coded data can stand for: every block needs at least
// one bit per component and scan, and the widest sampling (4 x 4) puts 18 blocks behind 32 x 32
// RGB pixels. Arithmetic coding has no such floor and is bounded by memory only.
constexpr double kMaxHuffmanExpansion = 1400.0;

struct ErrorRecord {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void raiseError(j_common_ptr info, int code) {
    info->err->msg_code = code;
    info->err->error_exit(info);
}

void emitWarning(j_common_ptr info, int code) {
    info->err->msg_code = code;
    info->err->emit_message(info, -1);
}

void jumpOnError(j_common_ptr info) {
    auto* record = reinterpret_cast<ErrorRecord*>(info->err);
    std::longjmp(record->jump, 1);
}

struct JpegSource {
    jpeg_source_mgr manager;
    CodecStream* stream;
    JOCTET buffer[kIoBufferSize];
    bool start_of_file;
};

void sourceInit(j_decompress_ptr info) {
    reinterpret_cast<JpegSource*>(info->src)->start_of_file = true;
}

boolean sourceFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    size_t got = 0;
    if (!source->stream->read(source->buffer, kIoBufferSize, got)) {
        raiseError(reinterpret_cast<j_common_ptr>(info), JERR_FILE_READ);
    }
    if (got == 0) {
        if (source->start_of_file)
            raiseError(reinterpret_cast<j_common_ptr>(info), JERR_INPUT_EMPTY);
        emitWarning(reinterpret_cast<j_common_ptr>(info), JWRN_JPEG_EOF);
        // A fake end-of-image marker lets a truncated file decode to the end.
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    source->start_of_file = false;
    return TRUE;
}

void sourceSkip(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
        count -= static_cast<long>(source->manager.bytes_in_buffer);
        sourceFill(info);
    }
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= static_cast<size_t>(count);
}

void sourceTerm(j_decompress_ptr) {}

struct JpegDestination {
    jpeg_destination_mgr manager;
    CodecStream* stream;
    JOCTET buffer[kIoBufferSize];
};

void destinationInit(j_compress_ptr info) {
    auto* dest = reinterpret_cast<JpegDestination*>(info->dest);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kIoBufferSize;
}

boolean destinationEmpty(j_compress_ptr info) {
    auto* dest = reinterpret_cast<JpegDestination*>(info->dest);
    if (!dest->stream->write(dest->buffer, kIoBufferSize))
        raiseError(reinterpret_cast<j_common_ptr>(info), JERR_FILE_WRITE);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kIoBufferSize;
    return TRUE;
}

void destinationTerm(j_compress_ptr info) {
    auto* dest = reinterpret_cast<JpegDestination*>(info->dest);
    const size_t held = kIoBufferSize - dest->manager.free_in_buffer;
    if (held > 0 && !dest->stream->write(dest->buffer, held))
        raiseError(reinterpret_cast<j_common_ptr>(info), JERR_FILE_WRITE);
    if (!dest->stream->flush()) raiseError(reinterpret_cast<j_common_ptr>(info), JERR_FILE_WRITE);
}

uint32_t readUInt32LE(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

struct ImageReaderJPEG::State {
    CodecStream stream;
    MetadataMap options;
    jpeg_decompress_struct decompressor{};
    ErrorRecord error{};
    JpegSource source{};
    bool created = false;
    int current = -1;
    int rows_read = 0;
    std::vector<MPOImageEntry> entries;
};

ImageReaderJPEG::ImageReaderJPEG() : state_(std::make_unique<State>()) {}

ImageReaderJPEG::~ImageReaderJPEG() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

const std::vector<ImageReaderJPEG::MPOImageEntry>& ImageReaderJPEG::pictures() const {
    return state_->entries;
}

int ImageReaderJPEG::currentImage() const {
    return state_->current;
}

bool ImageReaderJPEG::readTile(int, int, void*) {
    return false;
}

namespace {

// Ends the decode of the current picture; returns false after a library error (the decompressor
// is gone either way).
bool finishDecode(jpeg_decompress_struct& d, ErrorRecord& error, int rows_read) {
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    if (rows_read != 0) {
        if (static_cast<JDIMENSION>(rows_read) == d.output_height) {
            jpeg_finish_decompress(&d);
        } else {
            jpeg_abort_decompress(&d);
        }
    }
    jpeg_destroy_decompress(&d);
    return true;
}

// Library part of a selection: create, read the header, apply the options. Returns 1 on
// success, 0 when the data hold no image, -1 after a library error (decompressor destroyed).
int startDecode(jpeg_decompress_struct& d,
                ErrorRecord& error,
                JpegSource& source,
                bool gray,
                bool eighth,
                long long available) {
    d.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnError;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&d);
        return -1;
    }
    jpeg_create_decompress(&d);
    source.manager.init_source = sourceInit;
    source.manager.fill_input_buffer = sourceFill;
    source.manager.skip_input_data = sourceSkip;
    source.manager.resync_to_restart = jpeg_resync_to_restart;
    source.manager.term_source = sourceTerm;
    source.manager.bytes_in_buffer = 0;
    source.manager.next_input_byte = nullptr;
    d.src = &source.manager;
    jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    if (jpeg_read_header(&d, FALSE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return 0;
    }
    if (available >= 0 && !d.arith_code) {
        const double pixels_bytes =
            double(d.image_width) * double(d.image_height) * double(d.num_components);
        if (pixels_bytes > double(available) * kMaxHuffmanExpansion + 65536.0) {
            jpeg_destroy_decompress(&d);
            return 0;
        }
    }
    if (gray) d.out_color_space = JCS_GRAYSCALE;
    if (eighth) {
        d.scale_num = 1;
        d.scale_denom = 8;
        d.do_fancy_upsampling = FALSE;
        d.do_block_smoothing = FALSE;
        d.dct_method = JDCT_IFAST;
    }
    jpeg_calc_output_dimensions(&d);
    return 1;
}

bool readRow(jpeg_decompress_struct& d, ErrorRecord& error, int rows_read, void* buffer) {
    if (setjmp(error.jump)) return false;
    if (rows_read == 0) jpeg_start_decompress(&d);
    JSAMPROW row = static_cast<JSAMPROW>(buffer);
    return jpeg_read_scanlines(&d, &row, 1) == 1;
}

// Reads up to count rows into consecutive row pointers; the number read, or -1 after a library
// error.
int readRowBatch(
    jpeg_decompress_struct& d, ErrorRecord& error, bool start, JSAMPROW* rows, int count) {
    if (setjmp(error.jump)) return -1;
    if (start) jpeg_start_decompress(&d);
    int done = 0;
    while (done < count) {
        const JDIMENSION got =
            jpeg_read_scanlines(&d, rows + done, static_cast<JDIMENSION>(count - done));
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    return done;
}

}  // namespace

bool ImageReaderJPEG::open(std::istream& stream, const MetadataMap& options) {
    close();
    state_->stream.bindInput(stream);
    state_->options = options;
    state_->current = -1;
    return selectImage(0);
}

bool ImageReaderJPEG::close() {
    State& s = *state_;
    if (s.created) {
        s.created = false;
        const bool ok = finishDecode(s.decompressor, s.error, s.rows_read);
        if (!ok) {
            s.stream.unbind();
            s.current = -1;
            s.entries.clear();
            s.stream.rethrow();
        }
    }
    s.stream.unbind();
    s.current = -1;
    s.rows_read = 0;
    s.entries.clear();
    return true;
}

namespace {

// The stream position of picture `offset` of a multi-picture file: its offset counts from the
// MP endian field of the first picture's MPF marker. Returns -1 when the stream fails.
long long mpoPicturePosition(std::istream& in, std::streampos start, uint32_t offset) {
    in.clear();
    if (in.tellg() != start) in.seekg(start);
    if (in.fail()) return -1;
    unsigned char head[4];
    while (!in.bad()) {
        const std::streampos p = in.tellg();
        if (!in.read(reinterpret_cast<char*>(head), 2)) break;
        const unsigned marker = unsigned(head[0]) << 8 | head[1];
        if (head[0] != 0xFF) break;
        if (marker == 0xFFD8) continue;
        if (marker == 0xFFD9 || marker == 0xFFDA) break;
        if (!in.read(reinterpret_cast<char*>(head), 2)) break;
        const unsigned length = unsigned(head[0]) << 8 | head[1];
        if (length < 2) break;
        if (marker != 0xFFE2 || length <= 3) {
            in.seekg(static_cast<std::streamoff>(length - 2), std::ios_base::cur);
            continue;
        }
        std::vector<char> segment(length - 2);
        if (!in.read(segment.data(), static_cast<std::streamsize>(segment.size()))) break;
        if (segment.size() >= 4 && std::memcmp(segment.data(), "MPF", 4) == 0) {
            return static_cast<long long>(offset) + static_cast<long long>(p) + 8;
        }
    }
    return static_cast<long long>(offset);
}

}  // namespace

bool ImageReaderJPEG::selectImage(int index) {
    State& s = *state_;
    if (s.stream.input == nullptr || index < 0) return false;
    if (index != 0 && static_cast<size_t>(index) >= s.entries.size()) return false;
    if (index == s.current) return true;
    std::istream& in = *s.stream.input;
    if (s.current != -1 && s.created) {
        s.created = false;
        if (!finishDecode(s.decompressor, s.error, s.rows_read)) {
            s.stream.unbind();
            s.current = -1;
            s.stream.rethrow();
            return false;
        }
    }
    s.current = -1;
    if (in.bad()) return false;
    in.clear();

    long long position = static_cast<long long>(s.stream.start);
    if (index != 0) {
        position =
            mpoPicturePosition(in, s.stream.start, s.entries[static_cast<size_t>(index)].offset);
        if (position < 0) return false;
    }
    in.clear();
    if (in.tellg() != std::streampos(position)) in.seekg(position);
    if (in.fail()) return false;

    const long long available = detail::remainingBytes(in);
    s.rows_read = 0;
    s.source = JpegSource{};
    s.source.stream = &s.stream;
    s.decompressor = jpeg_decompress_struct{};
    const auto gray = s.options.find(MetaTag::ReadGray);
    const auto scale = s.options.find(MetaTag::ReadScale);
    const int started = startDecode(s.decompressor,
                                    s.error,
                                    s.source,
                                    gray != s.options.end() && gray->second.toInt() != 0,
                                    scale != s.options.end() && scale->second.toInt() == 8,
                                    available);
    if (started <= 0) {
        s.stream.unbind();
        s.stream.rethrow();
        return false;
    }
    s.created = true;
    const jpeg_decompress_struct& d = s.decompressor;

    info_ = ImageInfo();
    info_.width = d.output_width;
    info_.height = d.output_height;
    info_.channels = d.output_components;
    info_.data_type = kDataTypeUInt8;
    if (d.output_components == 1) {
        info_.roles.gray = 0;
    } else if (d.output_components == 3) {
        info_.roles.red = 0;
        info_.roles.green = 1;
        info_.roles.blue = 2;
    }
    info_.roles.resetOutOfRange(info_.channels);

    for (jpeg_saved_marker_ptr m = d.marker_list; m != nullptr; m = m->next) {
        const unsigned char* data = m->data;
        const unsigned length = m->data_length;
        if (m->marker == JPEG_APP0 + 1) {
            if (length > 5 && std::memcmp(data, "Exif\0\0", 6) == 0) {
                readExifBlock(data, length, info_.metadata);
            } else if (length >= kXmpIdentifierSize &&
                       std::memcmp(data, kXmpIdentifier, kXmpIdentifierSize) == 0) {
                info_.metadata[MetaTag::XMLPacket] =
                    Variant(reinterpret_cast<const char*>(data) + kXmpIdentifierSize,
                            length - kXmpIdentifierSize);
            }
        } else if (m->marker == JPEG_APP0 + 2 && length > 3 && std::memcmp(data, "MPF", 4) == 0) {
            readMpfBlock(data, length, info_.metadata);
            const auto count = info_.metadata.find(MetaTag::NumberOfImages);
            const auto entry = info_.metadata.find(MetaTag::MPEntry);
            if (count != info_.metadata.end() && count->second.toInt() > 0 && s.entries.empty() &&
                entry != info_.metadata.end()) {
                std::vector<unsigned char> bytes = entry->second.toUCharVector();
                const size_t pictures = static_cast<size_t>(count->second.toUInt());
                if (bytes.size() / 16 == pictures && bytes.size() % 16 == 0 && length >= 8) {
                    const bool big_endian = std::memcmp(data + 4, "MM\0*", 4) == 0;
                    for (size_t w = 0; big_endian && w + 4 <= bytes.size(); w += 4) {
                        std::swap(bytes[w], bytes[w + 3]);
                        std::swap(bytes[w + 1], bytes[w + 2]);
                    }
                    for (size_t k = 0; k < pictures; ++k) {
                        MPOImageEntry e;
                        e.attribute = readUInt32LE(&bytes[16 * k]);
                        e.size = readUInt32LE(&bytes[16 * k + 4]);
                        e.offset = readUInt32LE(&bytes[16 * k + 8]);
                        s.entries.push_back(e);
                    }
                }
            }
        }
    }
    s.current = index;
    return true;
}

bool ImageReaderJPEG::readScanline(int row, void* buffer) {
    State& s = *state_;
    if (s.stream.input == nullptr || !s.created || row < 0 ||
        static_cast<uint64_t>(row) >= info_.height || row != s.rows_read) {
        return false;
    }
    if (!readRow(s.decompressor, s.error, s.rows_read, buffer)) {
        // The library state is unusable after an error: drop the decompressor, then close.
        jpeg_destroy_decompress(&s.decompressor);
        s.created = false;
        CodecStream kept = s.stream;
        close();
        kept.rethrow();
        return false;
    }
    ++s.rows_read;
    return true;
}

bool ImageReaderJPEG::readRows(void* destination, size_t stride, const ImageProgress& progress) {
    State& s = *state_;
    if (s.stream.input == nullptr || !s.created || s.rows_read != 0) {
        return ImageReader::readRows(destination, stride, progress);
    }
    constexpr int kBatch = 16;
    const int height = static_cast<int>(info_.height);
    auto* out = static_cast<unsigned char*>(destination);
    JSAMPROW rows[kBatch];
    while (s.rows_read < height) {
        const int count = std::min(kBatch, height - s.rows_read);
        for (int i = 0; i < count; ++i) rows[i] = out + size_t(s.rows_read + i) * stride;
        const int got = readRowBatch(s.decompressor, s.error, s.rows_read == 0, rows, count);
        if (got <= 0) {
            if (got < 0) {
                jpeg_destroy_decompress(&s.decompressor);
                s.created = false;
                CodecStream kept = s.stream;
                close();
                kept.rethrow();
            }
            return false;
        }
        if (progress) {
            for (int i = 0; i < got; ++i)
                progress(double(s.rows_read + i) * 100.0 / double(height));
        }
        s.rows_read += got;
    }
    return true;
}

struct ImageWriterJPEG::State {
    CodecStream stream;
    jpeg_compress_struct compressor{};
    ErrorRecord error{};
    JpegDestination destination{};
    bool started = false;
    bool failed = false;
    int rows_written = 0;
};

ImageWriterJPEG::ImageWriterJPEG() : state_(std::make_unique<State>()) {}

ImageWriterJPEG::~ImageWriterJPEG() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

namespace {

bool startEncode(jpeg_compress_struct& c,
                 ErrorRecord& error,
                 JpegDestination& destination,
                 const ImageInfo& header,
                 int quality) {
    c.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnError;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    jpeg_create_compress(&c);
    destination.manager.init_destination = destinationInit;
    destination.manager.empty_output_buffer = destinationEmpty;
    destination.manager.term_destination = destinationTerm;
    c.dest = &destination.manager;
    c.image_width = static_cast<JDIMENSION>(header.width);
    c.image_height = static_cast<JDIMENSION>(header.height);
    c.input_components = header.channels;
    c.in_color_space = header.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    return true;
}

// 1 written, 0 the Exif block cannot be built, -1 a library error (compressor destroyed).
int writeMarkers(jpeg_compress_struct& c, ErrorRecord& error, const MetadataMap& metadata) {
    std::vector<unsigned char> exif;
    if (!writeExifBlock(exif, metadata)) return 0;
    std::vector<unsigned char> xmp;
    const auto packet = metadata.find(MetaTag::XMLPacket);
    if (packet != metadata.end()) {
        const std::vector<unsigned char> bytes = packet->second.toUCharVector();
        if (!bytes.empty()) {
            xmp.assign(kXmpIdentifier, kXmpIdentifier + kXmpIdentifierSize);
            xmp.insert(xmp.end(), bytes.begin(), bytes.end());
        }
    }
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        return -1;
    }
    if (!exif.empty()) {
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    if (!xmp.empty()) {
        jpeg_write_marker(&c, JPEG_APP0 + 1, xmp.data(), static_cast<unsigned>(xmp.size()));
    }
    return 1;
}

bool writeRow(jpeg_compress_struct& c, ErrorRecord& error, const void* data) {
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    JSAMPROW row = const_cast<JSAMPROW>(static_cast<const JSAMPLE*>(data));
    return jpeg_write_scanlines(&c, &row, 1) == 1;
}

bool finishEncode(jpeg_compress_struct& c,
                  ErrorRecord& error,
                  int& rows_written,
                  const std::vector<unsigned char>& zero_row) {
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&c);
        return false;
    }
    JSAMPROW row = const_cast<JSAMPROW>(zero_row.data());
    while (static_cast<JDIMENSION>(rows_written) < c.image_height) {
        jpeg_write_scanlines(&c, &row, 1);
        ++rows_written;
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

}  // namespace

bool ImageWriterJPEG::open(std::ostream& stream, const ImageInfo& header) {
    close();
    State& s = *state_;
    info_ = header;
    s.stream.bindOutput(stream);
    s.failed = false;
    // The library counts in 32 bits and refuses sides above 65500.
    if (header.width == 0 || header.height == 0 || header.width > JPEG_MAX_DIMENSION ||
        header.height > JPEG_MAX_DIMENSION) {
        return false;
    }
    int quality = 90;
    const auto q = header.metadata.find(MetaTag::Quality);
    if (q != header.metadata.end()) quality = q->second.toInt();

    info_.data_type = kDataTypeUInt8;
    const ChannelRoles& r = header.roles;
    auto valid = [&](int index) { return index >= 0 && index < header.channels; };
    if (valid(r.red) && valid(r.green) && valid(r.blue)) {
        info_.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    } else {
        info_.setChannelLayout(ChannelLayout(ChannelLayout::Gray));
    }
    s.destination = JpegDestination{};
    s.destination.stream = &s.stream;
    s.compressor = jpeg_compress_struct{};
    if (!startEncode(s.compressor, s.error, s.destination, info_, quality)) {
        s.failed = true;
        return false;
    }
    s.started = true;
    s.rows_written = 0;
    const int markers = writeMarkers(s.compressor, s.error, info_.metadata);
    if (markers < 0) {
        s.started = false;
        s.failed = true;
    }
    return markers > 0;
}

bool ImageWriterJPEG::writeScanline(int row, const void* data) {
    State& s = *state_;
    if (!s.started || row != s.rows_written || static_cast<uint64_t>(row) >= info_.height) {
        return false;
    }
    if (!writeRow(s.compressor, s.error, data)) {
        s.started = false;
        s.failed = true;
        return false;
    }
    ++s.rows_written;
    return true;
}

bool ImageWriterJPEG::close() {
    State& s = *state_;
    if (!s.stream.isBound()) return true;
    bool ok = !s.failed;
    if (s.started) {
        s.started = false;
        const std::vector<unsigned char> zero_row(info_.rowSize(), 0);
        ok = finishEncode(s.compressor, s.error, s.rows_written, zero_row) && ok;
    }
    CodecStream kept = s.stream;
    s.stream.unbind();
    s.failed = false;
    // A failed write of the stream itself (a full disk, say) is reported as that error.
    if (!ok) kept.rethrow();
    return ok;
}

}  // namespace quarvel
