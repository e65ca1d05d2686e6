#include "image/formats/image_format.h"

#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/utf8_fstream.h"
#include "image/formats/bz2_stream.h"
#include "image_file_test_util.h"
#include "support/temp_dir.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quarvel {
namespace {

using test::decodeImage;
using test::encodeImage;
using test::patternImage;
using test::pixelBytes;

std::string bzip2(const std::string& data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(),
                                       &length,
                                       const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()),
                                       9,
                                       0,
                                       0),
              BZ_OK);
    out.resize(length);
    return out;
}

TEST(ImageFormat, FormatFromFileName) {
    const struct {
        const char* name;
        int format;
    } cases[] = {
        {"a.JPEG", 1}, {"a.Jpg", 1},  {"b/c.jpeg", 1}, {"x.tiff", 2},     {"x.TIF", 2},
        {"x.png", 3},  {"x.PFM", 6},  {"x.ppm", 6},    {"p.tif.bz2", 9},  {"noext", 0},
        {"x.pnm", 0},  {"x.exr", 5},  {"x.CR2", 8},    {"x.jp2", 17},     {"x.dds", 16},
        {"x.tga", 15}, {"x.ara", 14}, {"x.asc", 12},   {"dir.d/file", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(imageFormatFromFileName(c.name), c.format);
    }
}

TEST(ImageFormat, ExtensionWritten) {
    EXPECT_EQ(imageFormatExtension(1), ".jpg");
    EXPECT_EQ(imageFormatExtension(2), ".tif");
    EXPECT_EQ(imageFormatExtension(17), ".jp2");
    for (int empty : {0, 6, 9, 18, -1}) EXPECT_EQ(imageFormatExtension(empty), "") << empty;
}

TEST(ImageFormat, DetectsFormatFromFirstBytes) {
    auto bytes = [](std::initializer_list<int> head) {
        std::string s(16, '\x11');
        size_t i = 0;
        for (int b : head) s[i++] = static_cast<char>(b);
        return s;
    };
    const struct {
        const char* name;
        std::string data;
        int format;
    } cases[] = {
        {"jpeg", bytes({0xFF, 0xD8}), 1},
        {"tiff II", bytes({0x49, 0x49, 0x2A, 0}), 2},
        {"tiff MM any", bytes({0x4D, 0x4D, 1, 2}), 2},
        {"cr2", bytes({0x49, 0x49, 0x2A, 0, 0x10, 0, 0, 0, 0x43, 0x52, 2, 0}), 8},
        {"cr2 minor 3 is tiff", bytes({0x49, 0x49, 0x2A, 0, 0x10, 0, 0, 0, 0x43, 0x52, 3, 0}), 2},
        {"mixed order", bytes({0x49, 0x4D}), 0},
        {"png", bytes({0x89, 0x50}), 3},
        {"bmp", bytes({0x42, 0x4D}), 4},
        {"bz2", bytes({0x42, 0x5A}), 9},
        {"exr", bytes({0x76, 0x2F}), 5},
        {"pgm", bytes({0x50, '5'}), 6},
        {"pfm gray", bytes({0x50, 'f'}), 6},
        {"pfm colour", bytes({0x50, 'F'}), 0},
        {"sgi", bytes({0x01, 0xDA}), 7},
        {"seq", bytes({0xED, 0xFE}), 10},
        {"ara", bytes({0x53, 0x73}), 14},
        {"tga", bytes({0, 0, 2}), 15},
        {"tga rle", bytes({0, 0, 0x0A}), 0},
        {"jp2", bytes({0, 0, 0, 0x0C}), 17},
        {"dds", bytes({0x44, 0x44, 0x53}), 16},
        {"short", std::string("\xFF\xD8\xFF\xE0", 4), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.data);
        EXPECT_EQ(detectImageFormat(in), c.format);
    }
}

TEST(ImageFormat, ReadsFileInTheMiddleOfAStream) {
    const any_image image = patternImage(7, 5, 3, kDataTypeUInt8);
    const std::string png =
        encodeImage(ImageFormatPNG, test::withLayout(image, ChannelLayout::RGB));
    ASSERT_FALSE(png.empty());
    std::istringstream in("garbage before the picture" + png);
    in.seekg(26);
    const any_image back = readImage(in, 0, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress());
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(pixelBytes(back), pixelBytes(image));
    EXPECT_EQ(back.roles.red, 0);
    EXPECT_EQ(back.roles.blue, 2);
}

TEST(ImageFormat, RequestedTypeRescalesAndInfoDescribesTheFile) {
    any_image image = patternImage(4, 3, 1, kDataTypeUInt8);
    image.data[0] = 255;
    image.data[1] = 0;
    const std::string png = encodeImage(ImageFormatPNG, image);
    ImageInfo info;
    const any_image back = decodeImage(png, 0, &info, kDataTypeFloat32);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.type, kDataTypeFloat32);
    EXPECT_EQ(info.data_type, kDataTypeUInt8);
    const float* f = reinterpret_cast<const float*>(back.data);
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], 0.0f);
    EXPECT_NEAR(f[2], image.data[2] / 255.0f, 1e-6);
}

