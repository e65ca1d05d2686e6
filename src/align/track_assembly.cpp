#include "align/track_assembly.h"

#include "align/keypoints.h"
#include "core/exceptions.h"
#include "document/frame.h"
#include "document/pointcloud/keypoint_block.h"
#include "document/pointcloud/point_cloud.h"
#include "document/pointcloud/tie_point_thinning.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <type_traits>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

std::shared_ptr<Keypoints> fullKeypoints(const KeypointBlocks& blocks, uint32_t key) {
    for (const auto& block : blocks) {
        if (!block) continue;
        block->loadIndex();
        if (auto found = block->keypoints(key, 0)) return found;
    }
    return nullptr;
}

// Finds the root of id, pointing every visited id at it. Links only ever point to smaller
// ids, so compression keeps that order and the numbering it leads to.
int32_t findRoot(std::vector<int32_t>& parent, int32_t id) {
    int32_t root = id;
    while (parent[static_cast<size_t>(root)] != root) root = parent[static_cast<size_t>(root)];
    while (parent[static_cast<size_t>(id)] != root) {
        const int32_t next = parent[static_cast<size_t>(id)];
        parent[static_cast<size_t>(id)] = root;
        id = next;
    }
    return root;
}

// Copies of the match lists in which every match that names a camera outside keys, or a
// keypoint outside its photo's keypoints, is rejected; ranges reaching past their list are cut.
std::vector<std::shared_ptr<KeypointMatches>> checkedMatches(
    const KeypointBlocks& blocks,
    const std::vector<uint32_t>& keys,
    const std::vector<std::shared_ptr<KeypointMatches>>& matchesList) {
    // -1: the photo has no keypoints, its indices cannot be checked and are kept.
    std::vector<int64_t> counts(keys.size(), -2);
    auto countOf = [&](uint64_t camera) {
        int64_t& count = counts[camera];
        if (count == -2) {
            const auto keypoints = fullKeypoints(blocks, keys[camera]);
            count = keypoints ? static_cast<int64_t>(keypoints->points.size()) : -1;
        }
        return count;
    };
    std::vector<std::shared_ptr<KeypointMatches>> out;
    for (const auto& list : matchesList) {
        if (!list) continue;
        auto copy = std::make_shared<KeypointMatches>();
        for (const auto& r : list->ranges) {
            if (r.offset >= list->matches.size()) continue;
            const uint64_t count = std::min<uint64_t>(r.count, list->matches.size() - r.offset);
            if (r.first >= keys.size() || r.second >= keys.size()) continue;
            const int64_t na = countOf(r.first);
            const int64_t nb = countOf(r.second);
            copy->ranges.push_back({r.first, r.second, copy->matches.size(), count});
            for (uint64_t k = r.offset; k < r.offset + count; ++k) {
                KeypointMatches::Match m = list->matches[k];
                if (KeypointMatches::isValid(m) &&
                    ((na >= 0 && m.first >= na) || (nb >= 0 && m.second >= nb)))
                    KeypointMatches::reject(m);
                copy->matches.push_back(m);
            }
        }
        out.push_back(std::move(copy));
    }
    return out;
}

template <class T>
void addColors(const any_image& image,
               int channels,
               const TrackList& trackList,
               std::vector<float>& sums) {
    const size_t stride = static_cast<size_t>(channels) + 1;
    const T* row = reinterpret_cast<const T*>(image.row(0));
    for (const auto& entry : trackList) {
        const size_t k = static_cast<size_t>(entry.second);
        const size_t t = static_cast<size_t>(entry.first);
        if (entry.second < 0 || k >= image.width || (t + 1) * stride > sums.size()) continue;
        float* sum = &sums[t * stride];
        const T* pixel = row + k * static_cast<size_t>(image.channels);
        for (int c = 0; c < channels; ++c) sum[c] += static_cast<float>(pixel[c]);
        sum[channels] += 1.0f;
    }
}

}  // namespace

std::shared_ptr<PointCloud> newMatchingPointCloud(const MatchingParams& params) {
    auto cloud = std::make_shared<PointCloud>();
    cloud->setBands(params.bands);
    cloud->setDataType(params.dataType);
    return cloud;
}

