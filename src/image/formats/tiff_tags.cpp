#include "image/formats/tiff_tags.h"

#include <cstring>
#include <string>
#include <vector>

namespace quarvel {

namespace {

constexpr int32_t kByte = TIFF_BYTE;
constexpr int32_t kAscii = TIFF_ASCII;
constexpr int32_t kShort = TIFF_SHORT;
constexpr int32_t kLong = TIFF_LONG;
constexpr int32_t kRational = TIFF_RATIONAL;
constexpr int32_t kUndefined = TIFF_UNDEFINED;
constexpr int32_t kSRational = TIFF_SRATIONAL;
constexpr int32_t kDouble = TIFF_DOUBLE;

constexpr TIFF_tag_info kBaseTags[] = {
    {6, 269, kAscii},     {7, 270, kAscii},       {8, 271, kAscii},     {9, 272, kAscii},
    {10, 274, kShort},    {11, 282, kRational},   {12, 283, kRational}, {13, 285, kAscii},
    {14, 296, kShort},    {15, 297, kShort},      {16, 305, kAscii},    {17, 306, kAscii},
    {18, 315, kAscii},    {20, 316, kAscii},      {23, 340, kDouble},   {24, 341, kDouble},
    {25, 700, kByte},     {19, 33432, kAscii},    {26, 33550, kDouble}, {27, 34264, kDouble},
    {28, 33922, kDouble}, {29, 34735, kShort},    {30, 34736, kDouble}, {31, 34737, kAscii},
    {32, 42113, kAscii},  {33, 50714, kRational},
};

constexpr TIFF_tag_info kExifTags[] = {
    {36, 33434, kRational},  {37, 33437, kRational},  {38, 34850, kShort},
    {39, 34852, kAscii},     {40, 34855, kShort},     {41, 34856, 0},
    {42, 34864, kShort},     {43, 34865, kLong},      {44, 34866, kLong},
    {45, 34867, kLong},      {46, 34868, kLong},      {47, 34869, kLong},
    {48, 36864, 0},          {49, 36867, kAscii},     {50, 36868, kAscii},
    {51, 37121, kUndefined}, {52, 37122, kRational},  {53, 37377, kSRational},
    {54, 37378, kRational},  {55, 37379, kSRational}, {56, 37380, kSRational},
    {57, 37381, kRational},  {58, 37382, kRational},  {59, 37383, kShort},
    {60, 37384, kShort},     {61, 37385, kShort},     {62, 37386, kRational},
    {63, 37396, 0},          {64, 37500, 0},          {65, 37510, 0},
    {66, 37520, kAscii},     {67, 37521, kAscii},     {68, 37522, kAscii},
    {69, 40960, 0},          {70, 40961, kShort},     {71, 40962, kLong},
    {72, 40963, kLong},      {73, 40964, 0},          {74, 41483, kRational},
    {75, 41484, 0},          {76, 41486, kRational},  {77, 41487, kRational},
    {78, 41488, kShort},     {79, 41492, kShort},     {80, 41493, kRational},
    {81, 41495, kShort},     {82, 41728, 0},          {83, 41729, 0},
    {84, 41730, 0},          {85, 41985, kShort},     {86, 41986, kShort},
    {87, 41987, kShort},     {88, 41988, kRational},  {89, 41989, kShort},
    {90, 41990, kShort},     {91, 41991, kRational},  {92, 41992, kShort},
    {93, 41993, kShort},     {94, 41994, kShort},     {95, 41995, 0},
    {96, 41996, kShort},     {97, 42016, kAscii},     {98, 42032, kAscii},
    {99, 42033, kAscii},     {100, 42034, kRational}, {101, 42035, kAscii},
    {102, 42036, kAscii},    {103, 42037, kAscii},
};

constexpr TIFF_tag_info kGpsTags[] = {
    {104, 0, kByte},          {105, 1, kAscii},         {106, 2, kRational},  {107, 3, kAscii},
    {108, 4, kRational},      {109, 5, kByte},          {110, 6, kRational},  {111, 7, kRational},
    {112, 8, kAscii},         {113, 9, kAscii},         {114, 10, kAscii},    {115, 11, kRational},
    {116, 12, kAscii},        {117, 13, kRational},     {118, 14, kAscii},    {119, 15, kRational},
    {120, 16, kAscii},        {121, 17, kRational},     {122, 18, kAscii},    {123, 19, kAscii},
    {124, 20, kRational},     {125, 21, kAscii},        {126, 22, kRational}, {127, 23, kAscii},
    {128, 24, kRational},     {129, 25, kAscii},        {130, 26, kRational}, {131, 27, kUndefined},
    {132, 28, kUndefined},    {133, 29, kAscii},        {134, 30, kShort},    {135, 31, kRational},
    {136, 53248, kSRational}, {137, 53249, kSRational},
};

char kGeoPixelScale[] = "GeoPixelScale";
char kIntergraphMatrix[] = "Intergraph TransformationMatrix";
char kGeoTransformation[] = "GeoTransformationMatrix";
char kGeoTiePoints[] = "GeoTiePoints";
char kGeoKeyDirectory[] = "GeoKeyDirectory";
char kGeoDoubleParams[] = "GeoDoubleParams";
char kGeoAsciiParams[] = "GeoASCIIParams";
char kGdalNoData[] = "GDAL_NODATA";

const TIFFFieldInfo kGeoFieldInfo[] = {
    {33550, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoPixelScale},
    {33920, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kIntergraphMatrix},
    {34264, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoTransformation},
    {33922, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoTiePoints},
    {34735, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, kGeoKeyDirectory},
    {34736, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoDoubleParams},
    {34737, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kGeoAsciiParams},
    {42113, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kGdalNoData},
};

// The GPS pitch and roll tags are not among libtiff's own GPS fields.
char kGpsPitch[] = "GPSPitch";
char kGpsRoll[] = "GPSRoll";
const TIFFFieldInfo kGpsExtraFieldInfo[] = {
    {53248, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, kGpsPitch},
    {53249, 1, 1, TIFF_SRATIONAL, FIELD_CUSTOM, 1, 0, kGpsRoll},
};

// The array form of the field's values in the metadata map, by TIFF type; 0 for no form.
unsigned variantArrayCode(TIFFDataType type, int setget_size) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            return Variant::kUCharArray;
        case TIFF_SHORT:
            return Variant::kUShortArray;
        case TIFF_LONG:
        case TIFF_IFD:
            return Variant::kUIntArray;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
            return setget_size == 8 ? Variant::kDoubleArray : Variant::kFloatArray;
        case TIFF_SBYTE:
            return Variant::kCharArray;
        case TIFF_SSHORT:
            return Variant::kShortArray;
        case TIFF_SLONG:
            return Variant::kIntArray;
        case TIFF_DOUBLE:
            return Variant::kDoubleArray;
        case TIFF_LONG8:
        case TIFF_IFD8:
            return Variant::kULongLongArray;
        case TIFF_SLONG8:
            return Variant::kLongLongArray;
        default:
            return 0;
    }
}