TEST(ImageFormat, AlphaFromFirstChannelWithoutRole) {
    // A three-channel TIFF without colour samples carries no roles: a gray and alpha request
    // takes channel 0, the first channel without a role, as alpha and the next one as gray.
    const any_image image = patternImage(3, 2, 3, kDataTypeUInt16);
    const std::string tiff = encodeImage(ImageFormatTIFF, image);
    ASSERT_FALSE(tiff.empty());
    const any_image back =
        decodeImage(tiff, 0, nullptr, 0, ChannelLayout(ChannelLayout::GrayAlpha));
    ASSERT_FALSE(back.empty());
    ASSERT_EQ(back.channels, 2);
    EXPECT_EQ(back.roles.alpha, 1);
    const auto* in = reinterpret_cast<const uint16_t*>(image.data);
    const auto* out = reinterpret_cast<const uint16_t*>(back.data);
    for (size_t p = 0; p < 6; ++p) {
        EXPECT_EQ(out[2 * p], in[3 * p + 1]) << p;
        EXPECT_EQ(out[2 * p + 1], in[3 * p]) << p;
    }
}

TEST(ImageFormat, GraySourceSelectsOneBand) {
    const any_image image = patternImage(5, 4, 4, kDataTypeUInt8);
    const std::string tiff = encodeImage(ImageFormatTIFF, image);
    ChannelLayout request(ChannelLayout::Gray);
    request.sources.gray = 2;
    const any_image back = decodeImage(tiff, 0, nullptr, 0, request);
    ASSERT_FALSE(back.empty());
    ASSERT_EQ(back.channels, 1);
    for (size_t p = 0; p < 20; ++p) EXPECT_EQ(back.data[p], image.data[4 * p + 2]) << p;
}

TEST(ImageFormat, FormatsWithoutWriterWriteNothing) {
    const any_image image = patternImage(2, 2, 1, kDataTypeUInt8);
    for (int format : {0, 7, 8, 9, 11, 12, 13, 14, 99}) {
        std::ostringstream out;
        EXPECT_FALSE(writeImage(out, format, image, MetadataMap())) << format;
        EXPECT_TRUE(out.str().empty()) << format;
    }
    std::ostringstream out;
    EXPECT_FALSE(writeImage(out, ImageFormatPNG, any_image(), MetadataMap()));
}

TEST(ImageFormat, AllImageInfos) {
    const std::string png = encodeImage(ImageFormatPNG, patternImage(3, 2, 1, kDataTypeUInt8));
    std::vector<ImageInfo> infos;
    std::istringstream in(png);
    ASSERT_TRUE(readAllImageInfos(in, 0, infos));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].width, 3u);

    std::istringstream junk(std::string(40, 'x'));
    EXPECT_FALSE(readAllImageInfos(junk, 0, infos));
    EXPECT_EQ(infos.size(), 1u);

    uint64_t w = 7;
    uint64_t h = 7;
    std::istringstream again(png);
    ASSERT_TRUE(readImageSize(again, 0, w, h));
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
}

