#pragma once

#include "core/matrix.h"
#include "core/vector.h"
#include "image/meta_tag.h"
#include "image/typed_image.h"

#include <cstddef>
#include <istream>
#include <ostream>

namespace quarvel {

// What the GeoTIFF writers need of a coordinate system: its GeoKeys. The coordinate-system layer
// implements it; a system that cannot be expressed as GeoKeys returns false and sets nothing.
class GeoKeyEncoder {
public:
    virtual ~GeoKeyEncoder() = default;
    // Sets the key directory (29), double parameters (30) and ASCII parameters (31) that have
    // content; other keys are untouched.
    virtual bool storeGeoKeys(MetadataMap& tags) const = 0;
};

// Georeferencing of a width x height image from the world coordinates of its top-left and
// bottom-right corners: pixel scale (26), tie point (28) and the GeoKeys.
void storeGeoreference(MetadataMap& tags,
                       const GeoKeyEncoder& crs,
                       const vector2<double>& top_left,
                       const vector2<double>& bottom_right,
                       size_t width,
                       size_t height);
// From a raster-to-world matrix (u, v) -> (a u + b v + c, d u + e v + f): a rotating or shearing
// matrix is stored whole (27), a north-up one as scale and tie point.
void storeGeoreference(MetadataMap& tags,
                       const GeoKeyEncoder& crs,
                       const matrix2x3<double>& raster_to_world,
                       size_t width,
                       size_t height);

// Writes an image of any data type as a GeoTIFF (tiled 256 x 256 from 2048 x 2048 pixels on).
// False for an image without pixels or a failed write.
bool writeGeoTiff(const any_image& image,
                  std::ostream& stream,
                  const GeoKeyEncoder& crs,
                  const matrix2x3<double>& raster_to_world);

// Writes a one-channel float elevation tile with its value range (samples other than the no-data
// value; NaN samples excepted) and the no-data value as GDAL_NODATA text.
bool writeElevationGeoTiff(const typed_image<float>& elevation,
                           std::ostream& stream,
                           const GeoKeyEncoder& crs,
                           const vector2<double>& top_left,
                           const vector2<double>& bottom_right,
                           float no_data);

// The first image of a TIFF stream as a one-channel float image; empty when the stream holds no
// readable TIFF image.
typed_image<float> readElevationTiff(std::istream& stream);

}  // namespace quarvel
