#include "image/formats/tiff_tags.h"

#include <cstring>
#include <string>

namespace quarvel {

namespace {

char kGeoPixelScale[] = "GeoPixelScale";
char kIntergraphMatrix[] = "Intergraph TransformationMatrix";
char kGeoTransformation[] = "GeoTransformationMatrix";
char kGeoTiePoints[] = "GeoTiePoints";
char kGeoKeyDirectory[] = "GeoKeyDirectory";
char kGeoDoubleParams[] = "GeoDoubleParams";
char kGeoAsciiParams[] = "GeoASCIIParams";
char kGdalNoData[] = "GDAL_NODATA";

constexpr int32_t kOrientationTag = 274;
constexpr int32_t kSMinTag = 340;
constexpr int32_t kSMaxTag = 341;
constexpr int32_t kPageNumberTag = 297;
constexpr int32_t kXmlPacketTag = 700;

bool setText(TIFF* tif, uint32_t tag, const Variant& value) {
    const std::string text = value.toString();
    return TIFFSetField(tif, tag, text.c_str()) == 1;
}

}  // namespace

const std::vector<TIFF_tag_info>& tiffBaseTags() {
    static const std::vector<TIFF_tag_info> table = {
        {6, 269, TIFF_ASCII},     {7, 270, TIFF_ASCII},       {8, 271, TIFF_ASCII},
        {9, 272, TIFF_ASCII},     {10, 274, TIFF_SHORT},      {11, 282, TIFF_RATIONAL},
        {12, 283, TIFF_RATIONAL}, {13, 285, TIFF_ASCII},      {14, 296, TIFF_SHORT},
        {15, 297, TIFF_SHORT},    {16, 305, TIFF_ASCII},      {17, 306, TIFF_ASCII},
        {18, 315, TIFF_ASCII},    {20, 316, TIFF_ASCII},      {23, 340, TIFF_DOUBLE},
        {24, 341, TIFF_DOUBLE},   {25, 700, TIFF_BYTE},       {19, 33432, TIFF_ASCII},
        {26, 33550, TIFF_DOUBLE}, {27, 34264, TIFF_DOUBLE},   {28, 33922, TIFF_DOUBLE},
        {29, 34735, TIFF_SHORT},  {30, 34736, TIFF_DOUBLE},   {31, 34737, TIFF_ASCII},
        {32, 42113, TIFF_ASCII},  {33, 50714, TIFF_RATIONAL},
    };
    return table;
}

const std::vector<TIFFFieldInfo>& tiffGeoFieldInfo() {
    static const std::vector<TIFFFieldInfo> fields = {
        {33550, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoPixelScale},
        {33920, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kIntergraphMatrix},
        {34264, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoTransformation},
        {33922, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoTiePoints},
        {34735, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1, kGeoKeyDirectory},
        {34736, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kGeoDoubleParams},
        {34737, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kGeoAsciiParams},
        {42113, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, kGdalNoData},
    };
    return fields;
}

bool writeTiffTags(TIFF* tif, const MetadataMap& metadata) {
    for (const TIFF_tag_info& row : tiffBaseTags()) {
        if (row.tiff_tag == kOrientationTag || row.tiff_tag == kSMinTag || row.tiff_tag == kSMaxTag)
            continue;
        const auto it = metadata.find(static_cast<MetaTag>(row.meta_tag));
        if (it == metadata.end() || !it->second.isValid()) continue;
        const Variant& value = it->second;
        const uint32_t tag = static_cast<uint32_t>(row.tiff_tag);
        bool ok = true;
        if (row.tiff_tag == kPageNumberTag) {
            const std::vector<unsigned short> v = value.toUShortVector();
            if (v.size() < 2) continue;
            ok = TIFFSetField(tif, tag, v[0], v[1]) == 1;
        } else if (row.tiff_tag == kXmlPacketTag) {
            std::vector<unsigned char> bytes = value.toUCharVector();
            ok = TIFFSetField(tif, tag, static_cast<uint32_t>(bytes.size()), bytes.data()) == 1;
        } else if (row.tiff_type == TIFF_ASCII) {
            ok = setText(tif, tag, value);
        } else if (row.tiff_type == TIFF_SHORT && row.tiff_tag == 34735) {
            std::vector<unsigned short> v = value.toUShortVector();
            if (v.empty() || v.size() > 65535) continue;
            ok = TIFFSetField(tif, tag, static_cast<int>(v.size()), v.data()) == 1;
        } else if (row.tiff_type == TIFF_SHORT) {
            ok = TIFFSetField(tif, tag, static_cast<int>(value.toUShort())) == 1;
        } else if (row.tiff_type == TIFF_DOUBLE) {
            std::vector<double> v = value.toDoubleVector();
            if (v.empty() || v.size() > 65535) continue;
            ok = TIFFSetField(tif, tag, static_cast<int>(v.size()), v.data()) == 1;
        } else if (row.tiff_type == TIFF_RATIONAL && row.meta_tag != 33) {
            ok = TIFFSetField(tif, tag, value.toDouble()) == 1;
        }
        if (!ok) return false;
    }
    return true;
}

void readTiffTags(TIFF* tif, MetadataMap& metadata) {
    for (const TIFF_tag_info& row : tiffBaseTags()) {
        const uint32_t tag = static_cast<uint32_t>(row.tiff_tag);
        const MetaTag key = static_cast<MetaTag>(row.meta_tag);
        if (row.tiff_tag == kPageNumberTag) {
            uint16_t page = 0, count = 0;
            if (TIFFGetField(tif, tag, &page, &count) == 1) {
                const unsigned short v[2] = {page, count};
                metadata[key] = Variant(v, 2);
            }
        } else if (row.tiff_type == TIFF_ASCII) {
            const char* text = nullptr;
            if (TIFFGetField(tif, tag, &text) == 1 && text) {
                std::string s(text);
                for (char& ch : s) ch = static_cast<char>(ch & 0x7f);
                metadata[key] = Variant(s);
            }
        } else if (row.tiff_tag == 34735) {
            uint16_t count = 0;
            const uint16_t* values = nullptr;
            if (TIFFGetField(tif, tag, &count, &values) == 1 && values)
                metadata[key] = Variant(reinterpret_cast<const unsigned short*>(values), count);
        } else if (row.tiff_type == TIFF_DOUBLE && row.tiff_tag >= 33550) {
            uint16_t count = 0;
            const double* values = nullptr;
            if (TIFFGetField(tif, tag, &count, &values) == 1 && values)
                metadata[key] = Variant(values, count);
        } else if (row.tiff_tag == kSMinTag || row.tiff_tag == kSMaxTag) {
            double v = 0.0;
            if (TIFFGetField(tif, tag, &v) == 1) metadata[key] = Variant(&v, 1);
        } else if (row.tiff_tag == kOrientationTag || row.tiff_tag == 296) {
            uint16_t v = 0;
            if (TIFFGetField(tif, tag, &v) == 1) metadata[key] = Variant(&v, 1);
        } else if (row.tiff_tag == 282 || row.tiff_tag == 283) {
            float v = 0.0f;
            if (TIFFGetField(tif, tag, &v) == 1) metadata[key] = Variant(&v, 1);
        }
    }
}

}  // namespace quarvel
