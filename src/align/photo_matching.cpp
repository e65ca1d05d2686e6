#include "align/photo_matching.h"

#include "align/keypoints.h"
#include "align/photo_matching_stages.h"
#include "align/track_assembly.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/band.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <stdexcept>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

// The frame's cameras whose keys are in keys, in ascending key order.
std::vector<std::shared_ptr<Camera>> camerasByKeys(const Frame& frame, const std::set<int>& keys) {
    std::map<int, std::shared_ptr<Camera>> by_key;
    for (const auto& camera : frame.cameras())
        if (camera && keys.count(camera->key())) by_key[camera->key()] = camera;
    std::vector<std::shared_ptr<Camera>> out;
    for (auto& entry : by_key) out.push_back(entry.second);
    return out;
}

}  // namespace

void selectDetectionChannels(MatchingParams& params, const Frame& frame) {
    params.channels = ChannelLayout(ChannelLayout::RGB);
    params.dataType = 2;

    std::shared_ptr<Camera> picked;
    for (const auto& camera : frame.cameras())
        if (camera && camera->base() && camera->base()->enabled() &&
            (!picked || camera->key() < picked->key()))
            picked = camera;
    if (!picked) return;

    const std::set<int> layers = picked->layerIndices();
    if (layers.size() == 1) {
        picked->planesChannelLayout(params.channels, params.dataType);
        const auto sensor = picked->sensor();
        if (!sensor) throw null_sensor();
        params.bands = sensor->bands();
        if (static_cast<int>(params.bands.size()) != params.channels.count)
            fillBandsForLayout(params.bands, params.channels);
    } else if (layers.size() > 1) {
        ChannelLayout layout;
        picked->photoChannelLayout(layout, params.dataType);
        params.channels = ChannelLayout(ChannelLayout::Gray);
        fillBandsForLayout(params.bands, params.channels);
    }
}

std::shared_ptr<PointCloud> matchPhotos(MatchingParams& params,
                                        const Frame& frame,
                                        const std::set<int>& cameraKeys,
                                        const CameraKeyPairs& pairs,
                                        const ProgressCallback& progress) {
    const std::vector<std::shared_ptr<Camera>> cameras = camerasByKeys(frame, cameraKeys);
    if (cameras.size() < 2) {
        std::cerr << "At least two images are required for matching" << std::endl;
        throw std::runtime_error("Not enough cameras");
    }
    params.validate();
    const double detect_end = params.genericPreselection ? 30 : 40;
    const double select_end = params.genericPreselection ? 60 : 40;
    const auto start = Clock::now();

    std::vector<uint32_t> keys;
    for (const auto& camera : cameras)
        if (camera->photo()) keys.push_back(static_cast<uint32_t>(camera->key()));

    CameraIndexPairs candidates;
    pairKeysToIndices(
        params, frame, std::vector<unsigned>(keys.begin(), keys.end()), pairs, candidates);
    selectDetectionChannels(params, frame);

    KeypointBlockList blocks;
    if (const auto cloud = std::dynamic_pointer_cast<PointCloud>(frame.pointCloud()))
        for (const auto& block : cloud->keypointBlocks().blocks()) blocks.add(block);

    std::set<int> missing;
    std::vector<uint32_t> missing_keys;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!blocks.contains(keys[i], 0)) {
            missing.insert(static_cast<int>(i));
            missing_keys.push_back(keys[i]);
        }

    if (!missing.empty()) {
        ProgressAdaptor detection(progress, 0, detect_end, true);
        auto full = std::make_shared<KeypointBlock>();
        auto preselection = std::make_shared<KeypointBlock>();
        detectKeypoints(params, frame, missing_keys, full, preselection, detection);
        blocks.add(full);
        blocks.add(preselection);
    }
    const KeypointBlocks block_list = blocks.blocks();

    CameraIndexPairs selected;
    if (params.genericPreselection) {
        ProgressAdaptor selection(progress, detect_end, select_end, true);
        KeypointMatches preselected;
        matchPairs(params,
                   frame,
                   block_list,
                   keys,
                   candidates,
                   preselected,
                   params.minPairMatches,
                   true,
                   selection);
        selectMatchedPairs(
            params, preselected, selected, static_cast<unsigned>(params.minPairMatches));
    } else {
        selected = candidates;
    }
    addRigPairs(params, frame, std::vector<unsigned>(keys.begin(), keys.end()), selected, missing);

    auto matches = std::make_shared<KeypointMatches>();
    {
        ProgressAdaptor final_pass(progress, select_end, 100, true);
        matchPairs(params,
                   frame,
                   block_list,
                   keys,
                   selected,
                   *matches,
                   params.minPairMatches,
                   false,
                   final_pass);
    }
    const double seconds =
        std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
    std::cout << "finished matching in " << seconds << " sec" << std::endl;

    return buildTiePoints(params, frame, block_list, keys, {matches});
}

}  // namespace quarvel
