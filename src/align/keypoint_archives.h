#pragma once

namespace quarvel {

// Installs the storage of keypoint block archives: ".kpt" entries written uncompressed with
// the keypoints' stored form and read back by entry position through the archive services the
// project layer installs (installProjectIo). Called once at start-up, and by tests.
void installKeypointArchives();

}  // namespace quarvel
