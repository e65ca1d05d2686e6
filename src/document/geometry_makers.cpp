#include "document/geometry_makers.h"

#include "document/asset.h"
#include "document/dense/dense_cloud.h"
#include "document/mesh/mesh_model.h"

#include <memory>

namespace quarvel {

void registerGeometryAssetMakers() {
    Asset::registerMaker(AssetType::DenseCloud, [](const std::shared_ptr<Frame>& frame) {
        return std::static_pointer_cast<Asset>(std::make_shared<DenseCloud>(frame));
    });
    Asset::registerMaker(AssetType::Model, [](const std::shared_ptr<Frame>& frame) {
        auto model = std::make_shared<MeshModel>(frame);
        return std::static_pointer_cast<Asset>(model);
    });
}

}  // namespace quarvel
