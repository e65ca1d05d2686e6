#include "image/exif_block.h"

#include <cmath>
#include <cstring>
#include <string>

namespace quarvel {

namespace {

// Field types of a directory entry.
constexpr int kByte = 1;
constexpr int kAscii = 2;
constexpr int kShort = 3;
constexpr int kLong = 4;
constexpr int kRational = 5;
constexpr int kSByte = 6;
constexpr int kUndefined = 7;
constexpr int kSShort = 8;
constexpr int kSLong = 9;
constexpr int kSRational = 10;
constexpr int kFloat = 11;
constexpr int kDouble = 12;
constexpr int kIfd = 13;

uint64_t elementSize(int type) {
    static const uint64_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type >= 1 && type <= 13 ? sizes[type] : 0;
}

const EXIF_tag_info kExifTable[] = {
    {int32_t(MetaTag::ExposureTime), 0x829A, 5, nullptr},
    {int32_t(MetaTag::FNumber), 0x829D, 5, nullptr},
    {int32_t(MetaTag::ExposureProgram), 0x8822, 3, nullptr},
    {int32_t(MetaTag::SpectralSensitivity), 0x8824, 2, nullptr},
    {int32_t(MetaTag::ISOSpeedRatings), 0x8827, 3, nullptr},
    {int32_t(MetaTag::OECF), 0x8828, 7, nullptr},
    {int32_t(MetaTag::SensitivityType), 0x8830, 3, nullptr},
    {int32_t(MetaTag::StandardOutputSensitivity), 0x8831, 4, nullptr},
    {int32_t(MetaTag::RecommendedExposureIndex), 0x8832, 4, nullptr},
    {int32_t(MetaTag::ISOSpeed), 0x8833, 4, nullptr},
    {int32_t(MetaTag::ISOSpeedLatitudeyyy), 0x8834, 4, nullptr},
    {int32_t(MetaTag::ISOSpeedLatitudezzz), 0x8835, 4, nullptr},
    {int32_t(MetaTag::ExifVersion), 0x9000, 7, nullptr},
    {int32_t(MetaTag::DateTimeOriginal), 0x9003, 2, nullptr},
    {int32_t(MetaTag::DateTimeDigitized), 0x9004, 2, nullptr},
    {int32_t(MetaTag::ComponentsConfiguration), 0x9101, 7, nullptr},
    {int32_t(MetaTag::CompressedBitsPerPixel), 0x9102, 5, nullptr},
    {int32_t(MetaTag::ShutterSpeedValue), 0x9201, 10, nullptr},
    {int32_t(MetaTag::ApertureValue), 0x9202, 5, nullptr},
    {int32_t(MetaTag::BrightnessValue), 0x9203, 10, nullptr},
    {int32_t(MetaTag::ExposureBiasValue), 0x9204, 10, nullptr},
    {int32_t(MetaTag::MaxApertureValue), 0x9205, 5, nullptr},
    {int32_t(MetaTag::SubjectDistance), 0x9206, 5, nullptr},
    {int32_t(MetaTag::MeteringMode), 0x9207, 3, nullptr},
    {int32_t(MetaTag::LightSource), 0x9208, 3, nullptr},
    {int32_t(MetaTag::Flash), 0x9209, 3, nullptr},
    {int32_t(MetaTag::FocalLength), 0x920A, 5, nullptr},
    {int32_t(MetaTag::SubjectArea), 0x9214, 3, nullptr},
    {int32_t(MetaTag::MakerNote), 0x927C, 7, nullptr},
    {int32_t(MetaTag::UserComment), 0x9286, 7, nullptr},
    {int32_t(MetaTag::SubSecTime), 0x9290, 2, nullptr},
    {int32_t(MetaTag::SubSecTimeOriginal), 0x9291, 2, nullptr},
    {int32_t(MetaTag::SubSecTimeDigitized), 0x9292, 2, nullptr},
    {int32_t(MetaTag::FlashpixVersion), 0xA000, 7, nullptr},
    {int32_t(MetaTag::ColorSpace), 0xA001, 3, nullptr},
    {int32_t(MetaTag::PixelXDimension), 0xA002, 3, nullptr},
    {int32_t(MetaTag::PixelYDimension), 0xA003, 3, nullptr},
    {int32_t(MetaTag::RelatedSoundFile), 0xA004, 2, nullptr},
    {int32_t(MetaTag::FlashEnergy), 0xA20B, 5, nullptr},
    {int32_t(MetaTag::SpatialFrequencyResponse), 0xA20C, 7, nullptr},
    {int32_t(MetaTag::FocalPlaneXResolution), 0xA20E, 5, nullptr},
    {int32_t(MetaTag::FocalPlaneYResolution), 0xA20F, 5, nullptr},
    {int32_t(MetaTag::FocalPlaneResolutionUnit), 0xA210, 3, nullptr},
    {int32_t(MetaTag::SubjectLocation), 0xA214, 3, nullptr},
    {int32_t(MetaTag::ExposureIndex), 0xA215, 5, nullptr},
    {int32_t(MetaTag::SensingMethod), 0xA217, 3, nullptr},
    {int32_t(MetaTag::FileSource), 0xA300, 7, nullptr},
    {int32_t(MetaTag::SceneType), 0xA301, 7, nullptr},
    {int32_t(MetaTag::CFAPattern), 0xA302, 7, nullptr},
    {int32_t(MetaTag::CustomRendered), 0xA401, 3, nullptr},
    {int32_t(MetaTag::ExposureMode), 0xA402, 3, nullptr},
    {int32_t(MetaTag::WhiteBalance), 0xA403, 3, nullptr},
    {int32_t(MetaTag::DigitalZoomRatio), 0xA404, 5, nullptr},
    {int32_t(MetaTag::FocalLengthIn35mmFilm), 0xA405, 3, nullptr},
    {int32_t(MetaTag::SceneCaptureType), 0xA406, 3, nullptr},
    {int32_t(MetaTag::GainControl), 0xA407, 3, nullptr},
    {int32_t(MetaTag::Contrast), 0xA408, 3, nullptr},
    {int32_t(MetaTag::Saturation), 0xA409, 3, nullptr},
    {int32_t(MetaTag::Sharpness), 0xA40A, 3, nullptr},
    {int32_t(MetaTag::DeviceSettingDescription), 0xA40B, 7, nullptr},
    {int32_t(MetaTag::SubjectDistanceRange), 0xA40C, 3, nullptr},
    {int32_t(MetaTag::ImageUniqueID), 0xA420, 2, nullptr},
    {int32_t(MetaTag::CameraOwnerName), 0xA430, 2, nullptr},
    {int32_t(MetaTag::BodySerialNumber), 0xA431, 2, nullptr},
    {int32_t(MetaTag::LensSpecification), 0xA432, 5, nullptr},
    {int32_t(MetaTag::LensMake), 0xA433, 2, nullptr},
    {int32_t(MetaTag::LensModel), 0xA434, 2, nullptr},
    {int32_t(MetaTag::LensSerialNumber), 0xA435, 2, nullptr},
    {-1, 0, 0, nullptr},
};

const EXIF_tag_info kGpsTable[] = {
    {int32_t(MetaTag::GPSVersionID), 0x0000, 1, nullptr},
    {int32_t(MetaTag::GPSLatitudeRef), 0x0001, 2, nullptr},
    {int32_t(MetaTag::GPSLatitude), 0x0002, 5, nullptr},
    {int32_t(MetaTag::GPSLongitudeRef), 0x0003, 2, nullptr},
    {int32_t(MetaTag::GPSLongitude), 0x0004, 5, nullptr},
    {int32_t(MetaTag::GPSAltitudeRef), 0x0005, 1, nullptr},
    {int32_t(MetaTag::GPSAltitude), 0x0006, 5, nullptr},
    {int32_t(MetaTag::GPSTimeStamp), 0x0007, 5, nullptr},
    {int32_t(MetaTag::GPSSatellites), 0x0008, 2, nullptr},
    {int32_t(MetaTag::GPSStatus), 0x0009, 2, nullptr},
    {int32_t(MetaTag::GPSMeasureMode), 0x000A, 2, nullptr},
    {int32_t(MetaTag::GPSDOP), 0x000B, 5, nullptr},
    {int32_t(MetaTag::GPSSpeedRef), 0x000C, 2, nullptr},
    {int32_t(MetaTag::GPSSpeed), 0x000D, 5, nullptr},
    {int32_t(MetaTag::GPSTrackRef), 0x000E, 2, nullptr},
    {int32_t(MetaTag::GPSTrack), 0x000F, 5, nullptr},
    {int32_t(MetaTag::GPSImgDirectionRef), 0x0010, 2, nullptr},
    {int32_t(MetaTag::GPSImgDirection), 0x0011, 5, nullptr},
    {int32_t(MetaTag::GPSMapDatum), 0x0012, 2, nullptr},
    {int32_t(MetaTag::GPSDestLatitudeRef), 0x0013, 2, nullptr},
    {int32_t(MetaTag::GPSDestLatitude), 0x0014, 5, nullptr},
    {int32_t(MetaTag::GPSDestLongitudeRef), 0x0015, 2, nullptr},
    {int32_t(MetaTag::GPSDestLongitude), 0x0016, 5, nullptr},
    {int32_t(MetaTag::GPSDestBearingRef), 0x0017, 2, nullptr},
    {int32_t(MetaTag::GPSDestBearing), 0x0018, 5, nullptr},
    {int32_t(MetaTag::GPSDestDistanceRef), 0x0019, 2, nullptr},
    {int32_t(MetaTag::GPSDestDistance), 0x001A, 5, nullptr},
    {int32_t(MetaTag::GPSProcessingMethod), 0x001B, 7, nullptr},
    {int32_t(MetaTag::GPSAreaInformation), 0x001C, 7, nullptr},
    {int32_t(MetaTag::GPSDateStamp), 0x001D, 2, nullptr},
    {int32_t(MetaTag::GPSDifferential), 0x001E, 3, nullptr},
    {int32_t(MetaTag::GPSHPositioningError), 0x001F, 5, nullptr},
    {int32_t(MetaTag::GPSPitch), 0xD000, 10, nullptr},
    {int32_t(MetaTag::GPSRoll), 0xD001, 10, nullptr},
    {-1, 0, 0, nullptr},
};

const EXIF_tag_info kIfd0Table[] = {
    {int32_t(MetaTag::ImageDescription), 0x010E, 2, nullptr},
    {int32_t(MetaTag::Make), 0x010F, 2, nullptr},
    {int32_t(MetaTag::Model), 0x0110, 2, nullptr},
    {int32_t(MetaTag::Orientation), 0x0112, 3, nullptr},
    {int32_t(MetaTag::XResolution), 0x011A, 5, nullptr},
    {int32_t(MetaTag::YResolution), 0x011B, 5, nullptr},
    {int32_t(MetaTag::ResolutionUnit), 0x0128, 3, nullptr},
    {int32_t(MetaTag::Software), 0x0131, 2, nullptr},
    {int32_t(MetaTag::DateTime), 0x0132, 2, nullptr},
    {int32_t(MetaTag::Artist), 0x013B, 2, nullptr},
    {int32_t(MetaTag::Copyright), 0x8298, 2, nullptr},
    {int32_t(MetaTag::ModelPixelScaleTag), 0x830E, 12, nullptr},
    {int32_t(MetaTag::ModelTransformationTag), 0x85D8, 12, nullptr},
    {int32_t(MetaTag::ModelTiepointTag), 0x8482, 12, nullptr},
    {int32_t(MetaTag::GeoKeyDirectoryTag), 0x87AF, 3, nullptr},
    {int32_t(MetaTag::GeoDoubleParamsTag), 0x87B0, 12, nullptr},
    {int32_t(MetaTag::GeoAsciiParamsTag), 0x87B1, 2, nullptr},
    {int32_t(MetaTag::ExifIFDPointer), 0x8769, 4, kExifTable},
    {int32_t(MetaTag::GPSInfoIFDPointer), 0x8825, 4, kGpsTable},
    {-1, 0, 0, nullptr},
};

const EXIF_tag_info kMpfTable[] = {
    {int32_t(MetaTag::MPFVersion), 0xB000, 7, nullptr},
    {int32_t(MetaTag::NumberOfImages), 0xB001, 4, nullptr},
    {int32_t(MetaTag::MPEntry), 0xB002, 7, nullptr},
    {int32_t(MetaTag::MPIndividualNum), 0xB101, 4, nullptr},
    {int32_t(MetaTag::ConvergenceAngle), 0xB205, 10, nullptr},
    {int32_t(MetaTag::BaselineLength), 0xB206, 5, nullptr},
    {int32_t(MetaTag::VerticalDivergence), 0xB207, 10, nullptr},
    {int32_t(MetaTag::AxisDistanceX), 0xB208, 10, nullptr},
    {int32_t(MetaTag::AxisDistanceY), 0xB209, 10, nullptr},
    {int32_t(MetaTag::AxisDistanceZ), 0xB20A, 10, nullptr},
    {int32_t(MetaTag::YawAngle), 0xB20B, 10, nullptr},
    {int32_t(MetaTag::PitchAngle), 0xB20C, 10, nullptr},
    {int32_t(MetaTag::RollAngle), 0xB20D, 10, nullptr},
    {-1, 0, 0, nullptr},
};

// Reads the block through offsets checked against its size; bytes outside read as 0.
class BlockReader {
public:
    BlockReader(const unsigned char* header, const unsigned char* end, ExifByteOrder order)
        : header_(header),
          size_(end > header ? static_cast<uint64_t>(end - header) : 0),
          big_(order == ExifByteOrder::BigEndian) {}