// Values of a field as libtiff hands them out (in its storage type) as a Variant.
Variant valuesToVariant(TIFFDataType type, int setget_size, const void* data, uint64_t count) {
    const unsigned code = variantArrayCode(type, setget_size);
    if (code == 0 || data == nullptr || count == 0) return Variant();
    Variant value;
    value.allocate(code, count);
    std::memcpy(value.data(), data, static_cast<size_t>(count * Variant::elementSize(code)));
    // Rationals are kept as floats whatever precision libtiff stores them in.
    if (code == Variant::kDoubleArray && type != TIFF_DOUBLE) value.convert(Variant::kFloatArray);
    return value;
}

bool hasAnyCode(const TIFF_tag_info* rows, int count, const MetadataMap& metadata) {
    for (int i = 0; i < count; ++i) {
        if (metadata.count(static_cast<MetaTag>(rows[i].meta_tag)) != 0) return true;
    }
    return false;
}

bool returnToDirectory(TIFF* tiff, tdir_t directory) {
    if (static_cast<uint16_t>(TIFFCurrentDirectory(tiff)) == static_cast<uint16_t>(directory)) {
        return true;
    }
    return TIFFSetDirectory(tiff, directory) == 1;
}

}  // namespace

const TIFF_tag_info* tiffBaseTags() {
    return kBaseTags;
}
int tiffBaseTagCount() {
    return static_cast<int>(sizeof kBaseTags / sizeof kBaseTags[0]);
}
const TIFF_tag_info* tiffExifTags() {
    return kExifTags;
}
int tiffExifTagCount() {
    return static_cast<int>(sizeof kExifTags / sizeof kExifTags[0]);
}
const TIFF_tag_info* tiffGpsTags() {
    return kGpsTags;
}
int tiffGpsTagCount() {
    return static_cast<int>(sizeof kGpsTags / sizeof kGpsTags[0]);
}
const TIFFFieldInfo* tiffGeoFieldInfo() {
    return kGeoFieldInfo;
}
uint32_t tiffGeoFieldInfoCount() {
    return static_cast<uint32_t>(sizeof kGeoFieldInfo / sizeof kGeoFieldInfo[0]);
}

