#include "align/keypoint_stages.h"

namespace quarvel {

void pyramidal_orienter::orient(const GaussianPyramid&, FeatureSet&) {}

void pyramidal_descriptor::describe(const GaussianPyramid&, const FeatureSet&, FeatureSet&) {}

void pyramidal_descriptor::describe(const GaussianPyramid& pyramid,
                                    const FeatureSet& in,
                                    Keypoints& out) {
    FeatureSet described;
    describe(pyramid, in, described);
    toKeypoints(described, out);
}

}  // namespace quarvel
