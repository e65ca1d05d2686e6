#include "document/pointcloud/matching_params.h"

#include <stdexcept>
#include <string>

namespace quarvel {

void MatchingParams::validate() const {
    if (downscale < 0) throw std::invalid_argument("Invalid matching downscale: negative");
    if (minPairMatches < 0)
        throw std::invalid_argument("Invalid least match count of a pair: negative");
    if (ntrees < 0) throw std::invalid_argument("Invalid matcher tree count: negative");
    if (neighbourChecks < 0)
        throw std::invalid_argument("Invalid matcher neighbour checks: negative");
    if (dataType < 0 || dataType > 11)
        throw std::invalid_argument("Invalid detection data type: " + std::to_string(dataType));
}

}  // namespace quarvel