Variant readTiffField(TIFF* tiff, uint32_t tag) {
    const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
    if (field == nullptr) return Variant();
    const TIFFDataType type = TIFFFieldDataType(field);
    const int setget = TIFFFieldSetGetSize(field);
    if (tag == TIFFTAG_PAGENUMBER) {
        uint16_t page[2] = {0, 0};
        if (TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page[0], &page[1]) != 1) return Variant();
        return Variant(page, 2);
    }
    if (tag == TIFFTAG_SMINSAMPLEVALUE || tag == TIFFTAG_SMAXSAMPLEVALUE) {
        // Defined for any sample type; libtiff hands out one double for all samples.
        double value = 0.0;
        if (TIFFGetField(tiff, tag, &value) != 1) return Variant();
        return Variant(&value, 1);
    }
    auto text = [](const char* data, size_t limit) {
        std::string value(data, strnlen(data, limit));
        for (char& c : value) c = static_cast<char>(c & 0x7F);
        return value.empty() ? Variant() : Variant(value);
    };
    const int read_count = TIFFFieldReadCount(field);
    if (TIFFFieldPassCount(field)) {
        void* data = nullptr;
        uint64_t n = 0;
        if (read_count == TIFF_VARIABLE2) {
            uint32_t n32 = 0;
            if (TIFFGetField(tiff, tag, &n32, &data) != 1) return Variant();
            n = n32;
        } else {
            uint16_t n16 = 0;
            if (TIFFGetField(tiff, tag, &n16, &data) != 1) return Variant();
            n = n16;
        }
        if (n == 0 || data == nullptr) return Variant();
        if (type == TIFF_ASCII) return text(static_cast<const char*>(data), static_cast<size_t>(n));
        return valuesToVariant(type, setget, data, n);
    }
    if (type == TIFF_ASCII) {
        const char* data = nullptr;
        if (TIFFGetField(tiff, tag, &data) != 1 || data == nullptr) return Variant();
        return text(data, std::string::npos);
    }
    if (read_count > 1) {
        void* data = nullptr;
        if (TIFFGetField(tiff, tag, &data) != 1) return Variant();
        return valuesToVariant(type, setget, data, static_cast<uint64_t>(read_count));
    }
    if (read_count == 1) {
        alignas(8) unsigned char single[8] = {};
        if (TIFFGetField(tiff, tag, single) != 1) return Variant();
        return valuesToVariant(type, setget, single, 1);
    }
    return Variant();
}

void readTiffTagRows(TIFF* tiff, const TIFF_tag_info* rows, int count, MetadataMap& metadata) {
    for (int i = 0; i < count; ++i) {
        const TIFF_tag_info& row = rows[i];
        const TIFFField* field = TIFFFindField(tiff, static_cast<uint32_t>(row.tag), TIFF_ANY);
        if (field == nullptr) continue;
        const bool any_type =
            row.tag == TIFFTAG_SMINSAMPLEVALUE || row.tag == TIFFTAG_SMAXSAMPLEVALUE;
        if (!any_type && static_cast<int32_t>(TIFFFieldDataType(field)) != row.type) continue;
        Variant value = readTiffField(tiff, static_cast<uint32_t>(row.tag));
        if (value.isValid()) metadata[static_cast<MetaTag>(row.meta_tag)] = value;
    }
}

bool readTiffTags(TIFF* tiff, MetadataMap& metadata, int flags) {
    if (tiff == nullptr) return false;
    const tdir_t directory = TIFFCurrentDirectory(tiff);
    if (flags & kTiffBaseTags) readTiffTagRows(tiff, kBaseTags, tiffBaseTagCount(), metadata);
    uint64_t offset = 0;
    if ((flags & kTiffExifTags) && TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) == 1 &&
        offset != 0) {
        if (TIFFReadEXIFDirectory(tiff, offset)) {
            readTiffTagRows(tiff, kExifTags, tiffExifTagCount(), metadata);
        }
        if (TIFFSetDirectory(tiff, directory) != 1) return false;
    }
    offset = 0;
    if ((flags & kTiffGpsTags) && TIFFGetField(tiff, TIFFTAG_GPSIFD, &offset) == 1 && offset != 0) {
        if (TIFFReadGPSDirectory(tiff, offset)) {
            readTiffTagRows(tiff, kGpsTags, tiffGpsTagCount(), metadata);
        }
        if (TIFFSetDirectory(tiff, directory) != 1) return false;
    }
    return returnToDirectory(tiff, directory);
}

