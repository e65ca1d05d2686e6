#include "document/asset_makers.h"

#include "document/geometry_makers.h"
#include "document/raster/raster_assets.h"
#include "document/shapes/shapes.h"

namespace quarvel {

void registerAssetMakers() {
    registerRasterAssetMakers();
    registerShapesMaker();
    registerGeometryAssetMakers();
}

}  // namespace quarvel