TEST(ImageFormat, SaveImageWritesAndReplacesAtomically) {
    test::TempDir dir;
    const any_image image = patternImage(6, 4, 3, kDataTypeUInt8);
    const std::string path = dir.file("photo.png");
    ASSERT_TRUE(saveImage(path, test::withLayout(image, ChannelLayout::RGB), MetadataMap()));
    EXPECT_FALSE(fileExists(path + ".tmp"));
    ImageInfo info;
    const any_image back = loadImage(path, ChannelLayout(), 0, info);
    EXPECT_EQ(pixelBytes(back), pixelBytes(image));

    // A format that refuses the image (JPEG above its size limit) leaves the old file as it was.
    const std::string before = readFileToString(path);
    any_image huge;
    huge.allocate(70000, 1, 1, kDataTypeUInt8);
    const std::string jpeg_path = dir.file("big.jpg");
    writeStringToFile(jpeg_path, "old");
    EXPECT_FALSE(saveImage(jpeg_path, huge, MetadataMap()));
    EXPECT_EQ(readFileToString(jpeg_path), "old");
    EXPECT_FALSE(fileExists(jpeg_path + ".tmp"));
    EXPECT_EQ(readFileToString(path), before);
}

// A file buffer that fails like a full disk once it holds a few hundred bytes.
class FullDiskBuffer : public std::stringbuf {
protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (str().size() + static_cast<size_t>(n) > 300)
            throw file_io_error("Can't write file: disk full");
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        if (str().size() >= 300) throw file_io_error("Can't write file: disk full");
        return std::stringbuf::overflow(c);
    }
};

TEST(ImageFormat, WriterStreamErrorsReachTheCaller) {
    for (int format : {ImageFormatJPEG, ImageFormatPNG, ImageFormatTIFF, ImageFormatEXR}) {
        SCOPED_TRACE(format);
        FullDiskBuffer buffer;
        std::iostream out(&buffer);
        out.exceptions(std::ios_base::badbit);
        const any_image image =
            test::withLayout(patternImage(64, 64, 3, kDataTypeUInt8), ChannelLayout::RGB);
        EXPECT_THROW((void)writeImage(out, format, image, MetadataMap()), file_io_error);
    }
}

TEST(ImageFormat, SaveImageWithoutWriterTouchesNoFile) {
    test::TempDir dir;
    const any_image image = patternImage(2, 2, 1, kDataTypeUInt8);
    for (const char* name : {"a.sgi", "a.xyz", "a", "a.bz2"}) {
        EXPECT_FALSE(saveImage(dir.file(name), image, MetadataMap())) << name;
        EXPECT_FALSE(fileExists(dir.file(name))) << name;
    }
    EXPECT_FALSE(saveImage(dir.file("empty.png"), any_image(), MetadataMap()));
    EXPECT_FALSE(fileExists(dir.file("empty.png")));
}

TEST(ImageFormat, SaveImageReportsUnwritablePath) {
    test::TempDir dir;
    const any_image image = patternImage(2, 2, 1, kDataTypeUInt8);
    const std::string path = dir.file("missing/folder/a.png");
    try {
        (void)saveImage(path, image, MetadataMap());
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing/folder/a.png"), std::string::npos)
            << e.what();
    }
}