    bool inside(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    uint32_t u16(uint64_t offset, bool* ok = nullptr) const { return number(offset, 2, ok); }
    uint32_t u32(uint64_t offset, bool* ok = nullptr) const { return number(offset, 4, ok); }
    const unsigned char* at(uint64_t offset) const { return header_ + offset; }
    bool bigEndian() const { return big_; }
    uint64_t size() const { return size_; }

private:
    uint32_t number(uint64_t offset, int length, bool* ok) const {
        const bool present = inside(offset, static_cast<uint64_t>(length));
        if (ok) *ok = present;
        if (!present) return 0;
        uint32_t value = 0;
        for (int i = 0; i < length; ++i) {
            const uint32_t byte = header_[offset + static_cast<uint64_t>(i)];
            value |= big_ ? byte << (8 * (length - 1 - i)) : byte << (8 * i);
        }
        return value;
    }

    const unsigned char* header_;
    uint64_t size_;
    bool big_;
};

// The elements of a value in host order, whatever the block's byte order.
std::vector<unsigned char> hostOrderBytes(const unsigned char* p,
                                          uint64_t byte_size,
                                          int type,
                                          bool big_endian) {
    std::vector<unsigned char> bytes(p, p + byte_size);
    if (!big_endian) return bytes;
    uint64_t unit = 1;
    if (type == kShort || type == kSShort) unit = 2;
    if (type == kLong || type == kSLong || type == kFloat || type == kRational ||
        type == kSRational || type == kIfd) {
        unit = 4;
    }
    if (type == kDouble) unit = 8;
    for (uint64_t i = 0; i + unit <= byte_size; i += unit) {
        for (uint64_t a = i, b = i + unit - 1; a < b; ++a, --b) std::swap(bytes[a], bytes[b]);
    }
    return bytes;
}

template <class E>
std::vector<E> elements(const std::vector<unsigned char>& bytes) {
    std::vector<E> values(bytes.size() / sizeof(E));
    if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(E));
    return values;
}

// Rationals become quotients; a zero denominator under a non-zero numerator drops the value.
template <class E>
bool rationals(const std::vector<unsigned char>& bytes, std::vector<double>& out) {
    const std::vector<E> parts = elements<E>(bytes);
    out.clear();
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const E numerator = parts[i];
        const E denominator = parts[i + 1];
        if (numerator == 0) {
            out.push_back(0.0);
        } else if (denominator == 0) {
            return false;
        } else {
            out.push_back(static_cast<double>(numerator) / static_cast<double>(denominator));
        }
    }
    return true;
}

bool decodeValue(const std::vector<unsigned char>& bytes, int type, Variant& value) {
    switch (type) {
        case kByte:
        case kUndefined:
            value = Variant(bytes.data(), bytes.size());
            return true;
        case kSByte:
            value = Variant(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return true;
        case kAscii: {
            std::string text(bytes.begin(), bytes.end());
            for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
            if (!text.empty() && text.back() == '\0') text.pop_back();
            value = Variant(text);
            return true;
        }
        case kShort:
            value = Variant(elements<unsigned short>(bytes));
            return true;
        case kSShort:
            value = Variant(elements<short>(bytes));
            return true;
        case kLong:
            value = Variant(elements<unsigned int>(bytes));
            return true;
        case kSLong:
            value = Variant(elements<int>(bytes));
            return true;
        case kFloat:
            value = Variant(elements<float>(bytes));
            return true;
        case kDouble:
            value = Variant(elements<double>(bytes));
            return true;
        case kRational:
        case kSRational: {
            std::vector<double> quotients;
            const bool ok = type == kRational ? rationals<uint32_t>(bytes, quotients)
                                              : rationals<int32_t>(bytes, quotients);
            if (!ok) return false;
            value = Variant(quotients);
            return true;
        }
        default:
            return false;
    }
}

const EXIF_tag_info* findRow(const EXIF_tag_info* table, uint32_t tag) {
    for (const EXIF_tag_info* row = table; row->metaTag != -1; ++row) {
        if (static_cast<uint32_t>(row->tag) == tag) return row;
    }
    return nullptr;
}

bool validSignature(const unsigned char* p, ExifByteOrder& order) {
    if (p[0] == 0x49 && p[1] == 0x49 && p[2] == 0x2A && p[3] == 0x00) {
        order = ExifByteOrder::LittleEndian;
        return true;
    }
    if (p[0] == 0x4D && p[1] == 0x4D && p[2] == 0x00 && p[3] == 0x2A) {
        order = ExifByteOrder::BigEndian;
        return true;
    }
    return false;
}

}  // namespace

const EXIF_tag_info* exifIfd0Table() {
    return kIfd0Table;
}
const EXIF_tag_info* exifSubTable() {
    return kExifTable;
}
const EXIF_tag_info* gpsTable() {
    return kGpsTable;
}
const EXIF_tag_info* mpfTable() {
    return kMpfTable;
}

void readExifIfd(const unsigned char* header,
                 const unsigned char* end,
                 uint32_t offset,
                 ExifByteOrder order,
                 const EXIF_tag_info* table,
                 MetadataMap& tags) {
    const BlockReader block(header, end, order);
    const uint64_t start = offset;
    const uint32_t count = block.u16(start);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = start + 2 + 12 * static_cast<uint64_t>(i);
        // Past the end every field would read as 0 with an invalid type: nothing more to find.
        if (entry >= block.size()) break;
        bool type_ok = false;
        const uint32_t tag = block.u16(entry);
        int type = static_cast<int>(block.u16(entry + 2, &type_ok));
        bool count_ok = false;
        const uint64_t elements_count = block.u32(entry + 4, &count_ok);
        bool field_ok = false;
        const uint32_t field = block.u32(entry + 8, &field_ok);
        if (!type_ok || !count_ok || !field_ok) type = 0;

        const EXIF_tag_info* row = findRow(table, tag);
        if (row == nullptr) continue;
        if (row->subTable != nullptr) {
            // The tables reached through pointer rows hold no pointer rows themselves, so this
            // recursion is one level deep whatever the block says.
            if (field_ok) readExifIfd(header, end, field, order, row->subTable, tags);
            continue;
        }
        const uint64_t unit = elementSize(type);
        const uint64_t byte_size = elements_count * unit;  // at most 2^32 * 8: no wrap
        if (unit == 0 || byte_size == 0 || type == kIfd) continue;
        const uint64_t value_offset = byte_size > 4 ? field : entry + 8;
        if (!block.inside(value_offset, byte_size)) continue;
        const std::vector<unsigned char> bytes =
            hostOrderBytes(block.at(value_offset), byte_size, type, block.bigEndian());
        Variant value;
        if (!decodeValue(bytes, type, value)) continue;
        tags[static_cast<MetaTag>(row->metaTag)] = value;
    }
}

