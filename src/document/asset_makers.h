#pragma once

namespace quarvel {

// Registers the product makers of every asset kind the document knows, so that frames read from
// a project get real products. Called once at start-up; calling it again is harmless.
void registerAssetMakers();

}  // namespace quarvel