TEST(ImageFormat, LoadImageNamesTheBadFile) {
    test::TempDir dir;
    const std::string path = dir.file("broken.png");
    const std::string png = encodeImage(ImageFormatPNG, patternImage(50, 40, 3, kDataTypeUInt8));
    writeStringToFile(path, png.substr(0, png.size() / 2));
    ImageInfo info;
    try {
        (void)loadImage(path, ChannelLayout(), 0, info);
        FAIL() << "no exception";
    } catch (const file_io_error& e) {
        EXPECT_NE(std::string(e.what()).find("Can't load image"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("broken.png"), std::string::npos) << e.what();
    }
    EXPECT_THROW((void)loadImage(dir.file("absent.png"), ChannelLayout(), 0, info), file_io_error);
}

TEST(ImageFormat, Bzip2WrappedTiffReadsLikeThePlainFile) {
    const any_image image = patternImage(33, 21, 3, kDataTypeUInt16);
    const std::string tiff =
        encodeImage(ImageFormatTIFF, test::withLayout(image, ChannelLayout::RGB));
    ASSERT_FALSE(tiff.empty());
    const std::string packed = bzip2(tiff);
    std::istringstream probe(packed);
    EXPECT_EQ(detectImageFormat(probe), ImageFormatBZ2);

    std::vector<double> reports;
    std::istringstream in(packed);
    ImageInfo info;
    const any_image back = readImageWithInfo(
        in, 0, ChannelLayout(), 0, 0, MetadataMap(), info, [&](double p) { reports.push_back(p); });
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(pixelBytes(back), pixelBytes(image));
    EXPECT_EQ(info.width, 33u);
    EXPECT_EQ(info.data_type, kDataTypeUInt16);
    EXPECT_FALSE(reports.empty());

    std::istringstream header(packed);
    ImageInfo only;
    ASSERT_TRUE(readImageInfo(header, 0, 0, only));
    EXPECT_EQ(only.height, 21u);
}

TEST(ImageFormat, Bzip2InsideBzip2IsRefused) {
    const std::string png = encodeImage(ImageFormatPNG, patternImage(4, 4, 1, kDataTypeUInt8));
    std::istringstream in(bzip2(bzip2(png)));
    EXPECT_TRUE(readImage(in, 0, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress()).empty());
    std::istringstream corrupt(std::string("BZh91AY&SY") + std::string(50, '\x55'));
    EXPECT_TRUE(
        readImage(corrupt, 0, ChannelLayout(), 0, 0, MetadataMap(), ImageProgress()).empty());
}

TEST(Bz2Stream, PositionsWithinHeldBytes) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
    std::istringstream source(bzip2(text));
    ibz2stream in(source.rdbuf());
    EXPECT_EQ(in.tellg(), std::streampos(0));
    char head[16];
    ASSERT_TRUE(in.read(head, 16));
    EXPECT_EQ(in.tellg(), std::streampos(16));
    in.seekg(0);
    ASSERT_TRUE(in.good());
    char again[16];
    ASSERT_TRUE(in.read(again, 16));
    EXPECT_EQ(std::string(head, 16), std::string(again, 16));
    in.seekg(100000);
    EXPECT_TRUE(in.fail());
    in.clear();
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(again, 16) + rest, text);
}

TEST(Bz2Stream, OnlyTheFirstStreamAndEmptySource) {
    std::istringstream two(bzip2("first") + bzip2("second"));
    ibz2stream in(two.rdbuf());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "first");

    std::istringstream empty("");
    ibz2stream none(empty.rdbuf());
    EXPECT_EQ(none.get(), std::char_traits<char>::eof());
}

class FailingReader : public ImageReader {
public:
    bool open(std::istream&, const MetadataMap&) override { return true; }
    bool close() override { return true; }
    bool readScanline(int row, void* buffer) override {
        if (row == 2) return false;
        std::memset(buffer, row + 1, info_.rowSize());
        return true;
    }
    bool readTile(int, int, void*) override { return false; }
    void setInfo(const ImageInfo& info) { info_ = info; }
};

