#include "image/formats/cr2_reader.h"

#include "core/parallel.h"
#include "image/bayer_demosaic.h"
#include "image/formats/detail/memory_stream.h"
#include "image/formats/dng_development.h"
#include "image/formats/tiff_tags.h"
#include "image/lossless_jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

constexpr uint32_t kRGGB = 0x00010102;
constexpr uint32_t kGBRG = 0x01020001;
constexpr uint32_t kBGGR = 0x02010100;
constexpr uint32_t kGRBG = 0x01000201;
constexpr int kMaxEntries = 512;

struct CameraRow {
    uint32_t model;
    uint32_t cfa;
    int32_t black;
    int32_t white;
    const double* matrix;  // null: the default matrix
};

constexpr double kDefaultMatrix[9] = {
    0.6347, -0.0479, -0.0972, -0.8297, 1.5954, 0.248, -0.1968, 0.2131, 0.7649};
constexpr double kMatrix02230000[9] = {
    0.8796, -0.377, 0.0311, -0.4148, 1.1362, 0.3197, -0.0598, 0.0982, 0.588};
constexpr double kMatrix80000213[9] = {
    0.7284, -0.1569, -0.0425, -0.6726, 1.4015, 0.2993, -0.0926, 0.1258, 0.7774};
constexpr double kMatrix80000285[9] = {
    0.7234, -0.1413, -0.06, -0.3631, 1.115, 0.285, -0.0382, 0.1335, 0.6437};
constexpr double kMatrix80000401[9] = {
    0.6848, -0.1661, -0.0221, -0.3904, 1.0931, 0.3434, -0.047, 0.1251, 0.6039};

constexpr CameraRow kCameraTable[] = {
    {0x02230000, kRGGB, 128, 4095, kMatrix02230000},
    {0x02460000, kRGGB, 128, 4095, nullptr},
    {0x02490000, kGBRG, 128, 4095, nullptr},
    {0x02700000, kRGGB, 128, 4095, nullptr},
    {0x02720000, kRGGB, 128, 4095, nullptr},
    {0x02920000, kRGGB, 128, 4000, nullptr},
    {0x02950000, kRGGB, 128, 4000, nullptr},
    {0x03080000, kRGGB, 512, 16000, nullptr},
    {0x03110000, kGBRG, 128, 4000, nullptr},
    {0x03330000, kGBRG, 128, 4000, nullptr},
    {0x03340000, kRGGB, 128, 4000, nullptr},
    {0x03360000, kGBRG, 128, 4000, nullptr},
    {0x03540000, kRGGB, 128, 4000, nullptr},
    {0x03550000, kRGGB, 127, 4000, nullptr},
    {0x03640000, kRGGB, 513, 16000, nullptr},
    {0x03740000, kRGGB, 2048, 16000, nullptr},
    {0x03750000, kRGGB, 128, 4000, nullptr},
    {0x03780000, kRGGB, 512, 4000, nullptr},
    {0x03940000, kRGGB, 512, 16000, nullptr},
    {0x03950000, kRGGB, 2048, 16000, nullptr},
    {0x80000169, kRGGB, 1024, 15100, nullptr},
    {0x80000174, kRGGB, 128, 3700, nullptr},
    {0x80000175, kRGGB, 128, 4095, nullptr},
    {0x80000176, kRGGB, 1024, 16000, nullptr},
    {0x80000188, kGBRG, 128, 3700, nullptr},
    {0x80000189, kRGGB, 256, 4095, nullptr},
    {0x80000190, kRGGB, 1024, 16100, nullptr},
    {0x80000213, kRGGB, 128, 3650, kMatrix80000213},
    {0x80000215, kRGGB, 1024, 15100, nullptr},
    {0x80000218, kGBRG, 1024, 15600, nullptr},
    {0x80000232, kRGGB, 128, 3700, nullptr},
    {0x80000234, kRGGB, 128, 4071, nullptr},
    {0x80000236, kRGGB, 256, 4058, nullptr},
    {0x80000250, kGBRG, 2047, 13600, nullptr},
    {0x80000252, kRGGB, 1024, 13200, nullptr},
    {0x80000254, kRGGB, 256, 3600, nullptr},
    {0x80000261, kGBRG, 1026, 15500, nullptr},
    {0x80000269, kRGGB, 2048, 15100, nullptr},
    {0x80000270, kGBRG, 2048, 15000, nullptr},
    {0x80000281, kGBRG, 2048, 15100, nullptr},
    {0x80000285, kRGGB, 2048, 15000, kMatrix80000285},
    {0x80000286, kGBRG, 2048, 13926, nullptr},
    {0x80000287, kGBRG, 2048, 12279, nullptr},
    {0x80000288, kRGGB, 2046, 15000, nullptr},
    {0x80000289, kRGGB, 2047, 13400, nullptr},
    {0x80000301, kRGGB, 2047, 12277, nullptr},
    {0x80000302, kRGGB, 2047, 15000, nullptr},
    {0x80000325, kRGGB, 2049, 15000, nullptr},
    {0x80000326, kRGGB, 2048, 15000, nullptr},
    {0x80000327, kGBRG, 2048, 15000, nullptr},
    {0x80000331, kRGGB, 2048, 15000, nullptr},
    {0x80000346, kRGGB, 2047, 12277, nullptr},
    {0x80000347, kRGGB, 2047, 11765, nullptr},
    {0x80000349, kRGGB, 2048, 14448, nullptr},
    {0x80000350, kRGGB, 511, 11892, nullptr},
    {0x80000355, kRGGB, 2048, 11222, nullptr},
    {0x80000382, kRGGB, 2047, 15181, nullptr},
    {0x80000393, kRGGB, 2048, 14580, nullptr},
    {0x80000401, kRGGB, 2047, 14466, kMatrix80000401},
};

