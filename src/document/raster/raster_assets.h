#pragma once

namespace quarvel {

// Installs the makers (Asset::make) of the per-camera raster products whose archives this
// library reads and writes: masks, depth maps, elevation models and orthomosaics. The project
// reader then binds each to its archive. Start-up and tests call it; calling it again changes
// nothing.
void registerRasterAssetMakers();

}  // namespace quarvel
