#pragma once

#include "tasks/abstract_task.h"

#include <cstdint>
#include <set>
#include <string>

namespace quarvel {

// The parameters of aligning the cameras of a chunk from its tie points.
class TaskAlignCamerasParams : public AbstractTask {
public:
    enum AlignSubtask : int32_t {
        None = 0,
        Initialize = 1,
        Align = 2,
        Update = 3,
        Merge = 4,
        Finalize = 5,
        Cleanup = 6,
    };
    // "initialize" ... "cleanup"; empty outside 1..6.
    static std::string subtaskName(int32_t code);
    // 0 for any other text (case matters).
    static int32_t subtaskFromName(const std::string& name);

    int32_t type() const override { return 2; }
    int32_t level() const override { return 1; }
    std::string name() const override { return "AlignCameras"; }
    // "adaptive fitting = 0" or "= 1".
    std::string parameterSummary() const override;
    bool isLastSubtask() const override { return subtask == Cleanup; }
    void serialize(ParamMap& map, const char flags[4]) override;

    // Throws std::runtime_error "Invalid parameter <name>: ..." for thresholds that are negative
    // or not finite, a negative level or an unknown subtask code.
    void validate() const;

    // Thresholds in units of the mean image dimension; the angle in degrees.
    float filter_threshold = 0.004f;
    float model_threshold = 0.002f;
    float angle_threshold = 2.0f;
    // Sigmas of sigma filtering; not a parameter.
    float sigmaFactor = 3.0f;
    int32_t match_level = 10;
    int32_t min_image = 2;
    bool filter_sigma = true;
    int32_t hierarchical_threshold = 0;
    bool adaptive_fitting = false;
    bool reset_alignment = true;
    bool network_distribute = false;
    std::set<unsigned int> cameras;
    int32_t subtask = None;
    std::string cache_path;
    // Merge level of the update, merge and finalize steps (parameter "level").
    int32_t merge_level = 0;
};

}  // namespace quarvel
