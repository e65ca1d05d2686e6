#pragma once

#include "image/meta_tag.h"

#include <tiffio.h>

#include <cstdint>

namespace quarvel {

// One row of a tag table: the metadata key, the TIFF tag and its field type (the TIFF type
// code; 0 in rows that are never taken from a file).
struct TIFF_tag_info {
    int32_t meta_tag;
    int32_t tag;
    int32_t type;
};

// The directory tags (GeoTIFF included), the EXIF sub-directory tags and the GPS tags.
const TIFF_tag_info* tiffBaseTags();
int tiffBaseTagCount();
const TIFF_tag_info* tiffExifTags();
int tiffExifTagCount();
const TIFF_tag_info* tiffGpsTags();
int tiffGpsTagCount();

// The GeoTIFF and no-data field definitions merged into every handle.
const TIFFFieldInfo* tiffGeoFieldInfo();
uint32_t tiffGeoFieldInfoCount();

// Flags of the read and write operations.
constexpr int kTiffBaseTags = 1;
constexpr int kTiffExifTags = 2;
constexpr int kTiffGpsTags = 4;

// The values of one field of the handle's current directory: arrays by TIFF type (rationals as
// floats), text for ASCII with the top bit of every character cleared; empty when the tag is
// absent, unknown or cannot be read.
Variant readTiffField(TIFF* tiff, uint32_t tag);

// Reads the tables chosen by flags from the handle's current directory and its EXIF and GPS
// sub-directories into the map (overwriting same keys); the handle ends on the directory it
// was on. False for a null handle or when that directory cannot be selected again.
bool readTiffTags(TIFF* tiff, MetadataMap& metadata, int flags);
// Reads one table's rows from the directory the handle is on. Tags the library does not know,
// of another type, or that cannot be read are skipped.
void readTiffTagRows(TIFF* tiff, const TIFF_tag_info* rows, int count, MetadataMap& metadata);
// Sets the directory tags the map holds into the directory being built.
bool writeTiffTags(TIFF* tiff, const MetadataMap& metadata, int flags);
void writeTiffTagRows(TIFF* tiff,
                      const TIFF_tag_info* rows,
                      int count,
                      const MetadataMap& metadata);
// After the image directory is written: writes the map's EXIF (GPS) tags as a sub-directory of
// directory 0 and links it there. True without writing when the map has none; needs a stream
// that can be read back.
bool writeTiffExifDirectory(TIFF* tiff, const MetadataMap& metadata);
bool writeTiffGpsDirectory(TIFF* tiff, const MetadataMap& metadata);

}  // namespace quarvel
