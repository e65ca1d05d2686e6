#pragma once

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace quarvel {

class Frame;
class KeypointMatches;
struct MatchingParams;

// The photo pairs a matching run works on, in two forms that are never mixed:
// - key pairs: camera keys, smaller key first, in a set ordered as unsigned values;
// - index pairs: positions in the run's ascending camera key list, smaller index first.
// The operations take the run's parameters first (none reads them, callers pass them for
// symmetry with the other stages) and change the caller's containers in place.
using CameraKeyPairs = std::set<std::pair<unsigned, unsigned>>;
using CameraIndexPairs = std::vector<std::pair<int, int>>;

// Every pair of the frame's cameras whose keys are in cameraKeys; pairs is cleared first.
void allPairs(const MatchingParams& params,
              const Frame& frame,
              const std::set<int>& cameraKeys,
              CameraKeyPairs& pairs);
// Removes the pairs whose two cameras both have projections in the frame's point cloud.
void dropMatchedPairs(const MatchingParams& params, const Frame& frame, CameraKeyPairs& pairs);
// Keeps pairs of cameras of the frame whose views overlap; a pair with a camera that is not
// aligned stays, a pair with a key the frame has no camera for goes. Prints the count kept.
void filterPairsByFrustum(const MatchingParams& params, const Frame& frame, CameraKeyPairs& pairs);
// Key pairs to index pairs into keys. Pairs with a key outside keys, of one camera, or of two
// cameras on different layers are dropped. Throws null_sensor for a camera without a sensor.
void pairKeysToIndices(const MatchingParams& params,
                       const Frame& frame,
                       const std::vector<unsigned>& keys,
                       const CameraKeyPairs& pairs,
                       CameraIndexPairs& out);
// Keeps, in order, the pairs with an index in indices.
void keepPairsTouching(const MatchingParams& params,
                       CameraIndexPairs& list,
                       const std::set<int>& indices);
// Appends the pairs between the planes of each camera rig (grouped by master key) that touch
// indices. Pairs already in list are not looked for.
void addRigPairs(const MatchingParams& params,
                 const Frame& frame,
                 const std::vector<unsigned>& keys,
                 CameraIndexPairs& list,
                 const std::set<int>& indices);
// Appends b to a's list and a to b's for each pair (a, b) with a != b. An index not below the
// number of lists raises memory_error "Out of range pair index"; the lists keep what was added.
void pairPartnerLists(const MatchingParams& params,
                      const CameraIndexPairs& list,
                      std::vector<std::vector<int>>& partners);
// The pairs whose ranges hold at least minMatches valid matches, sorted and distinct. Prints the
// count and the time taken.
void selectMatchedPairs(const MatchingParams& params,
                        const KeypointMatches& matches,
                        CameraIndexPairs& out,
                        unsigned minMatches);

}  // namespace quarvel