size_t buildTracks(const MatchingParams& /*params*/,
                   const std::vector<std::shared_ptr<KeypointMatches>>& matchesList,
                   std::vector<TrackList>& trackLists) {
    const auto start = Clock::now();
    std::cout << "setting point indices..." << std::flush;

    // Visits every valid match of every range in list order.
    auto forEachMatch = [&matchesList](auto&& visit) {
        for (const auto& list : matchesList) {
            if (!list) continue;
            for (const auto& r : list->ranges) {
                const uint64_t end = std::min<uint64_t>(r.offset + r.count, list->matches.size());
                for (uint64_t k = r.offset; k < end; ++k) {
                    const KeypointMatches::Match& m = list->matches[k];
                    if (KeypointMatches::isValid(m)) visit(r.first, r.second, m);
                }
            }
        }
    };

    uint64_t camera_count = 0;
    for (const auto& list : matchesList)
        if (list)
            for (const auto& r : list->ranges)
                camera_count = std::max(camera_count, std::max(r.first, r.second) + 1);
    std::vector<int32_t> bound(static_cast<size_t>(camera_count), 0);
    forEachMatch([&](uint64_t a, uint64_t b, const KeypointMatches::Match& m) {
        bound[a] = std::max(bound[a], m.first + 1);
        bound[b] = std::max(bound[b], m.second + 1);
    });
    std::vector<std::vector<int32_t>> track_of(static_cast<size_t>(camera_count));
    for (size_t c = 0; c < track_of.size(); ++c)
        track_of[c].assign(static_cast<size_t>(bound[c]), -1);

    int32_t next = 0;
    forEachMatch([&](uint64_t a, uint64_t b, const KeypointMatches::Match& m) {
        int32_t& ta = track_of[a][static_cast<size_t>(m.first)];
        int32_t& tb = track_of[b][static_cast<size_t>(m.second)];
        if (ta == -1 && tb == -1) {
            ta = tb = next++;
        } else if (ta == -1) {
            ta = tb;
        } else if (tb == -1) {
            tb = ta;
        }
    });

    std::vector<int32_t> parent(static_cast<size_t>(next));
    for (int32_t i = 0; i < next; ++i) parent[static_cast<size_t>(i)] = i;
    forEachMatch([&](uint64_t a, uint64_t b, const KeypointMatches::Match& m) {
        const int32_t ta = track_of[a][static_cast<size_t>(m.first)];
        const int32_t tb = track_of[b][static_cast<size_t>(m.second)];
        if (ta == tb) return;
        const int32_t ra = findRoot(parent, ta);
        const int32_t rb = findRoot(parent, tb);
        if (ra == rb) return;
        parent[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
    });

    // A parent is always smaller than its child, so it has its final id when the child is met.
    std::vector<int32_t> final_id(static_cast<size_t>(next));
    int32_t tracks = 0;
    for (int32_t i = 0; i < next; ++i) {
        const int32_t p = parent[static_cast<size_t>(i)];
        final_id[static_cast<size_t>(i)] = p == i ? tracks++ : final_id[static_cast<size_t>(p)];
    }

    trackLists.clear();
    trackLists.resize(static_cast<size_t>(camera_count));
    for (size_t c = 0; c < track_of.size(); ++c) {
        const std::vector<int32_t>& of = track_of[c];
        TrackList& list = trackLists[c];
        for (size_t k = 0; k < of.size(); ++k)
            if (of[k] >= 0)
                list.emplace_back(final_id[static_cast<size_t>(of[k])], static_cast<int32_t>(k));
    }
    std::cout << " " << tracks << " done in " << secondsSince(start) << " sec" << std::endl;
    return static_cast<size_t>(tracks);
}

void setCameraProjections(const MatchingParams& /*params*/,
                          PointCloud& pointCloud,
                          const Keypoints& keypoints,
                          const TrackList& trackList,
                          uint32_t key) {
    if (trackList.empty()) return;
    auto projections = std::make_shared<PointCloud::Projections>();
    projections->data.reserve(trackList.size());
    for (const auto& entry : trackList) {
        if (entry.second < 0 || static_cast<size_t>(entry.second) >= keypoints.points.size())
            continue;
        const Keypoints::Point& p = keypoints.points[static_cast<size_t>(entry.second)];
        projections->data.push_back({p.x, p.y, p.scale, entry.first, entry.second});
    }
    pointCloud.setProjections(key, projections);
}

void accumulateTrackColors(const MatchingParams& params,
                           any_image& colourImage,
                           const TrackList& trackList,
                           std::vector<float>& sums) {
    if (trackList.empty() || colourImage.empty()) return;
    const int m = params.channels.count;
    if (colourImage.type == kDataTypeFloat16 || colourImage.channels != m) {
        const int type = colourImage.type == kDataTypeFloat16 ? kDataTypeFloat32 : colourImage.type;
        const ChannelLayout layout =
            colourImage.channels != m ? params.channels : colourImage.channelLayout();
        colourImage = convertImageScaled(colourImage, layout, type, true);
    }
    if (colourImage.empty() || colourImage.channels != m) return;
    switch (colourImage.type) {
        case kDataTypeInt8:
            return addColors<signed char>(colourImage, m, trackList, sums);
        case kDataTypeUInt8:
            return addColors<unsigned char>(colourImage, m, trackList, sums);
        case kDataTypeInt16:
            return addColors<short>(colourImage, m, trackList, sums);
        case kDataTypeUInt16:
            return addColors<unsigned short>(colourImage, m, trackList, sums);
        case kDataTypeInt32:
            return addColors<int32_t>(colourImage, m, trackList, sums);
        case kDataTypeUInt32:
            return addColors<uint32_t>(colourImage, m, trackList, sums);
        case kDataTypeFloat32:
            return addColors<float>(colourImage, m, trackList, sums);
        case kDataTypeInt64:
            return addColors<int64_t>(colourImage, m, trackList, sums);
        case kDataTypeUInt64:
            return addColors<uint64_t>(colourImage, m, trackList, sums);
        case kDataTypeFloat64:
            return addColors<double>(colourImage, m, trackList, sums);
        default:
            throwUnsupportedDataType(colourImage.type);
    }
}

void finishTrackColors(const MatchingParams& params,
                       PointCloud& pointCloud,
                       const std::vector<float>& sums) {
    const int m = std::max(0, params.channels.count);
    const size_t stride = static_cast<size_t>(m) + 1;
    const size_t T = sums.size() / stride;
    auto tracks = std::make_shared<PointCloud::Tracks>();
    if (T * static_cast<size_t>(m) == 0) {
        tracks->colors.resize(0, params.channels, params.dataType);
    } else {
        typed_image<float> colours(T, 1, m);
        for (int k = 0; k < ChannelRoles::kRoleCount; ++k) {
            const int role = params.channels.roles[k];
            colours.roles[k] = role < m ? role : -1;
        }
        for (size_t t = 0; t < T; ++t) {
            const float count = sums[t * stride + static_cast<size_t>(m)];
            for (int c = 0; c < m; ++c)
                colours.data[t * static_cast<size_t>(m) + static_cast<size_t>(c)] =
                    count != 0.0f ? sums[t * stride + static_cast<size_t>(c)] / count : 0.0f;
        }
        any_image image = any_image::fromTypedImage(colours);
        if (params.dataType != kDataTypeFloat32)
            image = convertImage(image, image.channelLayout(), params.dataType, false);
        tracks->colors.assign(image);
    }
    pointCloud.setTracks(tracks);
}

std::shared_ptr<PointCloud> assembleTracks(
    const MatchingParams& params,
    const Frame& frame,
    const KeypointBlocks& blocks,
    const std::vector<uint32_t>& keys,
    const std::vector<std::shared_ptr<KeypointMatches>>& matchesList) {
    std::shared_ptr<PointCloud> cloud = newMatchingPointCloud(params);
    std::vector<TrackList> track_lists;
    const size_t T = buildTracks(params, checkedMatches(blocks, keys, matchesList), track_lists);
    const int m = std::max(0, params.channels.count);
    std::vector<float> sums(T * (static_cast<size_t>(m) + 1), 0.0f);
    for (size_t i = 0; i < keys.size() && i < track_lists.size(); ++i) {
        const auto keypoints = fullKeypoints(blocks, keys[i]);
        if (!keypoints || keypoints->points.empty()) continue;
        setCameraProjections(params, *cloud, *keypoints, track_lists[i], keys[i]);
        any_image colours = keypoints->colors;
        accumulateTrackColors(params, colours, track_lists[i], sums);
    }
    finishTrackColors(params, *cloud, sums);
    finishTiePoints(params, frame, cloud);
    return cloud;
}

std::shared_ptr<PointCloud> buildTiePoints(
    const MatchingParams& params,
    const Frame& frame,
    const KeypointBlocks& blocks,
    const std::vector<uint32_t>& keys,
    const std::vector<std::shared_ptr<KeypointMatches>>& matchesList) {
    std::shared_ptr<PointCloud> cloud = assembleTracks(params, frame, blocks, keys, matchesList);
    if (!cloud) return cloud;
    cloud->keypointBlocks().clear();
    for (const auto& block : blocks) cloud->keypointBlocks().add(block);
    const auto existing = std::dynamic_pointer_cast<PointCloud>(frame.pointCloud());
    if (!existing) return cloud;
    existing->merge(cloud.get());
    existing->keypointBlocks().clear();
    for (const auto& block : blocks) existing->keypointBlocks().add(block);
    return existing;
}

}  // namespace quarvel
