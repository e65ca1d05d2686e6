#pragma once

#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarvel {

// A direct-lookup Huffman table: entry 0 holds the longest code length L; entries 1 to 2^L hold
// (length << 8) | symbol of the code that prefixes each L-bit value.
using HuffmanLookup = std::vector<uint16_t>;

// The state of one lossless JPEG stream (Huffman coding, predictors 1 to 7) held whole in
// memory by the caller, which keeps it alive while decoding. Rows come out as coded: unsigned
// 16-bit samples, components interleaved per column, no colour conversion and no undoing of the
// point transform. All state lives here, so decoders on different threads are independent; one
// decoder is used by one thread at a time.
struct LosslessJpegDecoder {
    static constexpr int kMaxComponents = 6;

    int precision = 0;  // of the frame, lowered by the point transform
    int height = 0;
    int width = 0;
    int components = 0;  // per column, counting the luma extra
    int luma_extra = 0;
    int predictor = 0;
    int restart_interval = 2147483647;
    int first_column[kMaxComponents] = {};
    const HuffmanLookup* slots[kMaxComponents] = {};
    HuffmanLookup tables[4];
    bool has_table[4] = {};
    std::vector<uint16_t> rows;  // two rows; row r uses half r mod 2
    uint32_t bit_buffer = 0;
    int bit_count = 0;
    bool marker = false;
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    const unsigned char* position = nullptr;
};

// Parses the stream up to its scan header. Null when the stream cannot be decoded: no start of
// image, a malformed or short segment, no table of destination 0, a Huffman table running past
// its segment, more than six components, a precision outside 1 to 16 or a zero size; the reason
// goes to *reason when given.
std::unique_ptr<LosslessJpegDecoder> losslessJpegStart(const unsigned char* data,
                                                       size_t length,
                                                       std::string* reason = nullptr);
// Decodes row `row`; rows are asked for in order 0, 1, 2 ... The returned width * components
// samples stay valid while the next row is decoded. Never fails: missing data reads as zeros.
const uint16_t* losslessJpegRow(LosslessJpegDecoder& decoder, int row);
// Releases the decoder.
void losslessJpegEnd(std::unique_ptr<LosslessJpegDecoder>& decoder);

// The whole stream as a height x width image of `components` channels. Throws
// std::runtime_error "Cannot decode lossless JPEG data: <reason>" for an unusable stream or one
// far too short for the frame it announces.
typed_image<unsigned short> decodeLosslessJpegImage(const unsigned char* data, size_t length);

// Builds a table from 16 counts and the symbols after them, advancing pos; false when they run
// past end.
[[nodiscard]] bool buildHuffmanLookup(const unsigned char*& pos,
                                      const unsigned char* end,
                                      HuffmanLookup& table);
// One signed difference decoded with a table.
int losslessJpegDiff(LosslessJpegDecoder& decoder, const HuffmanLookup& table);

}  // namespace quarvel
