#include "image/ops/geotiff.h"

#include "image/channel_layout.h"
#include "image/formats/image_format.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace quarvel {

namespace {

constexpr size_t kTileFrom = 2048;
constexpr int kTileSize = 256;

void setTiles(MetadataMap& tags, size_t w, size_t h) {
    if (w >= kTileFrom && h >= kTileFrom) {
        tags[MetaTag::TileWidth] = Variant(kTileSize);
        tags[MetaTag::TileLength] = Variant(kTileSize);
    }
}

}  // namespace

void storeGeoreference(MetadataMap& tags,
                       const GeoKeyEncoder& crs,
                       const vector2<double>& top_left,
                       const vector2<double>& bottom_right,
                       size_t width,
                       size_t height) {
    // A raster without pixels has no pixel size; leave the scale out rather than store inf.
    if (width > 0 && height > 0) {
        const double scale[3] = {(bottom_right[0] - top_left[0]) / static_cast<double>(width),
                                 (top_left[1] - bottom_right[1]) / static_cast<double>(height),
                                 0.0};
        tags[MetaTag::ModelPixelScaleTag] = Variant(scale, 3);
    }
    const double tie[6] = {0.0, 0.0, 0.0, top_left[0], top_left[1], 0.0};
    tags[MetaTag::ModelTiepointTag] = Variant(tie, 6);
    crs.storeGeoKeys(tags);
}

void storeGeoreference(MetadataMap& tags,
                       const GeoKeyEncoder& crs,
                       const matrix2x3<double>& m,
                       size_t width,
                       size_t height) {
    const double a = m(0, 0), b = m(0, 1), c = m(0, 2);
    const double d = m(1, 0), e = m(1, 1), f = m(1, 2);
    if (!(b == 0.0) || !(d == 0.0)) {
        const double matrix[16] = {a, b, 0, c, d, e, 0, f, 0, 0, 1, 0, 0, 0, 0, 1};
        tags[MetaTag::ModelTransformationTag] = Variant(matrix, 16);
        crs.storeGeoKeys(tags);
        return;
    }
    const vector2<double> top_left(c, f);
    const vector2<double> bottom_right(a * static_cast<double>(width) + c,
                                       e * static_cast<double>(height) + f);
    storeGeoreference(tags, crs, top_left, bottom_right, width, height);
}

bool writeGeoTiff(const any_image& image,
                  std::ostream& stream,
                  const GeoKeyEncoder& crs,
                  const matrix2x3<double>& raster_to_world) {
    if (image.empty()) return false;
    MetadataMap tags;
    storeGeoreference(tags, crs, raster_to_world, image.width, image.height);
    setTiles(tags, image.width, image.height);
    return writeImage(stream, ImageFormatTIFF, image, tags);
}

bool writeElevationGeoTiff(const typed_image<float>& elevation,
                           std::ostream& stream,
                           const GeoKeyEncoder& crs,
                           const vector2<double>& top_left,
                           const vector2<double>& bottom_right,
                           float no_data) {
    if (elevation.empty()) return false;
    MetadataMap tags;
    storeGeoreference(tags, crs, top_left, bottom_right, elevation.width, elevation.height);
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    for (size_t y = 0; y < elevation.height; ++y) {
        const float* row = elevation.row(y);
        for (size_t x = 0; x < elevation.width; ++x) {
            const float s = row[x * static_cast<size_t>(elevation.channels)];
            if (s != no_data) {
                if (s < lo) lo = s;
                if (s > hi) hi = s;
            }
        }
    }
    tags[MetaTag::SMinSampleValue] = Variant(lo);
    tags[MetaTag::SMaxSampleValue] = Variant(hi);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << static_cast<double>(no_data);
    tags[MetaTag::GDALNoData] = Variant(text.str());
    setTiles(tags, elevation.width, elevation.height);
    return writeImage(stream, ImageFormatTIFF, any_image::fromTypedImage(elevation), tags);
}

typed_image<float> readElevationTiff(std::istream& stream) {
    const std::streampos start = stream.tellg();
    std::vector<ImageInfo> infos;
    if (!readAllImageInfos(stream, ImageFormatTIFF, infos) || infos.empty())
        return typed_image<float>();
    stream.clear();
    stream.seekg(start);
    const any_image image = readImage(stream,
                                      ImageFormatTIFF,
                                      ChannelLayout(ChannelLayout::Gray),
                                      kDataTypeFloat32,
                                      0,
                                      MetadataMap(),
                                      ImageProgress());
    return typed_image<float>::fromAnyImage(image);
}

}  // namespace quarvel
