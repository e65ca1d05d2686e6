#include "document/raster/raster_assets.h"

#include "document/asset.h"
#include "document/raster/depth_maps.h"
#include "document/raster/masks.h"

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
}

}  // namespace quarvel
