#include "image/lossless_jpeg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {
namespace {

// Code lengths per category 0 to 16: a valid prefix code that leaves room (no all-ones code).
const int kBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};

struct Code {
    uint32_t bits;
    int length;
};

std::vector<Code> canonicalCodes() {
    std::vector<Code> codes(17);
    uint32_t code = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < kBits[length - 1]; ++i)
            codes[static_cast<size_t>(symbol++)] = {code++, length};
        code <<= 1;
    }
    return codes;
}

class BitWriter {
public:
    void put(uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            byte_ = (byte_ << 1) | ((bits >> i) & 1);
            if (++count_ == 8) flushByte();
        }
    }
    // Pads the last byte with ones, as encoders do before a marker or the end.
    void align() {
        while (count_ != 0) put(1, 1);
    }
    std::vector<unsigned char> bytes;

private:
    void flushByte() {
        bytes.push_back(static_cast<unsigned char>(byte_));
        if (byte_ == 0xFF) bytes.push_back(0x00);
        byte_ = 0;
        count_ = 0;
    }
    uint32_t byte_ = 0;
    int count_ = 0;
};

struct Stream {
    int width = 8;
    int height = 6;
    int components = 1;
    int precision = 8;
    int point_transform = 0;
    int predictor = 1;
    int restart_rows = 0;  // rows per restart interval, 0 for none
    bool two_tables = false;
    bool filler_after_frame = false;
    bool luma_pair = false;  // first component sampled 2 x 1: one extra luma sample per column
};