bool readExifTiff(const unsigned char* data, uint64_t size, MetadataMap& tags) {
    ExifByteOrder order = ExifByteOrder::LittleEndian;
    if (size < 4 || !validSignature(data, order)) return false;
    if (size < 8) return true;
    const BlockReader block(data, data + size, order);
    const uint32_t ifd0 = block.u32(4);
    if (ifd0 == 0) return true;
    readExifIfd(data, data + size, ifd0, order, kIfd0Table, tags);
    return true;
}

bool readExifBlock(const unsigned char* data, uint64_t size, MetadataMap& tags) {
    static const unsigned char prefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < 6 || std::memcmp(data, prefix, 6) != 0) return false;
    return readExifTiff(data + 6, size - 6, tags);
}

bool readMpfBlock(const unsigned char* data, uint64_t size, MetadataMap& tags) {
    static const unsigned char prefix[4] = {'M', 'P', 'F', 0};
    if (size < 4 || std::memcmp(data, prefix, 4) != 0) return false;
    if (size < 8) return false;
    const unsigned char* header = data + 4;
    ExifByteOrder order = ExifByteOrder::LittleEndian;
    if (!validSignature(header, order)) return false;
    if (size < 12) return true;
    const unsigned char* end = data + size;
    const BlockReader block(header, end, order);
    uint32_t offset = block.u32(4);
    // A chain that leads back to a directory already read ends there; the visited list is
    // bounded because each directory needs at least its 2-byte count inside the block.
    std::vector<uint32_t> visited;
    while (offset != 0) {
        for (uint32_t seen : visited) {
            if (seen == offset) return true;
        }
        if (!block.inside(offset, 2)) return true;
        visited.push_back(offset);
        readExifIfd(header, end, offset, order, kMpfTable, tags);
        const uint64_t next = offset + 2 + 12 * static_cast<uint64_t>(block.u16(offset));
        bool ok = false;
        offset = block.u32(next, &ok);
        if (!ok) return true;
    }
    return true;
}

