#include "image/formats/exr_format.h"

#include "image/formats/detail/memory_stream.h"

#include <IexBaseExc.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfTestFile.h>
#include <ImfThreading.h>
#include <ImfTiledInputFile.h>
#include <ImfVersion.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace quarvel {

namespace {

// Compressed chunks expand at most about 1032 times (zlib); run-length and the lossless
// schemes less. Only the lossy DCT schemes are left unbounded.
constexpr double kMaxExrExpansion = 1040.0;

class InputStream : public Imf::IStream {
public:
    explicit InputStream(std::istream& in) : Imf::IStream("openexr"), in_(in), start_(in.tellg()) {
        if (start_ == std::streampos(-1)) start_ = 0;
    }
    bool read(char c[], int n) override {
        in_.read(c, n);
        // A short read would leave the library decoding garbage: end it here.
        if (in_.gcount() != n) throw Iex::InputExc("Unexpected end of file");
        return in_.good();
    }
    uint64_t tellg() override {
        const std::streampos here = in_.tellg();
        return here == std::streampos(-1) ? 0 : static_cast<uint64_t>(here - start_);
    }
    void seekg(uint64_t position) override {
        in_.clear();
        in_.seekg(start_ + std::streamoff(position));
    }
    void clear() override { in_.clear(); }

private:
    std::istream& in_;
    std::streampos start_;
};

class OutputStream : public Imf::OStream {
public:
    explicit OutputStream(std::ostream& out)
        : Imf::OStream("openexr"), out_(out), start_(out.tellp()) {
        if (start_ == std::streampos(-1)) start_ = 0;
    }
    void write(const char c[], int n) override {
        try {
            out_.write(c, n);
        } catch (...) {
            // Kept for the caller; the library only needs to learn that the write failed.
            if (!stored) stored = std::current_exception();
        }
        if (stored || !out_.good()) {
            failed = true;
            throw Iex::IoExc("Cannot write OpenEXR data");
        }
    }
    uint64_t tellp() override {
        const std::streampos here = out_.tellp();
        return here == std::streampos(-1) ? 0 : static_cast<uint64_t>(here - start_);
    }
    void seekp(uint64_t position) override {
        out_.seekp(start_ + std::streamoff(position));
        if (out_.fail()) {
            failed = true;
            throw Iex::IoExc("Cannot seek in OpenEXR output");
        }
    }
    bool failed = false;
    std::exception_ptr stored;

private:
    std::ostream& out_;
    std::streampos start_;
};

bool equalsNoCase(const std::string& a, const char* b) {
    const size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "R", "Red", "x.R" or "x.Red" (any case) for the short name "R" and long name "Red".
bool namesRole(const std::string& name, const char* short_name, const char* long_name) {
    if (equalsNoCase(name, short_name) || equalsNoCase(name, long_name)) return true;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string tail = name.substr(dot + 1);
    return equalsNoCase(tail, short_name) || equalsNoCase(tail, long_name);
}

Imf::PixelType sliceTypeOf(int data_type) {
    if (data_type == kDataTypeFloat16) return Imf::HALF;
    if (data_type == kDataTypeUInt32) return Imf::UINT;
    return Imf::FLOAT;
}

}  // namespace

struct ImageReaderEXR::State {
    std::unique_ptr<InputStream> stream;
    std::unique_ptr<Imf::InputFile> scanline;
    std::unique_ptr<Imf::TiledInputFile> tiled;
    Imf::PixelType slice_type = Imf::FLOAT;
    int level_mode = 0;
    int level_round = 0;
    int current = -1;
    int levels = 1;
    int full_width = 0;
    int full_height = 0;
    std::vector<std::string> names;
    std::vector<int> positions;
    int origin_x = 0;
    int origin_y = 0;

    const Imf::Header& header() const { return tiled ? tiled->header() : scanline->header(); }