TEST(ImageReaderBase, RowsStopAtTheFirstFailure) {
    FailingReader reader;
    ImageInfo info;
    info.width = 4;
    info.height = 5;
    info.channels = 1;
    info.data_type = kDataTypeUInt8;
    reader.setInfo(info);
    std::vector<unsigned char> pixels(20, 0);
    std::vector<double> reports;
    EXPECT_FALSE(reader.readRows(pixels.data(), 4, [&](double p) { reports.push_back(p); }));
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(pixels[4], 2);
    EXPECT_EQ(pixels[8], 0);
    EXPECT_EQ(reports, (std::vector<double>{0.0, 20.0}));
    EXPECT_TRUE(reader.selectImage(0));
    EXPECT_FALSE(reader.selectImage(1));
}

class TileRecorder : public ImageReader {
public:
    bool open(std::istream&, const MetadataMap&) override { return true; }
    bool close() override { return true; }
    bool readScanline(int, void*) override { return false; }
    bool readTile(int x, int y, void* buffer) override {
        tiles.emplace_back(x, y);
        auto* p = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < info_.tile_width * info_.tile_height; ++i)
            p[i] = static_cast<uint8_t>(x / 256 + 1);
        return true;
    }
    void setInfo(const ImageInfo& info) { info_ = info; }
    std::vector<std::pair<int, int>> tiles;
};

TEST(ImageReaderBase, TiledReadConvertsTheValidPart) {
    TileRecorder reader;
    ImageInfo info;
    info.width = 300;
    info.height = 200;
    info.channels = 1;
    info.data_type = kDataTypeUInt8;
    info.tile_width = 256;
    info.tile_height = 256;
    reader.setInfo(info);
    any_image out;
    out.allocate(300, 200, 1, kDataTypeUInt8);
    std::vector<double> reports;
    ASSERT_TRUE(reader.readImage(0, 0, out, [&](double p) { reports.push_back(p); }));
    EXPECT_EQ(reader.tiles, (std::vector<std::pair<int, int>>{{0, 0}, {256, 0}}));
    EXPECT_EQ(out.row(199)[255], 1);
    EXPECT_EQ(out.row(199)[299], 2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports[0], 256.0 * 200 * 100 / 60000);
    EXPECT_DOUBLE_EQ(reports[1], 100.0);
}

class RowRecorder : public ImageWriter {
public:
    bool open(std::ostream&, const ImageInfo& header) override {
        info_ = header;
        return true;
    }
    bool close() override { return true; }
    bool writeScanline(int row, const void*) override {
        rows.push_back(row);
        return true;
    }
    bool writeTile(int x, int y, const void* data) override {
        const auto* p = static_cast<const uint8_t*>(data);
        tiles.push_back({x, y, p[0], p[info_.tile_width * info_.tile_height - 1]});
        return true;
    }
    std::vector<int> rows;
    std::vector<std::array<int, 4>> tiles;
};

TEST(ImageWriterBase, TilesPadWithZerosAndRowsRefuseColumnOffset) {
    any_image image;
    image.allocate(300, 200, 1, kDataTypeUInt8);
    std::memset(image.data, 9, 300 * 200);
    RowRecorder tiled;
    ImageInfo header;
    header.width = 300;
    header.height = 200;
    header.channels = 1;
    header.data_type = kDataTypeUInt8;
    header.tile_width = 256;
    header.tile_height = 256;
    std::ostringstream sink;
    ASSERT_TRUE(tiled.open(sink, header));
    ASSERT_TRUE(tiled.writeImage(0, 0, image, ImageProgress()));
    ASSERT_EQ(tiled.tiles.size(), 2u);
    EXPECT_EQ(tiled.tiles[0][2], 9);
    EXPECT_EQ(tiled.tiles[0][3], 0);
    EXPECT_EQ(tiled.tiles[1][0], 256);

    RowRecorder rows;
    header.tile_width = header.tile_height = 0;
    ASSERT_TRUE(rows.open(sink, header));
    EXPECT_FALSE(rows.writeImage(5, 0, image, ImageProgress()));
    EXPECT_TRUE(rows.rows.empty());
}

}  // namespace
}  // namespace quarvel
