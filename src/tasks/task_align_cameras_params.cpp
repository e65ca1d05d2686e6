#include "tasks/task_align_cameras_params.h"

#include <cmath>
#include <stdexcept>

namespace quarvel {

namespace {

const char* const kSubtaskNames[] = {
    "", "initialize", "align", "update", "merge", "finalize", "cleanup"};

void requireThreshold(float value, const char* name) {
    if (!std::isfinite(value) || value < 0)
        throw std::runtime_error(std::string("Invalid parameter ") + name +
                                 ": must be a finite value of at least 0");
}

}  // namespace

std::string TaskAlignCamerasParams::subtaskName(int32_t code) {
    return subtaskNameOf(code, kSubtaskNames, Cleanup + 1);
}

int32_t TaskAlignCamerasParams::subtaskFromName(const std::string& name) {
    return subtaskCodeOf(name, kSubtaskNames, Cleanup + 1);
}

std::string TaskAlignCamerasParams::parameterSummary() const {
    return std::string("adaptive fitting = ") + (adaptive_fitting ? "1" : "0");
}

void TaskAlignCamerasParams::serialize(ParamMap& map, const char flags[4]) {
    const TaskAlignCamerasParams d;
    serializeParam(map, "filter_threshold", filter_threshold, d.filter_threshold, flags, nullptr);
    serializeParam(map, "model_threshold", model_threshold, d.model_threshold, flags, nullptr);
    serializeParam(map, "angle_threshold", angle_threshold, d.angle_threshold, flags, nullptr);
    serializeParam(map, "match_level", match_level, d.match_level, flags, nullptr);
    serializeParam(map, "min_image", min_image, d.min_image, flags, nullptr);
    serializeParam(map, "filter_sigma", filter_sigma, d.filter_sigma, flags, nullptr);
    serializeParam(map,
                   "hierarchical_threshold",
                   hierarchical_threshold,
                   d.hierarchical_threshold,
                   flags,
                   nullptr);
    serializeParam(map,
                   "adaptive_fitting",
                   adaptive_fitting,
                   d.adaptive_fitting,
                   flags,
                   "Enable adaptive fitting of distortion coefficients.\n\n:type: bool");
    serializeParam(map,
                   "reset_alignment",
                   reset_alignment,
                   d.reset_alignment,
                   flags,
                   "Reset current alignment.\n\n:type: bool");
    serializeParam(map,
                   "network_distribute",
                   network_distribute,
                   d.network_distribute,
                   flags,
                   "Enable distributed processing.\n\n:type: bool");
    serializeParam(map,
                   "cameras",
                   cameras,
                   d.cameras,
                   flags,
                   "List of cameras to align.\n\n:type: list of int");
    serializeParam(map, "level", merge_level, d.merge_level, flags, nullptr);
    if (!flags[0]) {
        loadParam(map, "cache_path", cache_path, flags);
    } else if (!flags[1]) {
        storeParam(map, "cache_path", cache_path, d.cache_path, flags);
    }
    if (!flags[0]) {
        auto it = map.find("subtask");
        if (it != map.end()) subtask = subtaskFromName(it->second.toString());
    } else if (subtask != None) {
        setStringParam(map, "subtask", subtaskName(subtask));
    }
}

void TaskAlignCamerasParams::validate() const {
    requireThreshold(filter_threshold, "filter_threshold");
    requireThreshold(model_threshold, "model_threshold");
    requireThreshold(angle_threshold, "angle_threshold");
    if (merge_level < 0) throw std::runtime_error("Invalid parameter level: must be at least 0");
    if (subtask < None || subtask > Cleanup) throw std::runtime_error("Unsupported subtask");
}

}  // namespace quarvel
