#include "image/lossless_jpeg.h"

#include <algorithm>
#include <stdexcept>

namespace quarvel {

bool buildHuffmanLookup(const unsigned char*& pos, const unsigned char* end, HuffmanLookup& table) {
    if (end - pos < 16) return false;
    const unsigned char* counts = pos;
    size_t symbols = 0;
    int longest = 0;
    for (int n = 1; n <= 16; ++n) {
        symbols += counts[n - 1];
        if (counts[n - 1] != 0) longest = n;
    }
    if (static_cast<size_t>(end - pos - 16) < symbols) return false;
    const unsigned char* symbol = pos + 16;
    if (longest == 0) {
        table.assign(1, 0);
        pos = symbol;
        return true;
    }
    table.assign((size_t(1) << longest) + 1, 0);
    table[0] = static_cast<uint16_t>(longest);
    size_t next = 1;
    const size_t last = size_t(1) << longest;
    for (int n = 1; n <= longest; ++n) {
        for (int i = 0; i < counts[n - 1]; ++i, ++symbol) {
            const uint16_t entry = static_cast<uint16_t>((n << 8) | *symbol);
            for (size_t k = 0; k < (size_t(1) << (longest - n)) && next <= last; ++k) {
                table[next++] = entry;
            }
        }
    }
    pos = symbol;
    return true;
}

namespace {

bool fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

int readU16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}

// Fills the bit buffer to at least n bits (n <= 16) unless a marker or the end stops it.
void fillBits(LosslessJpegDecoder& d, int n) {
    while (!d.marker && d.bit_count < n && d.position < d.end) {
        unsigned b = *d.position++;
        if (b == 0xFF) {
            if (d.position >= d.end) {
                d.marker = true;
                break;
            }
            const unsigned next = *d.position++;
            if (next != 0) {
                d.marker = true;
                break;
            }
        }
        d.bit_buffer = (d.bit_buffer << 8) | b;
        d.bit_count += 8;
    }
}

// The next n bits, most significant first; bits beyond the valid ones read as 0.
uint32_t peekBits(const LosslessJpegDecoder& d, int n) {
    if (n == 0) return 0;
    const uint32_t mask = (uint32_t(1) << n) - 1;
    if (d.bit_count >= n) return (d.bit_buffer >> (d.bit_count - n)) & mask;
    if (d.bit_count <= 0) return 0;
    return (d.bit_buffer << (n - d.bit_count)) & mask;
}

bool parseHeaders(LosslessJpegDecoder& d, std::string* reason) {
    const unsigned char* p = d.begin;
    const unsigned char* end = d.end;
    if (end - p < 2 || p[1] != 0xD8) return fail(reason, "no start-of-image marker");
    p += 2;
    bool have_frame = false;
    for (;;) {
        if (end - p < 4) return fail(reason, "truncated segment header");
        const int code = readU16(p);
        const int length = readU16(p + 2);
        if (code <= 0xFF00) return fail(reason, "invalid marker");
        if (length < 2) return fail(reason, "invalid segment length");
        if (end - (p + 4) < length - 2) return fail(reason, "truncated segment");
        const unsigned char* payload = p + 4;
        const size_t size = static_cast<size_t>(length - 2);
        p = payload + size;
        switch (code) {
            case 0xFFC3:
            case 0xFFC0: {
                if (size < 6) return fail(reason, "truncated frame header");
                const int nf = payload[5];
                if (size < 6 + 3 * static_cast<size_t>(nf))
                    return fail(reason, "truncated frame header");
                d.luma_extra = 0;
                if (code == 0xFFC3 && nf >= 1) {
                    const int h = payload[7] >> 4;
                    const int v = payload[7] & 15;
                    d.luma_extra = (h * v - 1) & 3;
                }
                d.precision = payload[0];
                d.height = readU16(payload + 1);
                d.width = readU16(payload + 3);
                d.components = nf + d.luma_extra;
                have_frame = true;
                // Some writers put a filler byte after a one-component frame header; a 0xFF
                // there is the next marker and must stay.
                if (size == 9 && p < end && *p != 0xFF) ++p;
                break;
            }
            case 0xFFC4: {
                const unsigned char* q = payload;
                const unsigned char* stop = payload + size;
                while (q < stop) {
                    const int t = *q++;
                    if (t > 3) break;  // an AC table or a destination above 3: rest ignored
                    HuffmanLookup table;
                    if (!buildHuffmanLookup(q, stop, table)) {
                        return fail(reason, "Huffman table runs past its segment");
                    }
                    d.tables[t].swap(table);
                    d.has_table[t] = true;
                }
                break;
            }
            case 0xFFDD:
                if (size < 2) return fail(reason, "truncated restart interval");
                // 0 means no restart intervals, not a division by zero.
                d.restart_interval = readU16(payload) == 0 ? 2147483647 : readU16(payload);
                break;
            case 0xFFDA: {
                if (size < 1) return fail(reason, "truncated scan header");
                const size_t ns = payload[0];
                if (size < 4 + 2 * ns) return fail(reason, "truncated scan header");
                d.predictor = payload[1 + 2 * ns];
                d.precision -= payload[3 + 2 * ns] & 15;
                d.position = p;
                if (!have_frame) return fail(reason, "no frame header");
                if (d.width <= 0 || d.height <= 0) return fail(reason, "zero image size");
                if (d.components < 1 || d.components > LosslessJpegDecoder::kMaxComponents) {
                    return fail(reason, "unsupported component count");
                }
                if (d.precision < 1 || d.precision > 16)
                    return fail(reason, "unsupported precision");
                return true;
            }
            default:
                break;
        }
    }
}

}  // namespace