    // Slices placing pixel (x0, y0) of the data window at buffer with the given row stride.
    Imf::FrameBuffer frameBuffer(
        char* buffer, size_t pixel, size_t stride, int x0, int y0, int64_t w, int64_t h) const {
        Imf::FrameBuffer fb;
        const size_t element = slice_type == Imf::HALF ? 2 : 4;
        const Imath::V2i origin(origin_x + x0, origin_y + y0);
        for (size_t i = 0; i < names.size(); ++i) {
            fb.insert(names[i],
                      Imf::Slice::Make(slice_type,
                                       buffer + static_cast<size_t>(positions[i]) * element,
                                       origin,
                                       w,
                                       h,
                                       pixel,
                                       stride,
                                       1,
                                       1,
                                       0.0));
        }
        return fb;
    }
};

ImageReaderEXR::ImageReaderEXR() : state_(std::make_unique<State>()) {}

ImageReaderEXR::~ImageReaderEXR() {
    close();
}

int ImageReaderEXR::currentImage() const {
    return state_->current;
}

bool ImageReaderEXR::close() {
    State& s = *state_;
    s.scanline.reset();
    s.tiled.reset();
    s.stream.reset();
    s.current = -1;
    return true;
}

bool ImageReaderEXR::open(std::istream& stream, const MetadataMap&) {
    close();
    State& s = *state_;
    info_ = ImageInfo();
    const long long available = detail::remainingBytes(stream);
    try {
        s.stream = std::make_unique<InputStream>(stream);
        bool is_tiled = false;
        if (!Imf::isOpenExrFile(*s.stream, is_tiled)) {
            close();
            return false;
        }
        // The header alone first: a data window far larger than the data could code is refused
        // before the library sizes its tables and buffers by it.
        if (available >= 0) {
            const uint64_t start = s.stream->tellg();
            char magic_and_version[8];
            s.stream->read(magic_and_version, 8);
            int version = static_cast<unsigned char>(magic_and_version[4]) |
                          static_cast<unsigned char>(magic_and_version[5]) << 8 |
                          static_cast<unsigned char>(magic_and_version[6]) << 16 |
                          static_cast<unsigned char>(magic_and_version[7]) << 24;
            Imf::Header probe;
            probe.readFrom(*s.stream, version);
            const Imath::Box2i window = probe.dataWindow();
            const double area = (double(window.max.x) - window.min.x + 1.0) *
                                (double(window.max.y) - window.min.y + 1.0);
            double pixel = 0.0;
            for (auto it = probe.channels().begin(); it != probe.channels().end(); ++it) {
                pixel += it.channel().type == Imf::HALF ? 2.0 : 4.0;
            }
            const double bytes = area * pixel;
            const Imf::Compression c = probe.compression();
            if (c != Imf::DWAA_COMPRESSION && c != Imf::DWAB_COMPRESSION &&
                bytes > double(available) * kMaxExrExpansion + 65536.0) {
                close();
                return false;
            }
            s.stream->seekg(start);
        }
        if (is_tiled) {
            s.tiled = std::make_unique<Imf::TiledInputFile>(*s.stream, Imf::globalThreadCount());
        } else {
            s.scanline = std::make_unique<Imf::InputFile>(*s.stream, Imf::globalThreadCount());
        }
        const Imf::Header& header = s.header();
        const Imath::Box2i window = header.dataWindow();
        const int64_t width = int64_t(window.max.x) - window.min.x + 1;
        const int64_t height = int64_t(window.max.y) - window.min.y + 1;
        if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
            close();
            return false;
        }
        s.origin_x = window.min.x;
        s.origin_y = window.min.y;
        s.full_width = static_cast<int>(width);
        s.full_height = static_cast<int>(height);
        info_.width = static_cast<uint64_t>(width);
        info_.height = static_cast<uint64_t>(height);
        if (s.tiled) {
            info_.tile_width = static_cast<int>(s.tiled->tileXSize());
            info_.tile_height = static_cast<int>(s.tiled->tileYSize());
        }

        s.names.clear();
        int type = 0;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
            s.names.emplace_back(it.name());
            switch (it.channel().type) {
                case Imf::HALF:
                    type = type == 0 ? kDataTypeFloat16
                                     : (type == kDataTypeUInt32 ? kDataTypeFloat32 : type);
                    break;
                case Imf::UINT:
                    type = type == 0 ? kDataTypeUInt32
                                     : (type == kDataTypeFloat16 ? kDataTypeFloat32 : type);
                    break;
                default:
                    type = kDataTypeFloat32;
                    break;
            }
        }
        if (type == 0) type = kDataTypeFloat32;
        info_.data_type = type;
        s.slice_type = sliceTypeOf(type);

        const int count = static_cast<int>(s.names.size());
        auto find = [&](const char* a, const char* b) {
            for (int i = 0; i < count; ++i) {
                if (namesRole(s.names[static_cast<size_t>(i)], a, b)) return i;
            }
            return -1;
        };
        const int roles[5] = {find("R", "Red"),
                              find("G", "Green"),
                              find("B", "Blue"),
                              find("A", "Alpha"),
                              find("Z", "Depth")};
        s.positions.assign(static_cast<size_t>(count), -1);
        int next = 0;
        int role_position[5] = {-1, -1, -1, -1, -1};
        for (int k = 0; k < 5; ++k) {
            if (roles[k] >= 0 && s.positions[static_cast<size_t>(roles[k])] < 0) {
                s.positions[static_cast<size_t>(roles[k])] = next;
                role_position[k] = next++;
            }
        }
        for (int i = 0; i < count; ++i) {
            if (s.positions[static_cast<size_t>(i)] < 0)
                s.positions[static_cast<size_t>(i)] = next++;
        }
        info_.channels = count;
        info_.roles.red = role_position[0];
        info_.roles.green = role_position[1];
        info_.roles.blue = role_position[2];
        info_.roles.alpha = role_position[3];
        info_.roles.depth = role_position[4];
        info_.roles.resetOutOfRange(count);

