#pragma once

namespace quarvel {

// Installs the makers (Asset::make) of the per-camera raster products whose archives this
// library reads and writes: masks and depth maps. The project reader then binds each to its
// archive. Start-up and tests call it; calling it again changes nothing.
void registerRasterAssetMakers();

}  // namespace quarvel
