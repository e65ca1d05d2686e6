#include "document/pointcloud/camera_pairs.h"

#include "core/exceptions.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_matches.h"
#include "document/pointcloud/matching_params.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>

namespace quarvel {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

std::map<int, std::shared_ptr<Camera>> camerasByKey(const Frame& frame) {
    std::map<int, std::shared_ptr<Camera>> out;
    for (const auto& camera : frame.cameras())
        if (camera) out[camera->key()] = camera;
    return out;
}

}  // namespace

void allPairs(const MatchingParams& /*params*/,
              const Frame& frame,
              const std::set<int>& cameraKeys,
              CameraKeyPairs& pairs) {
    std::vector<unsigned> keys;
    for (const auto& entry : camerasByKey(frame))
        if (cameraKeys.count(entry.first)) keys.push_back(static_cast<unsigned>(entry.first));
    pairs.clear();
    for (size_t a = 0; a < keys.size(); ++a)
        for (size_t b = a + 1; b < keys.size(); ++b)
            pairs.insert({std::min(keys[a], keys[b]), std::max(keys[a], keys[b])});
}

void dropMatchedPairs(const MatchingParams& /*params*/, const Frame& frame, CameraKeyPairs& pairs) {
    const auto cloud = std::dynamic_pointer_cast<PointCloud>(frame.pointCloud());
    if (!cloud) return;
    const KeySet matched = cloud->cameraKeys();
    for (auto it = pairs.begin(); it != pairs.end();) {
        if (matched.count(it->first) && matched.count(it->second)) {
            it = pairs.erase(it);
        } else {
            ++it;
        }
    }
}

void filterPairsByFrustum(const MatchingParams& /*params*/,
                          const Frame& frame,
                          CameraKeyPairs& pairs) {
    const auto cameras = camerasByKey(frame);
    CameraKeyPairs kept;
    for (const auto& pair : pairs) {
        const auto a = cameras.find(static_cast<int>(pair.first));
        const auto b = cameras.find(static_cast<int>(pair.second));
        if (a == cameras.end() || b == cameras.end()) continue;
        const auto base_a = a->second->base();
        const auto base_b = b->second->base();
        if (!base_a->isAligned() || !base_b->isAligned() || base_a->frustumsIntersect(base_b))
            kept.insert(pair);
    }
    std::cout << "found " << kept.size() << " frustum intersections" << std::endl;
    pairs.swap(kept);
}

void pairKeysToIndices(const MatchingParams& /*params*/,
                       const Frame& frame,
                       const std::vector<unsigned>& keys,
                       const CameraKeyPairs& pairs,
                       CameraIndexPairs& out) {
    std::vector<int> layers(keys.size(), -1);
    std::map<unsigned, int> position;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (const auto camera = frame.camera(static_cast<int>(keys[i])))
            layers[i] = camera->base()->layerIndex();
        position[keys[i]] = static_cast<int>(i);
    }
    std::set<std::pair<int, int>> found;
    for (const auto& pair : pairs) {
        const auto a = position.find(pair.first);
        const auto b = position.find(pair.second);
        if (a == position.end() || b == position.end()) continue;
        const int ia = a->second;
        const int ib = b->second;
        if (ia == ib || layers[ia] != layers[ib]) continue;
        found.insert({std::min(ia, ib), std::max(ia, ib)});
    }
    out.assign(found.begin(), found.end());
}

void keepPairsTouching(const MatchingParams& /*params*/,
                       CameraIndexPairs& list,
                       const std::set<int>& indices) {
    list.erase(std::remove_if(list.begin(),
                              list.end(),
                              [&](const std::pair<int, int>& p) {
                                  return !indices.count(p.first) && !indices.count(p.second);
                              }),
               list.end());
}

void addRigPairs(const MatchingParams& params,
                 const Frame& frame,
                 const std::vector<unsigned>& keys,
                 CameraIndexPairs& list,
                 const std::set<int>& indices) {
    std::map<int, std::vector<int>> groups;
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto camera = frame.camera(static_cast<int>(keys[i]));
        if (!camera) continue;
        groups[camera->base()->masterKey()].push_back(static_cast<int>(i));
    }
    CameraIndexPairs rig;
    for (const auto& group : groups) {
        const std::vector<int>& members = group.second;
        for (size_t k = 0; k < members.size(); ++k)
            for (size_t j = k + 1; j < members.size(); ++j)
                rig.emplace_back(members[k], members[j]);
    }
    keepPairsTouching(params, rig, indices);
    list.insert(list.end(), rig.begin(), rig.end());
}

void pairPartnerLists(const MatchingParams& /*params*/,
                      const CameraIndexPairs& list,
                      std::vector<std::vector<int>>& partners) {
    for (const auto& pair : list) {
        if (pair.first == pair.second) continue;
        if (static_cast<unsigned>(pair.first) >= partners.size() ||
            static_cast<unsigned>(pair.second) >= partners.size())
            throw memory_error("Out of range pair index");
        partners[pair.first].push_back(pair.second);
        partners[pair.second].push_back(pair.first);
    }
}

void selectMatchedPairs(const MatchingParams& /*params*/,
                        const KeypointMatches& matches,
                        CameraIndexPairs& out,
                        unsigned minMatches) {
    const auto start = std::chrono::steady_clock::now();
    out.clear();
    for (const KeypointMatches::Range& range : matches.ranges) {
        uint64_t valid = 0;
        const uint64_t end = std::min<uint64_t>(range.offset + range.count, matches.matches.size());
        for (uint64_t k = range.offset; k < end; ++k)
            if (KeypointMatches::isValid(matches.matches[k])) ++valid;
        if (valid < minMatches) continue;
        const int a = static_cast<int>(static_cast<uint32_t>(range.first));
        const int b = static_cast<int>(static_cast<uint32_t>(range.second));
        out.emplace_back(std::min(a, b), std::max(a, b));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    std::cout << out.size() << " pairs selected in " << secondsSince(start) << " sec" << std::endl;
}

}  // namespace quarvel