        const Imf::Compression compression = header.compression();
        if (available >= 0 && compression != Imf::DWAA_COMPRESSION &&
            compression != Imf::DWAB_COMPRESSION) {
            const double bytes = double(width) * double(height) * double(info_.pixelSize());
            if (bytes > double(available) * kMaxExrExpansion + 65536.0) {
                close();
                return false;
            }
        }

        s.level_mode = 0;
        s.levels = 1;
        if (s.tiled) {
            s.level_mode = static_cast<int>(s.tiled->levelMode());
            s.level_round = static_cast<int>(s.tiled->levelRoundingMode());
            if (s.level_mode == Imf::MIPMAP_LEVELS) {
                s.levels = s.tiled->numLevels();
            } else if (s.level_mode == Imf::RIPMAP_LEVELS) {
                s.levels = std::max(s.tiled->numXLevels(), s.tiled->numYLevels());
            }
        }
    } catch (const std::exception&) {
        close();
        return false;
    }
    s.current = 0;
    return true;
}

bool ImageReaderEXR::selectImage(int level) {
    State& s = *state_;
    if (s.current < 0 || level < 0 || level >= s.levels) return false;
    s.current = level;
    if (s.level_mode == Imf::MIPMAP_LEVELS) {
        int64_t w = s.full_width;
        int64_t h = s.full_height;
        for (int i = 0; i < level; ++i) {
            const int64_t hw = w / 2 + (s.level_round == 1 && w % 2 != 0 ? 1 : 0);
            const int64_t hh = h / 2 + (s.level_round == 1 && h % 2 != 0 ? 1 : 0);
            w = std::max<int64_t>(1, hw);
            h = std::max<int64_t>(1, hh);
        }
        info_.width = static_cast<uint64_t>(w);
        info_.height = static_cast<uint64_t>(h);
    }
    return true;
}

