#pragma once

namespace quarvel {

// Installs the makers (Asset::make) of the dense cloud and the mesh model, so that the project
// reader binds each stored product to its archive and reads it on first use. Start-up and
// tests call it; calling it again changes nothing.
void registerGeometryAssetMakers();

}  // namespace quarvel