void writeTiffTagRows(TIFF* tiff,
                      const TIFF_tag_info* rows,
                      int count,
                      const MetadataMap& metadata) {
    for (int i = 0; i < count; ++i) {
        const TIFF_tag_info& row = rows[i];
        const auto found = metadata.find(static_cast<MetaTag>(row.meta_tag));
        if (found == metadata.end()) continue;
        const TIFFField* field = TIFFFindField(tiff, static_cast<uint32_t>(row.tag), TIFF_ANY);
        if (field == nullptr) continue;
        const TIFFDataType type = TIFFFieldDataType(field);
        const auto tag = static_cast<uint32_t>(row.tag);
        Variant value = found->second;
        if (type == TIFF_ASCII) {
            const std::string text = value.toString();
            if (text.empty()) continue;
            TIFFSetField(tiff, tag, text.c_str());
            continue;
        }
        const unsigned code = variantArrayCode(type, TIFFFieldSetGetSize(field));
        if (code == 0 || !value.convert(code) || value.count() == 0) continue;
        const uint64_t n = value.count();
        const void* data = value.data();
        const int write_count = TIFFFieldWriteCount(field);
        if (row.tag == TIFFTAG_PAGENUMBER) {
            if (n == 2) {
                const auto* page = static_cast<const uint16_t*>(data);
                TIFFSetField(tiff, tag, page[0], page[1]);
            }
            continue;
        }
        if (TIFFFieldPassCount(field)) {
            if (write_count == TIFF_VARIABLE2) {
                if (n > UINT32_MAX) continue;
                TIFFSetField(tiff, tag, static_cast<uint32_t>(n), data);
            } else {
                if (n > UINT16_MAX) continue;
                TIFFSetField(tiff, tag, static_cast<int>(n), data);
            }
            continue;
        }
        if (static_cast<int64_t>(n) != write_count) continue;
        if (write_count != 1) {
            TIFFSetField(tiff, tag, data);
            continue;
        }
        switch (code) {
            case Variant::kUCharArray:
                TIFFSetField(tiff, tag, static_cast<int>(*static_cast<const uint8_t*>(data)));
                break;
            case Variant::kCharArray:
                TIFFSetField(tiff, tag, static_cast<int>(*static_cast<const int8_t*>(data)));
                break;
            case Variant::kUShortArray:
                TIFFSetField(tiff, tag, static_cast<int>(*static_cast<const uint16_t*>(data)));
                break;
            case Variant::kShortArray:
                TIFFSetField(tiff, tag, static_cast<int>(*static_cast<const int16_t*>(data)));
                break;
            case Variant::kUIntArray:
                TIFFSetField(tiff, tag, *static_cast<const uint32_t*>(data));
                break;
            case Variant::kIntArray:
                TIFFSetField(tiff, tag, *static_cast<const int32_t*>(data));
                break;
            case Variant::kFloatArray:
                TIFFSetField(tiff, tag, static_cast<double>(*static_cast<const float*>(data)));
                break;
            case Variant::kDoubleArray:
                TIFFSetField(tiff, tag, *static_cast<const double*>(data));
                break;
            case Variant::kULongLongArray:
                TIFFSetField(tiff, tag, *static_cast<const uint64_t*>(data));
                break;
            case Variant::kLongLongArray:
                TIFFSetField(tiff, tag, *static_cast<const int64_t*>(data));
                break;
            default:
                break;
        }
    }
}

bool writeTiffTags(TIFF* tiff, const MetadataMap& metadata, int flags) {
    if (tiff == nullptr) return false;
    if (flags & kTiffBaseTags) writeTiffTagRows(tiff, kBaseTags, tiffBaseTagCount(), metadata);
    return true;
}

namespace {

bool writeSubDirectory(
    TIFF* tiff, const MetadataMap& metadata, const TIFF_tag_info* rows, int count, bool gps) {
    if (tiff == nullptr) return false;
    if (!hasAnyCode(rows, count, metadata)) return true;
    if (gps) {
        if (TIFFCreateGPSDirectory(tiff) != 0) return false;
        TIFFMergeFieldInfo(
            tiff,
            kGpsExtraFieldInfo,
            static_cast<uint32_t>(sizeof kGpsExtraFieldInfo / sizeof kGpsExtraFieldInfo[0]));
    } else if (TIFFCreateEXIFDirectory(tiff) != 0) {
        return false;
    }
    writeTiffTagRows(tiff, rows, count, metadata);
    uint64_t offset = 0;
    if (!TIFFWriteCustomDirectory(tiff, &offset)) return false;
    if (TIFFSetDirectory(tiff, 0) != 1) return false;
    if (TIFFSetField(tiff, gps ? TIFFTAG_GPSIFD : TIFFTAG_EXIFIFD, offset) != 1) return false;
    return TIFFFlush(tiff) == 1;
}

}  // namespace

bool writeTiffExifDirectory(TIFF* tiff, const MetadataMap& metadata) {
    return writeSubDirectory(tiff, metadata, kExifTags, tiffExifTagCount(), false);
}

bool writeTiffGpsDirectory(TIFF* tiff, const MetadataMap& metadata) {
    return writeSubDirectory(tiff, metadata, kGpsTags, tiffGpsTagCount(), true);
}

}  // namespace quarvel
