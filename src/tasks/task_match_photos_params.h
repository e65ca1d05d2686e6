#pragma once

#include "tasks/abstract_task.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace quarvel {

// The parameters of matching the photos of a frame into tie points.
class TaskMatchPhotosParams : public AbstractTask {
public:
    enum Subtask : int32_t {
        None = 0,
        Initialize = 1,
        Detect = 2,
        Match = 3,
        Prematch = 4,
        Select = 5,
        Finalize = 6,
        Cleanup = 7,
    };
    // "initialize" ... "cleanup"; empty for None and unknown codes.
    static std::string subtaskName(int32_t code);
    // 0 for any other text (case matters).
    static int32_t subtaskFromName(const std::string& name);

    int32_t type() const override { return 52; }
    int32_t level() const override { return 0; }
    std::string name() const override { return "MatchPhotos"; }
    // "accuracy = High, preselection = generic, reference, keypoint limit = 40000, ...".
    std::string parameterSummary() const override;
    bool usesGpu() const override;
    bool isLastSubtask() const override { return subtask == Cleanup; }
    void serialize(ParamMap& map, const char flags[4]) override;

    // Throws std::runtime_error "Invalid parameter <name>: ..." for values the matching cannot
    // work with (negative limits and sizes, a tree count below 1).
    void validate() const;

    int32_t downscale = 1;
    float blob_threshold = 0;
    int32_t ntrees = 8;
    int32_t neighbour_checks = 64;
    int32_t keypoint_limit = 40000;
    int32_t tiepoint_limit = 4000;
    bool filter_mask = false;
    bool mask_tiepoints = true;
    bool preselection_generic = true;
    int32_t preselection_generic_level = 10;
    bool preselection_reference = true;
    int32_t preselection_reference_neighbors = 48;
    bool filter_matches = true;
    bool known_orientation = false;
    bool binary_features = true;
    bool store_keypoints = false;
    bool reset_matches = true;
    bool network_distribute = false;
    std::set<unsigned int> cameras;
    std::set<std::pair<unsigned int, unsigned int>> pairs;
    int32_t subtask = None;
    std::string data_folder;
    int32_t workitem_size_cameras = 20;
    int32_t workitem_size_pairs = 80;
    int32_t max_workgroup_size = 100;
};

}  // namespace quarvel