std::unique_ptr<LosslessJpegDecoder> losslessJpegStart(const unsigned char* data,
                                                       size_t length,
                                                       std::string* reason) {
    auto d = std::make_unique<LosslessJpegDecoder>();
    d->begin = data;
    d->end = data + length;
    d->position = data;
    if (!parseHeaders(*d, reason)) return nullptr;
    if (!d->has_table[0]) {
        fail(reason, "no Huffman table 0");
        return nullptr;
    }
    d->slots[0] = &d->tables[0];
    for (int k = 1; k < LosslessJpegDecoder::kMaxComponents; ++k) {
        d->slots[k] = k < 4 && d->has_table[k] ? &d->tables[k] : d->slots[k - 1];
    }
    if (d->luma_extra > 0) {
        for (int k = 2; k < LosslessJpegDecoder::kMaxComponents; ++k) d->slots[k] = d->slots[1];
        for (int k = 1; k <= d->luma_extra; ++k) d->slots[k] = d->slots[0];
    }
    d->rows.assign(2 * static_cast<size_t>(d->width) * static_cast<size_t>(d->components), 0);
    return d;
}

int losslessJpegDiff(LosslessJpegDecoder& d, const HuffmanLookup& table) {
    const int longest = table[0];
    if (longest == 0 || d.bit_count < 0) return 0;
    fillBits(d, longest);
    const uint16_t entry = table[1 + peekBits(d, longest)];
    d.bit_count -= entry >> 8;
    const int s = entry & 0xFF;
    if (s == 16) return -32768;
    // Categories above 16 do not occur in valid streams; they decode as no difference.
    if (s == 0 || s > 16) return 0;
    if (d.bit_count < 0) return 1 - (1 << s);
    fillBits(d, s);
    const int v = static_cast<int>(peekBits(d, s));
    d.bit_count -= s;
    if (v & (1 << (s - 1))) return v;
    return v + 1 - (1 << s);
}