void segment(std::vector<unsigned char>& out, int code, const std::vector<unsigned char>& payload) {
    const size_t length = payload.size() + 2;
    out.insert(out.end(),
               {0xFF,
                static_cast<unsigned char>(code & 0xFF),
                static_cast<unsigned char>(length >> 8),
                static_cast<unsigned char>(length & 0xFF)});
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<unsigned char> huffmanPayload(int destination) {
    std::vector<unsigned char> payload = {static_cast<unsigned char>(destination)};
    for (int b : kBits) payload.push_back(static_cast<unsigned char>(b));
    for (int s = 0; s <= 16; ++s) payload.push_back(static_cast<unsigned char>(s));
    return payload;
}

// Encodes height x width x components samples as a lossless JPEG with the predictors the
// decoder uses; the samples must fit the precision after the point transform.
std::vector<unsigned char> encode(const std::vector<uint16_t>& samples, const Stream& s) {
    std::vector<unsigned char> out = {0xFF, 0xD8};
    std::vector<unsigned char> frame = {static_cast<unsigned char>(s.precision),
                                        static_cast<unsigned char>(s.height >> 8),
                                        static_cast<unsigned char>(s.height & 0xFF),
                                        static_cast<unsigned char>(s.width >> 8),
                                        static_cast<unsigned char>(s.width & 0xFF),
                                        static_cast<unsigned char>(s.components)};
    const int frame_components = s.components - (s.luma_pair ? 1 : 0);
    frame[5] = static_cast<unsigned char>(frame_components);
    for (int c = 0; c < frame_components; ++c) {
        const unsigned char sampling = c == 0 && s.luma_pair ? 0x21 : 0x11;
        frame.insert(frame.end(), {static_cast<unsigned char>(c + 1), sampling, 0});
    }
    segment(out, 0xFFC3, frame);
    if (s.filler_after_frame) out.push_back(0x00);
    std::vector<unsigned char> tables = huffmanPayload(0);
    if (s.two_tables) {
        const std::vector<unsigned char> second = huffmanPayload(1);
        tables.insert(tables.end(), second.begin(), second.end());
    }
    segment(out, 0xFFC4, tables);
    if (s.restart_rows > 0) {
        const int interval = s.restart_rows * s.width;
        segment(out,
                0xFFDD,
                {static_cast<unsigned char>(interval >> 8),
                 static_cast<unsigned char>(interval & 0xFF)});
    }
    std::vector<unsigned char> scan = {static_cast<unsigned char>(frame_components)};
    for (int c = 0; c < frame_components; ++c) {
        scan.insert(scan.end(),
                    {static_cast<unsigned char>(c + 1), static_cast<unsigned char>(c << 4)});
    }
    scan.insert(scan.end(),
                {static_cast<unsigned char>(s.predictor),
                 0,
                 static_cast<unsigned char>(s.point_transform)});
    segment(out, 0xFFDA, scan);

    const std::vector<Code> codes = canonicalCodes();
    const int w = s.width;
    const int n = s.components;
    auto at = [&](int r, int x, int c) {
        return static_cast<int>(samples[static_cast<size_t>((r * w + x) * n + c)]);
    };
    BitWriter bits;
    std::vector<int> first(static_cast<size_t>(n));
    int marker = 0;
    for (int r = 0; r < s.height; ++r) {
        const bool restart = r == 0 || (s.restart_rows > 0 && r % s.restart_rows == 0);
        if (restart) {
            if (r > 0) {
                bits.align();
                bits.bytes.insert(bits.bytes.end(),
                                  {0xFF, static_cast<unsigned char>(0xD0 + marker)});
                marker = (marker + 1) & 7;
            }
            for (int& f : first) f = 1 << (s.precision - s.point_transform - 1);
        }
        const int extra = s.luma_pair ? 1 : 0;
        int luma = 0;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                int prediction;
                const bool chained = extra > 0 && c <= extra && (x > 0 || c > 0);
                if (chained && (r == 0 || x == 0)) {
                    prediction = luma;
                } else if (x == 0) {
                    prediction = first[static_cast<size_t>(c)];
                } else if (r == 0) {
                    prediction = at(r, x - 1, c);
                } else {
                    const int ra = chained ? luma : at(r, x - 1, c);
                    const int rb = at(r - 1, x, c);
                    const int rc = at(r - 1, x - 1, c);
                    const int predictions[8] = {0,
                                                ra,
                                                rb,
                                                rc,
                                                ra + rb - rc,
                                                ra + ((rb - rc) >> 1),
                                                rb + ((ra - rc) >> 1),
                                                (ra + rb) >> 1};
                    prediction = predictions[s.predictor];
                }
                int diff = (at(r, x, c) - prediction) & 0xFFFF;
                if (diff >= 32768) diff -= 65536;
                if (x == 0 && !chained) first[static_cast<size_t>(c)] = at(r, x, c);
                if (c <= extra) luma = at(r, x, c);
                int category = 0;
                for (int m = diff < 0 ? -diff : diff; m != 0; m >>= 1) ++category;
                if (diff == -32768) category = 16;
                bits.put(codes[static_cast<size_t>(category)].bits,
                         codes[static_cast<size_t>(category)].length);
                if (category > 0 && category < 16) {
                    const int extra = diff >= 0 ? diff : diff + (1 << category) - 1;
                    bits.put(static_cast<uint32_t>(extra), category);
                }
            }
        }
    }
    bits.align();
    out.insert(out.end(), bits.bytes.begin(), bits.bytes.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<uint16_t> randomSamples(const Stream& s, unsigned seed, bool smooth) {
    std::mt19937 random(seed);
    const int max = (1 << (s.precision - s.point_transform)) - 1;
    std::uniform_int_distribution<int> any(0, max);
    std::vector<uint16_t> samples(static_cast<size_t>(s.width * s.height * s.components));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<uint16_t>(smooth ? (static_cast<int>(i * 37 % 97) * max / 97)
                                                  : any(random));
    }
    return samples;
}

TEST(LosslessJpeg, StreamsMadeHereDecodeToTheirSource) {
    struct Case {
        const char* name;
        Stream stream;
    };
    std::vector<Case> cases;
    for (int predictor = 1; predictor <= 7; ++predictor) {
        Stream s;
        s.components = 3;
        s.precision = 12;
        s.predictor = predictor;
        cases.push_back({"predictor", s});
    }
    Stream one;
    cases.push_back({"one component, 9-byte frame header", one});
    Stream filler;
    filler.filler_after_frame = true;
    cases.push_back({"filler byte after the frame header", filler});
    Stream two;
    two.components = 2;
    two.precision = 16;
    two.predictor = 6;
    two.two_tables = true;
    cases.push_back({"two components, two tables, 16 bits", two});
    Stream restarts;
    restarts.components = 2;
    restarts.precision = 14;
    restarts.point_transform = 2;
    restarts.restart_rows = 1;
    restarts.predictor = 4;
    cases.push_back({"restart every row, point transform", restarts});
    Stream pairs = restarts;
    pairs.restart_rows = 2;
    pairs.height = 9;
    cases.push_back({"restart every two rows", pairs});
    Stream wide;
    wide.width = 300;
    wide.height = 4;
    wide.components = 4;
    wide.precision = 16;
    wide.predictor = 7;
    cases.push_back({"wide, four components", wide});

    Stream luma;
    luma.components = 4;  // three frame components, the first with two samples per column
    luma.luma_pair = true;
    luma.two_tables = true;
    luma.precision = 15;
    luma.predictor = 5;
    cases.push_back({"luma pair", luma});

    for (const Case& c : cases) {
        for (bool smooth : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + " predictor " + std::to_string(c.stream.predictor) +
                         (smooth ? " smooth" : " noise"));
            const std::vector<uint16_t> source = randomSamples(c.stream, 7, smooth);
            const std::vector<unsigned char> data = encode(source, c.stream);
            const typed_image<unsigned short> image =
                decodeLosslessJpegImage(data.data(), data.size());
            ASSERT_EQ(image.width, static_cast<size_t>(c.stream.width));
            ASSERT_EQ(image.height, static_cast<size_t>(c.stream.height));
            ASSERT_EQ(image.channels, c.stream.components);
            EXPECT_EQ(std::vector<uint16_t>(image.data, image.data + source.size()), source);
        }
    }
}