namespace {

// A growable little-endian byte stream with patching of earlier positions.
class ExifWriter {
public:
    uint64_t position() const { return bytes.size(); }
    void put(const void* p, size_t n) {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void u16(uint32_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v),
                                    static_cast<unsigned char>(v >> 8)};
        put(b, 2);
    }
    void u32(uint32_t v) {
        unsigned char b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        put(b, 4);
    }
    void patch32(uint64_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<uint64_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    }

    std::vector<unsigned char> bytes;
};

// The element type code a value is converted to before writing, by field type.
unsigned variantCodeFor(int type) {
    switch (type) {
        case kByte:
        case kUndefined:
            return Variant::kUChar;
        case kAscii:
            return Variant::kString;
        case kShort:
            return Variant::kUShort;
        case kLong:
        case kIfd:
            return Variant::kUInt;
        case kSByte:
            return Variant::kChar;
        case kSShort:
            return Variant::kShort;
        case kSLong:
            return Variant::kInt;
        case kFloat:
            return Variant::kFloat;
        default:
            return Variant::kDouble;  // rationals and doubles
    }
}

// Numerator and denominator of an unsigned rational. Values beyond the range clamp to it and
// NaN gives 0, so no denominator is ever 0.
void encodeRational(double v, uint32_t& numerator, uint32_t& denominator) {
    constexpr double m = 4294967295.0;
    numerator = 0;
    denominator = 1;
    if (!(v > 0)) return;
    if (v >= m) {
        numerator = 4294967295u;
        return;
    }
    if (v == std::floor(v)) {
        numerator = static_cast<uint32_t>(v);
        return;
    }
    if (v < 1) {
        numerator = static_cast<uint32_t>(v * m);
        denominator = 4294967295u;
        return;
    }
    numerator = 4294967295u;
    denominator = static_cast<uint32_t>(m / v);
}