bool ImageReaderEXR::readScanline(int row, void* buffer) {
    State& s = *state_;
    if (!s.scanline || row < 0 || static_cast<uint64_t>(row) >= info_.height) return false;
    try {
        const size_t pixel = info_.pixelSize();
        s.scanline->setFrameBuffer(s.frameBuffer(static_cast<char*>(buffer),
                                                 pixel,
                                                 pixel * info_.width,
                                                 0,
                                                 row,
                                                 static_cast<int64_t>(info_.width),
                                                 1));
        s.scanline->readPixels(s.origin_y + row);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ImageReaderEXR::readRows(void* destination, size_t stride, const ImageProgress&) {
    State& s = *state_;
    if (!s.scanline) return false;
    try {
        s.scanline->setFrameBuffer(s.frameBuffer(static_cast<char*>(destination),
                                                 info_.pixelSize(),
                                                 stride,
                                                 0,
                                                 0,
                                                 static_cast<int64_t>(info_.width),
                                                 static_cast<int64_t>(info_.height)));
        s.scanline->readPixels(s.origin_y, s.origin_y + static_cast<int>(info_.height) - 1);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ImageReaderEXR::readTile(int x, int y, void* buffer) {
    State& s = *state_;
    if (!s.tiled || x < 0 || y < 0 || info_.tile_width <= 0 || info_.tile_height <= 0) return false;
    try {
        const size_t pixel = info_.pixelSize();
        s.tiled->setFrameBuffer(s.frameBuffer(static_cast<char*>(buffer),
                                              pixel,
                                              pixel * static_cast<size_t>(info_.tile_width),
                                              x,
                                              y,
                                              info_.tile_width,
                                              info_.tile_height));
        s.tiled->readTile(x / info_.tile_width, y / info_.tile_height, s.current, s.current);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

struct ImageWriterEXR::State {
    std::unique_ptr<OutputStream> stream;
    std::unique_ptr<Imf::Header> header;
    std::unique_ptr<Imf::OutputFile> file;
    Imf::PixelType slice_type = Imf::FLOAT;
    std::vector<std::string> names;
    uint64_t rows_written = 0;
    bool failed = false;

    Imf::FrameBuffer frameBuffer(
        const char* data, size_t pixel, size_t stride, int row, int64_t w, int64_t h) const {
        Imf::FrameBuffer fb;
        const size_t element = slice_type == Imf::HALF ? 2 : 4;
        for (size_t i = 0; i < names.size(); ++i) {
            fb.insert(names[i],
                      Imf::Slice::Make(
                          slice_type, data + i * element, Imath::V2i(0, row), w, h, pixel, stride));
        }
        return fb;
    }
};

ImageWriterEXR::ImageWriterEXR() : state_(std::make_unique<State>()) {}

ImageWriterEXR::~ImageWriterEXR() {
    try {
        close();
    } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
    }
}

bool ImageWriterEXR::open(std::ostream& stream, const ImageInfo& header) {
    close();
    State& s = *state_;
    info_ = header;
    if (header.width == 0 || header.height == 0 || header.width > INT_MAX ||
        header.height > INT_MAX || header.channels <= 0) {
        return false;
    }
    if (header.data_type != kDataTypeFloat16 && header.data_type != kDataTypeUInt32) {
        info_.data_type = kDataTypeFloat32;
    }
    s.slice_type = sliceTypeOf(info_.data_type);
    const int width = static_cast<int>(header.width);
    const int height = static_cast<int>(header.height);
    try {
        const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
        s.header = std::make_unique<Imf::Header>(
            window, window, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION);
        s.names.clear();
        for (int i = 0; i < header.channels; ++i) {
            std::string name = "unknown " + std::to_string(i);
            if (i == header.roles.red) name = "R";
            if (i == header.roles.green) name = "G";
            if (i == header.roles.blue) name = "B";
            if (i == header.roles.alpha) name = "A";
            if (i == header.roles.depth) name = "Z";
            s.header->channels().insert(name, Imf::Channel(s.slice_type, 1, 1, false));
            s.names.push_back(name);
        }
        Imf::Compression compression = Imf::ZIP_COMPRESSION;
        const auto c = header.metadata.find(MetaTag::Compression);
        if (c != header.metadata.end()) {
            const std::string name = c->second.toString();
            if (name == "none") compression = Imf::NO_COMPRESSION;
            if (name == "rle") compression = Imf::RLE_COMPRESSION;
            if (name == "zips") compression = Imf::ZIPS_COMPRESSION;
            if (name == "piz") compression = Imf::PIZ_COMPRESSION;
            if (name == "pxr24") compression = Imf::PXR24_COMPRESSION;
        }
        s.header->compression() = compression;
        s.stream = std::make_unique<OutputStream>(stream);
        s.file = std::make_unique<Imf::OutputFile>(*s.stream, *s.header, Imf::globalThreadCount());
    } catch (const std::exception&) {
        const std::exception_ptr stored = s.stream ? s.stream->stored : nullptr;
        s.file.reset();
        s.header.reset();
        s.stream.reset();
        if (stored) std::rethrow_exception(stored);
        return false;
    }
    s.rows_written = 0;
    s.failed = false;
    return true;
}

bool ImageWriterEXR::writeScanline(int row, const void* data) {
    State& s = *state_;
    if (!s.file || s.failed || row < 0 || static_cast<uint64_t>(row) != s.rows_written ||
        s.rows_written >= info_.height) {
        return false;
    }
    try {
        const size_t pixel = info_.pixelSize();
        s.file->setFrameBuffer(s.frameBuffer(static_cast<const char*>(data),
                                             pixel,
                                             pixel * info_.width,
                                             row,
                                             static_cast<int64_t>(info_.width),
                                             1));
        s.file->writePixels(1);
    } catch (const std::exception&) {
        s.failed = true;
        return false;
    }
    ++s.rows_written;
    return true;
}

bool ImageWriterEXR::writeRows(const void* source, size_t stride, const ImageProgress&) {
    State& s = *state_;
    if (!s.file || s.failed || s.rows_written != 0) return false;
    try {
        s.file->setFrameBuffer(s.frameBuffer(static_cast<const char*>(source),
                                             info_.pixelSize(),
                                             stride,
                                             0,
                                             static_cast<int64_t>(info_.width),
                                             static_cast<int64_t>(info_.height)));
        s.file->writePixels(static_cast<int>(info_.height));
    } catch (const std::exception&) {
        s.failed = true;
        return false;
    }
    s.rows_written = info_.height;
    return true;
}

bool ImageWriterEXR::close() {
    State& s = *state_;
    if (!s.file) return true;
    // Deleting the file writes its offset table; the library swallows errors there, so the
    // stream's own record decides.
    bool ok = !s.failed && s.rows_written == info_.height;
    try {
        s.file.reset();
    } catch (const std::exception&) {
        ok = false;
    }
    ok = ok && !s.stream->failed;
    const std::exception_ptr stored = s.stream->stored;
    s.header.reset();
    s.stream.reset();
    s.failed = false;
    if (stored) std::rethrow_exception(stored);
    return ok;
}

}  // namespace quarvel