TEST(LosslessJpeg, FullRangeDifferencesUseCategorySixteen) {
    Stream s;
    s.precision = 16;
    s.width = 6;
    s.height = 2;
    // Alternating 0 and 32768 gives differences of -32768 (category 16, no extra bits).
    std::vector<uint16_t> source = {0, 32768, 0, 32768, 0, 32768, 32768, 0, 32768, 0, 65535, 0};
    const std::vector<unsigned char> data = encode(source, s);
    const typed_image<unsigned short> image = decodeLosslessJpegImage(data.data(), data.size());
    EXPECT_EQ(std::vector<uint16_t>(image.data, image.data + source.size()), source);
}

TEST(LosslessJpeg, RowsComeOutOneByOne) {
    Stream s;
    s.components = 2;
    const std::vector<uint16_t> source = randomSamples(s, 3, false);
    const std::vector<unsigned char> data = encode(source, s);
    std::unique_ptr<LosslessJpegDecoder> decoder = losslessJpegStart(data.data(), data.size());
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->components, 2);
    const size_t row_samples = static_cast<size_t>(decoder->width * decoder->components);
    for (int r = 0; r < decoder->height; ++r) {
        const uint16_t* row = losslessJpegRow(*decoder, r);
        EXPECT_EQ(std::vector<uint16_t>(row, row + row_samples),
                  std::vector<uint16_t>(source.begin() + static_cast<long>(r * row_samples),
                                        source.begin() + static_cast<long>((r + 1) * row_samples)));
    }
    losslessJpegEnd(decoder);
    EXPECT_FALSE(decoder);
}

// Rewrites one byte of the frame header of a valid stream (offset from the SOF payload start).
std::vector<unsigned char> withFrameByte(std::vector<unsigned char> data,
                                         size_t offset,
                                         unsigned char v) {
    data[2 + 4 + offset] = v;
    return data;
}

TEST(LosslessJpeg, UnusableStreamsAreRefused) {
    Stream s;
    s.components = 3;
    const std::vector<unsigned char> good = encode(randomSamples(s, 1, false), s);
    std::vector<unsigned char> no_soi = good;
    no_soi[1] = 0xD9;
    std::vector<unsigned char> seven = withFrameByte(good, 5, 7);
    std::vector<unsigned char> no_table = good;
    const size_t dht = 2 + 4 + 15;  // the DHT segment follows the 15-byte frame payload
    no_table[dht + 4] = 0x10;       // an AC table defines nothing
    std::vector<unsigned char> overlong = good;
    overlong[dht + 4 + 16] = 200;  // count of length 16 claims far more symbols than are there
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        const char* reason;
    };
    const Case cases[] = {
        {"no start of image", no_soi, "no start-of-image marker"},
        {"empty", {}, "no start-of-image marker"},
        {"seven components", seven, "truncated frame header"},
        {"precision 0", withFrameByte(good, 0, 0), "unsupported precision"},
        {"precision 17", withFrameByte(good, 0, 17), "unsupported precision"},
        {"zero height", withFrameByte(withFrameByte(good, 1, 0), 2, 0), "zero image size"},
        {"zero width", withFrameByte(withFrameByte(good, 3, 0), 4, 0), "zero image size"},
        {"AC table only", no_table, "no Huffman table 0"},
        {"table past its segment", overlong, "Huffman table runs past its segment"},
        {"cut in the headers",
         std::vector<unsigned char>(good.begin(), good.begin() + 30),
         "truncated segment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(losslessJpegStart(c.data.data(), c.data.size(), &reason));
        EXPECT_EQ(reason, c.reason);
        try {
            decodeLosslessJpegImage(c.data.data(), c.data.size());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Cannot decode lossless JPEG data: ") + c.reason);
        }
    }
}