void encodeSignedRational(double v, int32_t& numerator, int32_t& denominator) {
    constexpr double m = 2147483647.0;
    numerator = 0;
    denominator = 1;
    if (v != v) return;
    if (v >= m) {
        numerator = 2147483647;
        return;
    }
    if (v <= -m) {
        numerator = -2147483647;
        return;
    }
    if (v == std::trunc(v)) {
        numerator = static_cast<int32_t>(v);
        return;
    }
    if (v > -1 && v < 0) {
        numerator = -static_cast<int32_t>(-v * m);
        denominator = 2147483647;
    } else if (v <= -1) {
        numerator = -2147483647;
        denominator = static_cast<int32_t>(m / -v);
    } else if (v < 1) {
        numerator = static_cast<int32_t>(v * m);
        denominator = 2147483647;
    } else {
        numerator = 2147483647;
        denominator = static_cast<int32_t>(m / v);
    }
}

// The bytes of one entry's value (little-endian) and its count, or false when there is none.
bool encodeValue(const Variant& original,
                 int type,
                 std::vector<unsigned char>& bytes,
                 uint32_t& count) {
    if (original.count() == 0) return false;
    Variant value = original;
    if (!value.convert(variantCodeFor(type)) || value.count() == 0) return false;
    const unsigned char* p = static_cast<const unsigned char*>(value.data());
    bytes.clear();
    if (type == kAscii) {
        // The text up to its first zero byte, then one terminating zero byte.
        const std::string text = value.toString();
        bytes.assign(text.begin(), text.end());
        bytes.push_back(0);
        count = static_cast<uint32_t>(bytes.size());
        return true;
    }
    const uint64_t n = value.count();
    if (n > 0xFFFFFFFFu) return false;
    count = static_cast<uint32_t>(n);
    if (type == kRational || type == kSRational) {
        const double* values = static_cast<const double*>(value.data());
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t parts[2];
            if (type == kRational) {
                encodeRational(values[i], parts[0], parts[1]);
            } else {
                int32_t sparts[2];
                encodeSignedRational(values[i], sparts[0], sparts[1]);
                parts[0] = static_cast<uint32_t>(sparts[0]);
                parts[1] = static_cast<uint32_t>(sparts[1]);
            }
            for (uint32_t part : parts) {
                for (int b = 0; b < 4; ++b)
                    bytes.push_back(static_cast<unsigned char>(part >> (8 * b)));
            }
        }
        return true;
    }
    // The host is little-endian, as the written block is.
    bytes.assign(p, p + n * elementSize(type));
    return true;
}

