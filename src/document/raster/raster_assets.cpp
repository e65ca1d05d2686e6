#include "document/raster/raster_assets.h"

#include "document/asset.h"
#include "document/raster/depth_maps.h"
#include "document/raster/elevation.h"
#include "document/raster/masks.h"
#include "document/raster/orthomosaic.h"

#include <memory>

namespace quarvel {

void registerRasterAssetMakers() {
    Asset::registerMaker(AssetType::Masks, [](const std::shared_ptr<Frame>& frame) {
        auto masks = std::make_shared<Masks>();
        masks->setFrame(frame);
        return std::static_pointer_cast<Asset>(masks);
    });
    Asset::registerMaker(AssetType::DepthMaps, [](const std::shared_ptr<Frame>& frame) {
        auto maps = std::make_shared<DepthMaps>();
        maps->setFrame(frame);
        return std::static_pointer_cast<Asset>(maps);
    });
    Asset::registerMaker(AssetType::Elevation, [](const std::shared_ptr<Frame>& frame) {
        auto elevation = std::make_shared<Elevation>();
        elevation->setFrame(frame);
        return std::static_pointer_cast<Asset>(elevation);
    });
    Asset::registerMaker(AssetType::Orthomosaic, [](const std::shared_ptr<Frame>& frame) {
        auto mosaic = std::make_shared<Orthomosaic>();
        mosaic->setFrame(frame);
        return std::static_pointer_cast<Asset>(mosaic);
    });
}

}  // namespace quarvel