struct IfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    unsigned char value[4] = {};
    uint32_t valueAsOffset() const {
        return uint32_t(value[0]) | uint32_t(value[1]) << 8 | uint32_t(value[2]) << 16 |
               uint32_t(value[3]) << 24;
    }
};

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

size_t typeSize(uint16_t type) {
    static constexpr size_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 1 && type <= 12 ? kSizes[type] : 0;
}

// Bounded reads of a CR2 file: every read checks that the bytes lie inside the file.
class FileReader {
public:
    FileReader(std::istream& in, std::streampos start, uint64_t size)
        : in_(in), start_(start), size_(size) {}
    uint64_t size() const { return size_; }
    bool read(uint64_t offset, void* out, uint64_t count) {
        if (offset > size_ || count > size_ - offset) return false;
        in_.clear();
        in_.seekg(start_ + std::streamoff(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        return !in_.fail() && static_cast<uint64_t>(in_.gcount()) == count;
    }
    bool readIfd(uint32_t offset, std::vector<IfdEntry>& entries) {
        unsigned char count_bytes[2];
        if (!read(offset, count_bytes, 2)) return false;
        const uint16_t count = le16(count_bytes);
        if (count > kMaxEntries) return false;
        std::vector<unsigned char> bytes(size_t(count) * 12);
        if (!read(uint64_t(offset) + 2, bytes.data(), bytes.size())) return false;
        entries.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* e = bytes.data() + 12 * i;
            entries[i].tag = le16(e);
            entries[i].type = le16(e + 2);
            entries[i].count = le32(e + 4);
            std::memcpy(entries[i].value, e + 8, 4);
        }
        return true;
    }
    // The entry's value bytes: inline up to 4 bytes, else at its offset.
    bool valueBytes(const IfdEntry& e, std::vector<unsigned char>& bytes) {
        const uint64_t size = uint64_t(e.count) * typeSize(e.type);
        if (size > size_) return false;
        bytes.resize(static_cast<size_t>(size));
        if (size <= 4) {
            if (size > 0) std::memcpy(bytes.data(), e.value, static_cast<size_t>(size));
            return true;
        }
        return read(e.valueAsOffset(), bytes.data(), size);
    }

private:
    std::istream& in_;
    std::streampos start_;
    uint64_t size_;
};

bool readTagRows(FileReader& file,
                 const std::vector<IfdEntry>& entries,
                 const std::map<int, int>& codes,
                 MetadataMap& metadata) {
    std::vector<unsigned char> bytes;
    for (const IfdEntry& e : entries) {
        const auto row = codes.find(e.tag);
        if (row == codes.end() || typeSize(e.type) == 0 || e.count == 0) continue;
        if (!file.valueBytes(e, bytes)) return false;
        const size_t n = e.count;
        const unsigned char* p = bytes.data();
        Variant value;
        switch (e.type) {
            case TIFF_BYTE:
            case TIFF_UNDEFINED:
                value = Variant(p, n);
                break;
            case TIFF_ASCII: {
                std::string text(reinterpret_cast<const char*>(p), n);
                for (char& c : text) c = static_cast<char>(c & 0x7F);
                text.resize(strnlen(text.c_str(), text.size()));
                value = Variant(text);
                break;
            }
            case TIFF_SHORT: {
                std::vector<unsigned short> v(n);
                for (size_t i = 0; i < n; ++i) v[i] = le16(p + 2 * i);
                value = Variant(v);
                break;
            }
            case TIFF_LONG: {
                std::vector<unsigned int> v(n);
                for (size_t i = 0; i < n; ++i) v[i] = le32(p + 4 * i);
                value = Variant(v);
                break;
            }
            case TIFF_RATIONAL:
            case TIFF_SRATIONAL: {
                std::vector<double> v(n);
                bool zero = false;
                for (size_t i = 0; i < n; ++i) {
                    const auto num = static_cast<int32_t>(le32(p + 8 * i));
                    const auto den = static_cast<int32_t>(le32(p + 8 * i + 4));
                    if (den == 0) zero = true;
                    v[i] = den == 0 ? 0.0 : double(num) / double(den);
                }
                if (zero) continue;
                value = Variant(v);
                break;
            }
            case TIFF_SBYTE:
                value = Variant(reinterpret_cast<const char*>(p), n);
                break;
            case TIFF_SSHORT: {
                std::vector<short> v(n);
                for (size_t i = 0; i < n; ++i) v[i] = static_cast<short>(le16(p + 2 * i));
                value = Variant(v);
                break;
            }
            case TIFF_SLONG: {
                std::vector<int> v(n);
                for (size_t i = 0; i < n; ++i) v[i] = static_cast<int>(le32(p + 4 * i));
                value = Variant(v);
                break;
            }
            case TIFF_FLOAT: {
                std::vector<float> v(n);
                for (size_t i = 0; i < n; ++i) {
                    const uint32_t bits = le32(p + 4 * i);
                    std::memcpy(&v[i], &bits, 4);
                }
                value = Variant(v);
                break;
            }
            case TIFF_DOUBLE: {
                std::vector<double> v(n);
                for (size_t i = 0; i < n; ++i) {
                    const uint64_t bits = uint64_t(le32(p + 8 * i)) | uint64_t(le32(p + 8 * i + 4))
                                                                          << 32;
                    std::memcpy(&v[i], &bits, 8);
                }
                value = Variant(v);
                break;
            }
            default:
                continue;
        }
        metadata[static_cast<MetaTag>(row->second)] = value;
    }
    return true;
}

std::map<int, int> tableCodes(const TIFF_tag_info* rows,
                              int count,
                              int first,
                              int last,
                              int skip_first = -1,
                              int skip_last = -1) {
    std::map<int, int> codes;
    for (int i = 0; i < count; ++i) {
        const int code = rows[i].meta_tag;
        if (code < first || code > last) continue;
        if (code >= skip_first && code <= skip_last) continue;
        codes[rows[i].tag] = code;
    }
    return codes;
}

}  // namespace