struct PendingEntry {
    const EXIF_tag_info* row;
    std::vector<unsigned char> bytes;
    uint32_t count;
};

// The rows of a table that would be written for the map, with their encoded values.
std::vector<PendingEntry> entriesFor(const EXIF_tag_info* table, const MetadataMap& tags);

bool hasEntries(const EXIF_tag_info* table, const MetadataMap& tags) {
    return !entriesFor(table, tags).empty();
}

std::vector<PendingEntry> entriesFor(const EXIF_tag_info* table, const MetadataMap& tags) {
    std::vector<PendingEntry> entries;
    for (const EXIF_tag_info* row = table; row->metaTag != -1; ++row) {
        if (row->subTable != nullptr) {
            // A pointer row is written only when its sub-directory has something to hold, so
            // no offset ever points at a directory that is not there.
            if (hasEntries(row->subTable, tags)) entries.push_back({row, {0, 0, 0, 0}, 1});
            continue;
        }
        const auto it = tags.find(static_cast<MetaTag>(row->metaTag));
        if (it == tags.end()) continue;
        PendingEntry entry{row, {}, 0};
        if (encodeValue(it->second, row->type, entry.bytes, entry.count)) entries.push_back(entry);
    }
    return entries;
}

void writeExifIfd(ExifWriter& stream,
                  uint64_t base,
                  const EXIF_tag_info* table,
                  const MetadataMap& tags) {
    const std::vector<PendingEntry> entries = entriesFor(table, tags);
    if (entries.empty()) return;
    stream.u16(static_cast<uint32_t>(entries.size()));
    std::vector<std::pair<uint64_t, const PendingEntry*>> held_back;
    std::vector<std::pair<uint64_t, const EXIF_tag_info*>> pointers;
    for (const PendingEntry& entry : entries) {
        const uint64_t p = stream.position();
        stream.u16(static_cast<uint32_t>(entry.row->tag));
        stream.u16(static_cast<uint32_t>(entry.row->type));
        stream.u32(entry.count);
        if (entry.row->subTable != nullptr) {
            pointers.emplace_back(p, entry.row->subTable);
            stream.u32(0);
        } else if (entry.bytes.size() > 4) {
            held_back.emplace_back(p, &entry);
            stream.u32(0);
        } else {
            unsigned char field[4] = {0, 0, 0, 0};
            std::memcpy(field, entry.bytes.data(), entry.bytes.size());
            stream.put(field, 4);
        }
    }
    stream.u32(0);  // no next directory
    for (const auto& [p, entry] : held_back) {
        const uint64_t d = stream.position();
        stream.put(entry->bytes.data(), entry->bytes.size());
        stream.patch32(p + 8, static_cast<uint32_t>(d - base));
    }
    for (const auto& [p, sub_table] : pointers) {
        const uint64_t q = stream.position();
        writeExifIfd(stream, base, sub_table, tags);
        stream.patch32(p + 8, static_cast<uint32_t>(q - base));
    }
}

}  // namespace

bool writeExifBlock(std::vector<unsigned char>& bytes, const MetadataMap& tags) {
    if (tags.empty() || !hasEntries(kIfd0Table, tags)) {
        bytes.clear();
        return true;
    }
    ExifWriter stream;
    stream.put("Exif\0\0", 6);
    const unsigned char header[8] = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    stream.put(header, 8);
    writeExifIfd(stream, 6, kIfd0Table, tags);
    if (stream.bytes.size() > kMaxExifBlockSize) return false;
    bytes.swap(stream.bytes);
    return true;
}

}  // namespace quarvel
