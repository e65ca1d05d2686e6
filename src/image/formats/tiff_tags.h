#pragma once

#include "image/meta_tag.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace quarvel {

// One row of a tag table: a metadata key, its TIFF tag and the TIFF field type.
struct TIFF_tag_info {
    int32_t meta_tag;
    int32_t tiff_tag;
    int32_t tiff_type;
};

// Directory tags (description, camera, resolution, GeoTIFF georeferencing, no-data value ...).
const std::vector<TIFF_tag_info>& tiffBaseTags();

// The libtiff field definitions of the GeoTIFF and no-data tags, which libtiff does not know by
// itself; merged into every handle by the tag extender.
const std::vector<TIFFFieldInfo>& tiffGeoFieldInfo();

// Writes the directory tags found in the metadata. Orientation and the sample range are set by
// the writer itself with the image's structure, so they are left out here. Returns false when
// libtiff refuses a value.
bool writeTiffTags(TIFF* tif, const MetadataMap& metadata);

// Reads the directory tags of the current directory into the metadata (arrays for numbers, text
// for ASCII, two 16-bit values for the page number).
void readTiffTags(TIFF* tif, MetadataMap& metadata);

}  // namespace quarvel