struct ImageReaderCR2::State {
    std::istream* stream = nullptr;
    std::streampos start = 0;
    uint64_t file_size = 0;
    uint32_t model = 0;
    int32_t sensor_width = 0;
    int32_t sensor_height = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t mask_left = 0, mask_top = 0, mask_right = 0, mask_bottom = 0;
    uint16_t wb[4] = {0, 0, 0, 0};
    uint16_t channel_black[4] = {0, 0, 0, 0};
    uint16_t slices[3] = {0, 0, 0};
    uint32_t strip_offset = 0;
    uint32_t strip_bytes = 0;
    int32_t image_width = 0;
    int32_t image_height = 0;
    double matrix[9] = {};
    uint32_t cfa = kRGGB;
    int32_t black = 128;
    int32_t white = 4095;
    std::vector<uint16_t> developed;
    bool is_developed = false;

    bool readHeader(FileReader& file, MetadataMap& metadata);
    bool readMakerNote(FileReader& file, uint32_t offset);
    bool develop();
};

bool ImageReaderCR2::State::readMakerNote(FileReader& file, uint32_t offset) {
    std::vector<IfdEntry> entries;
    if (!file.readIfd(offset, entries)) return false;
    uint16_t wb_index = 0;
    for (const IfdEntry& e : entries) {
        if (e.tag != 4) continue;
        unsigned char b[2];
        if (file.read(uint64_t(e.valueAsOffset()) + 14, b, 2)) wb_index = le16(b);
    }
    std::vector<unsigned char> bytes;
    for (const IfdEntry& e : entries) {
        switch (e.tag) {
            case 16:
                if (e.count != 1 || e.type != TIFF_LONG) return false;
                model = e.valueAsOffset();
                break;
            case 41: {
                static constexpr int kSlots[18] = {
                    0, 1, 2, 3, 4, 7, 8, 0, 0, 0, 0, 0, 0, 0, 5, 8, 9, 6};
                const int slot = wb_index <= 17 ? kSlots[wb_index] : 0;
                unsigned char b[16];
                if (file.read(uint64_t(e.valueAsOffset()) + uint64_t(slot) * 32 + 8, b, 16)) {
                    const uint32_t v[4] = {le32(b), le32(b + 4), le32(b + 8), le32(b + 12)};
                    const uint32_t order[4] = {v[1], v[0], v[3], v[2]};
                    for (int k = 0; k < 4; ++k)
                        wb[k] = static_cast<uint16_t>(std::min<uint32_t>(order[k], 65535));
                }
                break;
            }
            case 224: {
                if (e.count != 17 || e.type != TIFF_SHORT) return false;
                if (!file.valueBytes(e, bytes)) return false;
                auto v = [&](int i) { return int32_t(le16(bytes.data() + 2 * i)); };
                sensor_width = v(1);
                sensor_height = v(2);
                left = v(5);
                top = v(6);
                right = v(7);
                bottom = v(8);
                mask_left = v(9);
                mask_top = v(10);
                mask_right = v(11);
                mask_bottom = v(12);
                break;
            }
            case 16385: {
                if (e.type != TIFF_UNDEFINED && e.type != TIFF_SHORT) return false;
                // The colour data are 16-bit values whatever the declared type.
                const uint64_t size = uint64_t(e.count) * 2;
                if (size > file.size()) return false;
                bytes.resize(static_cast<size_t>(size));
                if (size == 0) {
                    return false;
                } else if (size <= 4) {
                    std::memcpy(bytes.data(), e.value, static_cast<size_t>(size));
                } else if (!file.read(e.valueAsOffset(), bytes.data(), size)) {
                    return false;
                }
                const uint32_t count = e.count;
                auto value = [&](uint32_t i) { return le16(bytes.data() + 2 * size_t(i)); };
                int h = -1;
                int m = -1;
                if (count == 582) {
                    h = 25;
                } else if (count == 653) {
                    h = 34;
                } else if (count <= 500) {
                    return false;
                } else {
                    const auto version = static_cast<int16_t>(value(0));
                    h = version < 0 ? 71 : 63;
                    if (version == -4) m = 333;
                    if (version == -3) m = 264;
                    if (version == 1) m = 196;
                    if ((version >= 2 && version <= 7) || version == 9)
                        m = model == 0x80000254 ? -1 : 231;
                    if (version == 10) m = model == 0x80000327 || model == 0x80000286 ? 251 : 276;
                    if (version == 11) m = 276;
                    if (version >= 12 && version <= 15) m = 326;
                }
                if (h >= 0 && count >= uint32_t(h) + 4) {
                    for (int k = 0; k < 4; ++k) wb[k] = value(uint32_t(h + k));
                }
                if (m >= 0 && count >= uint32_t(m) + 4) {
                    for (int k = 0; k < 4; ++k) channel_black[k] = value(uint32_t(m + k));
                }
                break;
            }
            default:
                break;
        }
    }
    return true;
}