TEST(LosslessJpeg, AHugeFrameWithLittleDataIsRefusedBeforeAllocating) {
    Stream s;
    const std::vector<unsigned char> good = encode(randomSamples(s, 1, false), s);
    // 65535 x 65535 pixels announced over a few dozen bytes of scan data.
    const std::vector<unsigned char> huge = withFrameByte(
        withFrameByte(withFrameByte(withFrameByte(good, 1, 0xFF), 2, 0xFF), 3, 0xFF), 4, 0xFF);
    try {
        decodeLosslessJpegImage(huge.data(), huge.size());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot decode lossless JPEG data: the data is too short for a frame of 65535 x "
                  "65535 pixels");
    }
}

TEST(LosslessJpeg, SevenComponentFrameIsRefused) {
    Stream s;
    s.components = 7;
    s.width = 2;
    s.height = 2;
    const std::vector<unsigned char> data = encode(randomSamples(s, 1, false), s);
    std::string reason;
    EXPECT_FALSE(losslessJpegStart(data.data(), data.size(), &reason));
    EXPECT_EQ(reason, "unsupported component count");
}

TEST(LosslessJpeg, RestartIntervalZeroMeansNone) {
    Stream s;
    s.components = 1;
    const std::vector<uint16_t> source = randomSamples(s, 5, false);
    std::vector<unsigned char> data = encode(source, s);
    // Insert a DRI segment of 0 before the scan header.
    const std::vector<unsigned char> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
    size_t sos = 2;
    while (!(data[sos] == 0xFF && data[sos + 1] == 0xDA))
        sos += 2 + ((data[sos + 2] << 8) | data[sos + 3]);
    data.insert(data.begin() + static_cast<long>(sos), dri.begin(), dri.end());
    const typed_image<unsigned short> image = decodeLosslessJpegImage(data.data(), data.size());
    EXPECT_EQ(std::vector<uint16_t>(image.data, image.data + source.size()), source);
}

TEST(LosslessJpeg, TruncatedScansDecodeWithoutReadingOutOfBounds) {
    Stream s;
    s.components = 3;
    s.restart_rows = 2;
    s.width = 20;
    s.height = 8;
    const std::vector<unsigned char> good = encode(randomSamples(s, 9, false), s);
    for (size_t size = 0; size < good.size(); ++size) {
        const std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(size));
        std::unique_ptr<LosslessJpegDecoder> decoder = losslessJpegStart(cut.data(), cut.size());
        if (!decoder) continue;
        for (int r = 0; r < decoder->height; ++r) losslessJpegRow(*decoder, r);
    }
}

TEST(HuffmanLookup, BuildsCanonicalTables) {
    // Two codes of length 1 (symbols 4 and 9): L = 1, entries 0b0 -> 4, 0b1 -> 9.
    std::vector<unsigned char> spec(16, 0);
    spec[0] = 2;
    spec.push_back(4);
    spec.push_back(9);
    const unsigned char* pos = spec.data();
    HuffmanLookup table;
    ASSERT_TRUE(buildHuffmanLookup(pos, spec.data() + spec.size(), table));
    EXPECT_EQ(pos, spec.data() + spec.size());
    EXPECT_EQ(table, (HuffmanLookup{1, (1 << 8) | 4, (1 << 8) | 9}));
    // Lengths 1 and 2: "0" -> 3, "10" -> 5; "11" is uncovered.
    std::vector<unsigned char> mixed(16, 0);
    mixed[0] = 1;
    mixed[1] = 1;
    mixed.push_back(3);
    mixed.push_back(5);
    pos = mixed.data();
    ASSERT_TRUE(buildHuffmanLookup(pos, mixed.data() + mixed.size(), table));
    EXPECT_EQ(table, (HuffmanLookup{2, 0x103, 0x103, 0x205, 0}));
    // All counts 0: the single entry 0, only the counts consumed.
    std::vector<unsigned char> none(20, 0);
    pos = none.data();
    ASSERT_TRUE(buildHuffmanLookup(pos, none.data() + none.size(), table));
    EXPECT_EQ(table, HuffmanLookup{0});
    EXPECT_EQ(pos, none.data() + 16);
    pos = mixed.data();
    EXPECT_FALSE(buildHuffmanLookup(pos, mixed.data() + 17, table));
}

}  // namespace
}  // namespace quarvel
