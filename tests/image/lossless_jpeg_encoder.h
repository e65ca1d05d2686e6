#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quarvel::test {

// Encodes rows x columns x components 16-bit samples as a lossless JPEG (precision 16,
// predictor 1, one Huffman table), the form raw photos store their sensor data in.
inline std::vector<unsigned char> encodeLosslessJpeg(const std::vector<uint16_t>& samples,
                                                     int rows,
                                                     int columns,
                                                     int components) {
    static const int kBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
    uint32_t codes[17];
    int lengths[17];
    {
        uint32_t code = 0;
        int symbol = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < kBits[length - 1]; ++i) {
                codes[symbol] = code++;
                lengths[symbol++] = length;
            }
            code <<= 1;
        }
    }
    std::vector<unsigned char> out = {0xFF, 0xD8};
    auto segment = [&](int marker, const std::vector<unsigned char>& payload) {
        const size_t length = payload.size() + 2;
        out.insert(out.end(),
                   {0xFF,
                    static_cast<unsigned char>(marker),
                    static_cast<unsigned char>(length >> 8),
                    static_cast<unsigned char>(length & 0xFF)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    std::vector<unsigned char> frame = {16,
                                        static_cast<unsigned char>(rows >> 8),
                                        static_cast<unsigned char>(rows),
                                        static_cast<unsigned char>(columns >> 8),
                                        static_cast<unsigned char>(columns),
                                        static_cast<unsigned char>(components)};
    for (int c = 0; c < components; ++c)
        frame.insert(frame.end(), {static_cast<unsigned char>(c + 1), 0x11, 0});
    segment(0xC3, frame);
    std::vector<unsigned char> table = {0};
    for (int b : kBits) table.push_back(static_cast<unsigned char>(b));
    for (int s = 0; s <= 16; ++s) table.push_back(static_cast<unsigned char>(s));
    segment(0xC4, table);
    std::vector<unsigned char> scan = {static_cast<unsigned char>(components)};
    for (int c = 0; c < components; ++c)
        scan.insert(scan.end(), {static_cast<unsigned char>(c + 1), 0});
    scan.insert(scan.end(), {1, 0, 0});
    segment(0xDA, scan);

    uint32_t byte = 0;
    int count = 0;
    auto put = [&](uint32_t bits, int length) {
        for (int i = length - 1; i >= 0; --i) {
            byte = (byte << 1) | ((bits >> i) & 1);
            if (++count == 8) {
                out.push_back(static_cast<unsigned char>(byte));
                if (byte == 0xFF) out.push_back(0);
                byte = 0;
                count = 0;
            }
        }
    };
    auto at = [&](int r, int x, int c) {
        return static_cast<int>(samples[(static_cast<size_t>(r) * columns + x) * components + c]);
    };
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < columns; ++x) {
            for (int c = 0; c < components; ++c) {
                int prediction = 0;
                if (r == 0 && x == 0) {
                    prediction = 1 << 15;
                } else if (x == 0) {
                    prediction = at(r - 1, 0, c);
                } else {
                    prediction = at(r, x - 1, c);
                }
                int diff = (at(r, x, c) - prediction) & 0xFFFF;
                if (diff >= 32768) diff -= 65536;
                if (diff == -32768) diff = 32768;
                int magnitude = std::abs(diff);
                int category = 0;
                while (magnitude > 0) {
                    ++category;
                    magnitude >>= 1;
                }
                put(codes[category], lengths[category]);
                if (category > 0 && category < 16) {
                    const int value = diff > 0 ? diff : diff + (1 << category) - 1;
                    put(static_cast<uint32_t>(value), category);
                }
            }
        }
    }
    while (count != 0) put(1, 1);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace quarvel::test