bool ImageReaderCR2::State::readHeader(FileReader& file, MetadataMap& metadata) {
    unsigned char header[16];
    if (!file.read(0, header, 16)) return false;
    if (!((header[0] == 'I' && header[1] == 'I') || (header[0] == 'M' && header[1] == 'M')) ||
        le16(header + 2) != 42 || header[8] != 'C' || header[9] != 'R' || le16(header + 10) != 2) {
        return false;
    }
    const uint32_t ifd0 = le32(header + 4);
    const uint32_t raw_ifd = le32(header + 12);
    model = 0;
    sensor_width = sensor_height = 0;
    left = top = right = bottom = 0;
    mask_left = mask_top = mask_right = mask_bottom = 0;
    std::fill(wb, wb + 4, uint16_t(0));
    std::fill(channel_black, channel_black + 4, uint16_t(0));
    std::fill(slices, slices + 3, uint16_t(0));
    strip_offset = strip_bytes = 0;

    std::map<int, int> base = tableCodes(tiffBaseTags(), tiffBaseTagCount(), 6, 25, 19, 19);
    base[259] = 5;
    const std::map<int, int> exif = tableCodes(tiffExifTags(), tiffExifTagCount(), 36, 97, 42, 47);
    const std::map<int, int> gps = tableCodes(tiffGpsTags(), tiffGpsTagCount(), 104, 134);

    std::vector<IfdEntry> entries;
    if (!file.readIfd(ifd0, entries) || !readTagRows(file, entries, base, metadata)) return false;
    uint32_t exif_offset = 0;
    uint32_t gps_offset = 0;
    for (const IfdEntry& e : entries) {
        if (e.tag == 34665) exif_offset = e.valueAsOffset();
        if (e.tag == 34853) gps_offset = e.valueAsOffset();
    }
    if (exif_offset != 0) {
        std::vector<IfdEntry> exif_entries;
        if (!file.readIfd(exif_offset, exif_entries) ||
            !readTagRows(file, exif_entries, exif, metadata)) {
            return false;
        }
        for (const IfdEntry& e : exif_entries) {
            if (e.tag == 37500 && !readMakerNote(file, e.valueAsOffset())) return false;
        }
    }
    if (gps_offset != 0) {
        std::vector<IfdEntry> gps_entries;
        if (!file.readIfd(gps_offset, gps_entries) ||
            !readTagRows(file, gps_entries, gps, metadata)) {
            return false;
        }
    }
    std::vector<IfdEntry> raw_entries;
    if (!file.readIfd(raw_ifd, raw_entries)) return false;
    for (const IfdEntry& e : raw_entries) {
        if (e.tag == 273) {
            if (e.count != 1 || e.type != TIFF_LONG) return false;
            strip_offset = e.valueAsOffset();
        } else if (e.tag == 279) {
            if (e.count != 1 || e.type != TIFF_LONG) return false;
            strip_bytes = e.valueAsOffset();
        } else if (e.tag == 50752) {
            if (e.count != 3 || e.type != TIFF_SHORT) return false;
            unsigned char b[6];
            if (!file.read(e.valueAsOffset(), b, 6)) return false;
            for (int k = 0; k < 3; ++k) slices[k] = le16(b + 2 * k);
        }
    }
    if (sensor_width <= 0 || sensor_height <= 0) return false;
    // The image area and the black mask index the sensor: both must lie inside it.
    if (left < 0 || top < 0 || right < left || bottom < top || right >= sensor_width ||
        bottom >= sensor_height) {
        return false;
    }
    if (mask_left < 0 || mask_top < 0 || mask_right > sensor_width || mask_bottom > sensor_height) {
        mask_left = mask_top = mask_right = mask_bottom = 0;
    }
    image_width = right - left + 1;
    image_height = bottom - top + 1;
    if (slices[0] == 0) slices[2] = static_cast<uint16_t>(std::min(sensor_width, 65535));
    if (int64_t(slices[0]) * slices[1] + slices[2] != sensor_width || slices[2] == 0) return false;
    if (strip_bytes == 0 || uint64_t(strip_offset) + strip_bytes > file.size()) return false;

    cfa = kRGGB;
    black = 128;
    white = 4095;
    std::copy(kDefaultMatrix, kDefaultMatrix + 9, matrix);
    for (const CameraRow& row : kCameraTable) {
        if (row.model != model) continue;
        cfa = row.cfa;
        black = row.black;
        white = row.white;
        const double* m = row.matrix != nullptr ? row.matrix : kDefaultMatrix;
        std::copy(m, m + 9, matrix);
    }
    return true;
}