const uint16_t* losslessJpegRow(LosslessJpegDecoder& d, int row) {
    const int width = d.width;
    const int comps = d.components;
    if (static_cast<int64_t>(row) * width % d.restart_interval == 0) {
        for (int& p : d.first_column) p = 1 << (d.precision - 1);
        if (row > 0) {
            if (d.position - d.begin >= 2) d.position -= 2;
            int last = 0;
            while (d.position < d.end) {
                last = ((last << 8) | *d.position++) & 0xFFFF;
                if ((last >> 4) == 0xFFD) break;
            }
        }
        d.bit_buffer = 0;
        d.bit_count = 0;
        d.marker = false;
    }
    const size_t row_samples = static_cast<size_t>(width) * static_cast<size_t>(comps);
    uint16_t* current = d.rows.data() + (row % 2) * row_samples;
    const uint16_t* previous = d.rows.data() + ((row + 1) % 2) * row_samples;
    const int extra = d.luma_extra;
    int luma = 0;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < comps; ++c) {
            const size_t at =
                static_cast<size_t>(x) * static_cast<size_t>(comps) + static_cast<size_t>(c);
            const int diff = losslessJpegDiff(d, *d.slots[c]);
            int prediction;
            if (extra > 0 && c <= extra && (x > 0 || c > 0)) {
                prediction = luma;
            } else if (x > 0) {
                prediction = current[at - static_cast<size_t>(comps)];
            } else {
                prediction = d.first_column[c];
                // Only its value modulo 2^16 matters; wrapping keeps long columns in range.
                d.first_column[c] = (d.first_column[c] + diff) & 0xFFFF;
            }
            if (row > 0 && x > 0) {
                const int ra = prediction;
                const int rb = previous[at];
                const int rc = previous[at - static_cast<size_t>(comps)];
                switch (d.predictor) {
                    case 1:
                        prediction = ra;
                        break;
                    case 2:
                        prediction = rb;
                        break;
                    case 3:
                        prediction = rc;
                        break;
                    case 4:
                        prediction = ra + rb - rc;
                        break;
                    case 5:
                        prediction = ra + ((rb - rc) >> 1);
                        break;
                    case 6:
                        prediction = rb + ((ra - rc) >> 1);
                        break;
                    case 7:
                        prediction = (ra + rb) >> 1;
                        break;
                    default:
                        prediction = 0;
                        break;
                }
            }
            const uint16_t sample = static_cast<uint16_t>((prediction + diff) & 0xFFFF);
            current[at] = sample;
            if (c <= extra) luma = sample;
        }
    }
    return current;
}

void losslessJpegEnd(std::unique_ptr<LosslessJpegDecoder>& decoder) {
    decoder.reset();
}

typed_image<unsigned short> decodeLosslessJpegImage(const unsigned char* data, size_t length) {
    std::string reason;
    std::unique_ptr<LosslessJpegDecoder> decoder = losslessJpegStart(data, length, &reason);
    if (!decoder) throw std::runtime_error("Cannot decode lossless JPEG data: " + reason);
    // Every code of a table in use is at least one bit long, so a stream holds at most eight
    // samples per byte; a frame claiming far more is refused before its pixels are allocated.
    const uint64_t samples = static_cast<uint64_t>(decoder->width) *
                             static_cast<uint64_t>(decoder->height) *
                             static_cast<uint64_t>(decoder->components);
    const uint64_t data_bytes = static_cast<uint64_t>(decoder->end - decoder->position);
    bool every_table_codes = true;
    for (int c = 0; c < decoder->components; ++c) {
        every_table_codes = every_table_codes && (*decoder->slots[c])[0] > 0;
    }
    if (every_table_codes && samples > 8 * data_bytes) {
        throw std::runtime_error(
            "Cannot decode lossless JPEG data: the data is too short for a frame of " +
            std::to_string(decoder->width) + " x " + std::to_string(decoder->height) + " pixels");
    }
    typed_image<unsigned short> image(static_cast<size_t>(decoder->width),
                                      static_cast<size_t>(decoder->height),
                                      decoder->components);
    const size_t row_samples = image.width * static_cast<size_t>(image.channels);
    for (int r = 0; r < decoder->height; ++r) {
        const uint16_t* row = losslessJpegRow(*decoder, r);
        std::copy(row, row + row_samples, image.row(static_cast<size_t>(r)));
    }
    return image;
}

}  // namespace quarvel
