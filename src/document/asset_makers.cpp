#include "document/asset_makers.h"

#include "document/geometry_makers.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/raster_assets.h"
#include "document/raster/thumbnails.h"
#include "document/shapes/shapes.h"

namespace quarvel {

void registerAssetMakers() {
    registerRasterAssetMakers();
    registerShapesMaker();
    registerPointCloudMaker();
    registerThumbnailsMaker();
    registerGeometryAssetMakers();
}

}  // namespace quarvel