bool ImageReaderCR2::State::develop() {
    if (stream == nullptr) return false;
    FileReader file(*stream, start, file_size);
    std::vector<unsigned char> strip(strip_bytes);
    if (!file.read(strip_offset, strip.data(), strip_bytes)) return false;
    typed_image<unsigned short> decoded;
    try {
        decoded = decodeLosslessJpegImage(strip.data(), strip.size());
    } catch (const std::runtime_error&) {
        return false;
    }
    strip = std::vector<unsigned char>();
    const size_t width = static_cast<size_t>(sensor_width);
    const size_t height = static_cast<size_t>(sensor_height);
    const size_t decoded_row = decoded.width * static_cast<size_t>(decoded.channels);
    if (decoded_row == 0 || decoded_row * decoded.height < width * height) return false;

    std::vector<uint16_t> raw(width * height);
    size_t consumed = 0;
    auto sample = [&](size_t index) {
        return decoded.data[(index / decoded_row) * decoded.stride + index % decoded_row];
    };
    for (int j = 0; j <= slices[0]; ++j) {
        const size_t first = size_t(j) * slices[1];
        const size_t slice_width = j < slices[0] ? slices[1] : slices[2];
        for (size_t y = 0; y < height; ++y) {
            for (size_t x = 0; x < slice_width; ++x)
                raw[y * width + first + x] = sample(consumed++);
        }
    }
    decoded = typed_image<unsigned short>();

    int32_t black_level =
        (int32_t(channel_black[0]) + channel_black[1] + channel_black[2] + channel_black[3]) >> 2;
    if (black_level == 0) {
        uint64_t sum = 0;
        uint64_t n = 0;
        for (int32_t y = mask_top; y < mask_bottom; ++y) {
            for (int32_t x = mask_left; x < mask_right; ++x) {
                sum += raw[size_t(y) * width + size_t(x)];
                ++n;
            }
        }
        black_level = n > 0 ? static_cast<int32_t>(sum / n) : 0;
        if (black_level == 0) black_level = black;
    }
    int32_t range = white - black_level;
    // A black level at or above white would divide by zero; the model's own levels are used.
    if (range <= 0) {
        black_level = black;
        range = white - black;
    }
    if (range <= 0) return false;
    uint16_t levels[4] = {wb[0], wb[1], wb[2], wb[3]};
    // Zero levels carry no balance: every channel is then scaled alike.
    if (levels[0] == 0 || levels[1] == 0 || levels[2] == 0 || levels[3] == 0) {
        std::fill(levels, levels + 4, uint16_t(1));
    }
    const uint16_t r = levels[0], g1 = levels[1], g2 = levels[2], b = levels[3];
    uint16_t position_level[4] = {r, g1, g2, b};
    auto assign = [&](uint16_t a, uint16_t b2, uint16_t c, uint16_t d) {
        position_level[0] = a;
        position_level[1] = b2;
        position_level[2] = c;
        position_level[3] = d;
    };
    if (cfa == kGBRG) assign(g2, b, r, g1);
    if (cfa == kBGGR) assign(b, g2, g1, r);
    if (cfa == kGRBG) assign(g1, r, b, g2);
    const int32_t smallest = std::min({r, g1, g2, b});
    uint32_t limit[4];
    uint32_t scale[4];
    for (int p = 0; p < 4; ++p) {
        limit[p] =
            static_cast<uint32_t>(std::max<int32_t>(1, (smallest * range) / position_level[p]));
        scale[p] = static_cast<uint32_t>(0xFFFFFFFFull / limit[p]);
    }
    parallelFor(static_cast<int64_t>(height), [&](int64_t y) {
        uint16_t* row = raw.data() + size_t(y) * width;
        for (size_t x = 0; x < width; ++x) {
            const int p = 2 * int(y % 2) + int(x % 2);
            const int32_t d = std::max<int32_t>(0, int32_t(row[x]) - black_level);
            const uint32_t clipped = std::min<uint32_t>(static_cast<uint32_t>(d), limit[p]);
            row[x] = static_cast<uint16_t>(
                std::min<uint32_t>(static_cast<uint32_t>(clipped * scale[p]) >> 16, 65535));
        }
    });

    developed.assign(width * height * 3, 0);
    if (!demosaicBayer(raw.data(),
                       width,
                       developed.data(),
                       width * 3,
                       sensor_width,
                       sensor_height,
                       cfa,
                       true)) {
        return false;
    }
    raw = std::vector<uint16_t>();

    static constexpr double kSrgbToXyz[9] = {
        0.412453, 0.357580, 0.180423, 0.212671, 0.715160, 0.072169, 0.019334, 0.119193, 0.950227};
    double p[9];
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += matrix[3 * i + k] * kSrgbToXyz[3 * k + j];
            p[3 * i + j] = v;
            sum += v;
        }
        if (sum != 0.0) {
            for (int j = 0; j < 3; ++j) p[3 * i + j] /= sum;
        }
    }
    const double det = p[0] * (p[4] * p[8] - p[5] * p[7]) - p[1] * (p[3] * p[8] - p[5] * p[6]) +
                       p[2] * (p[3] * p[7] - p[4] * p[6]);
    double q[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // A singular matrix would turn every pixel black; the camera colours are kept instead.
    if (det != 0.0 && std::isfinite(det)) {
        q[0] = (p[4] * p[8] - p[5] * p[7]) / det;
        q[1] = (p[2] * p[7] - p[1] * p[8]) / det;
        q[2] = (p[1] * p[5] - p[2] * p[4]) / det;
        q[3] = (p[5] * p[6] - p[3] * p[8]) / det;
        q[4] = (p[0] * p[8] - p[2] * p[6]) / det;
        q[5] = (p[2] * p[3] - p[0] * p[5]) / det;
        q[6] = (p[3] * p[7] - p[4] * p[6]) / det;
        q[7] = (p[1] * p[6] - p[0] * p[7]) / det;
        q[8] = (p[0] * p[4] - p[1] * p[3]) / det;
    }
    static const std::vector<uint16_t> table = srgbTransferTable(0.00304);
    parallelFor(static_cast<int64_t>(height), [&](int64_t y) {
        uint16_t* row = developed.data() + size_t(y) * width * 3;
        for (size_t x = 0; x < width; ++x) {
            uint16_t* px = row + 3 * x;
            const double in[3] = {double(px[0]), double(px[1]), double(px[2])};
            for (int k = 0; k < 3; ++k) {
                const double v = std::trunc(
                    1.5 * (q[3 * k] * in[0] + q[3 * k + 1] * in[1] + q[3 * k + 2] * in[2]));
                px[k] = table[static_cast<size_t>(std::min(65535.0, std::max(0.0, v)))];
            }
        }
    });
    is_developed = true;
    return true;
}

ImageReaderCR2::ImageReaderCR2() : state_(std::make_unique<State>()) {}

ImageReaderCR2::~ImageReaderCR2() = default;

bool ImageReaderCR2::readTile(int, int, void*) {
    return false;
}

bool ImageReaderCR2::close() {
    state_->stream = nullptr;
    state_->developed = std::vector<uint16_t>();
    state_->is_developed = false;
    return true;
}

bool ImageReaderCR2::open(std::istream& stream, const MetadataMap&) {
    close();
    State& s = *state_;
    const long long size = detail::remainingBytes(stream);
    if (size < 16) return false;
    s.stream = &stream;
    s.start = stream.tellg();
    s.file_size = static_cast<uint64_t>(size);
    FileReader file(stream, s.start, s.file_size);
    MetadataMap metadata;
    if (!s.readHeader(file, metadata)) {
        s.stream = nullptr;
        return false;
    }
    info_ = ImageInfo();
    info_.width = static_cast<uint64_t>(s.image_width);
    info_.height = static_cast<uint64_t>(s.image_height);
    info_.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    info_.data_type = kDataTypeUInt16;
    info_.metadata = std::move(metadata);
    return true;
}

bool ImageReaderCR2::readScanline(int row, void* buffer) {
    State& s = *state_;
    if (row < 0 || static_cast<uint64_t>(row) >= info_.height) return false;
    if (!s.is_developed && !s.develop()) return false;
    const uint16_t* source = s.developed.data() +
                             (size_t(s.top) + size_t(row)) * size_t(s.sensor_width) * 3 +
                             size_t(s.left) * 3;
    const size_t samples = size_t(s.image_width) * 3;
    if (info_.data_type == kDataTypeUInt8) {
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(source[i] >> 8);
        return true;
    }
    if (info_.data_type != kDataTypeUInt16) return false;
    std::memcpy(buffer, source, samples * 2);
    return true;
}

}  // namespace quarvel
