#include "tasks/task_match_photos_params.h"

#include "core/text_format.h"

#include <stdexcept>

namespace quarvel {

namespace {

const char* const kSubtaskNames[] = {
    "", "initialize", "detect", "match", "prematch", "select", "finalize", "cleanup"};

const EnumName kAccuracyNames[] = {
    {0, "Highest"}, {1, "High"}, {2, "Medium"}, {4, "Low"}, {8, "Lowest"}, {0, nullptr}};

void requireAtLeast(int32_t value, int32_t minimum, const char* name) {
    if (value < minimum)
        throw std::runtime_error(std::string("Invalid parameter ") + name + ": must be at least " +
                                 std::to_string(minimum));
}

}  // namespace

std::string TaskMatchPhotosParams::subtaskName(int32_t code) {
    return subtaskNameOf(code, kSubtaskNames, Cleanup + 1);
}

int32_t TaskMatchPhotosParams::subtaskFromName(const std::string& name) {
    return subtaskCodeOf(name, kSubtaskNames, Cleanup + 1);
}

std::string TaskMatchPhotosParams::parameterSummary() const {
    std::string preselection;
    if (preselection_generic && preselection_reference)
        preselection = "generic, reference";
    else if (preselection_generic)
        preselection = "generic";
    else if (preselection_reference)
        preselection = "reference";
    else
        preselection = "none";
    return "accuracy = " + enumToString(downscale, kAccuracyNames) +
           ", preselection = " + preselection +
           ", keypoint limit = " + intToString(keypoint_limit) +
           ", tiepoint limit = " + intToString(tiepoint_limit) +
           ", apply masks = " + (filter_mask ? "1" : "0") +
           ", filter tie points = " + (mask_tiepoints ? "1" : "0");
}

bool TaskMatchPhotosParams::usesGpu() const {
    return subtask == None || subtask == Detect || subtask == Match;
}

void TaskMatchPhotosParams::serialize(ParamMap& map, const char flags[4]) {
    const TaskMatchPhotosParams d;
    serializeParam(
        map, "downscale", downscale, d.downscale, flags, "Image alignment accuracy.\n\n:type: int");
    if (!flags[0] || !flags[1])
        serializeParam(map, "blob_threshold", blob_threshold, d.blob_threshold, flags, nullptr);
    serializeParam(map, "ntrees", ntrees, d.ntrees, flags, nullptr);
    serializeParam(map, "neighbour_checks", neighbour_checks, d.neighbour_checks, flags, nullptr);
    serializeParam(map,
                   "keypoint_limit",
                   keypoint_limit,
                   d.keypoint_limit,
                   flags,
                   "Key point limit.\n\n:type: int");
    serializeParam(map,
                   "tiepoint_limit",
                   tiepoint_limit,
                   d.tiepoint_limit,
                   flags,
                   "Tie point limit.\n\n:type: int");
    serializeParam(map,
                   "filter_mask",
                   filter_mask,
                   d.filter_mask,
                   flags,
                   "Filter points by mask.\n\n:type: bool");
    serializeParam(map,
                   "mask_tiepoints",
                   mask_tiepoints,
                   d.mask_tiepoints,
                   flags,
                   "Apply mask filter to tie points.\n\n:type: bool");
    serializeParam(map,
                   "preselection_generic",
                   preselection_generic,
                   d.preselection_generic,
                   flags,
                   "Enable generic preselection.\n\n:type: bool");
    serializeParam(map,
                   "preselection_generic_level",
                   preselection_generic_level,
                   d.preselection_generic_level,
                   flags,
                   nullptr);
    serializeParam(map,
                   "preselection_reference",
                   preselection_reference,
                   d.preselection_reference,
                   flags,
                   "Enable reference preselection.\n\n:type: bool");
    serializeParam(map,
                   "preselection_reference_neighbors",
                   preselection_reference_neighbors,
                   d.preselection_reference_neighbors,
                   flags,
                   nullptr);
    serializeParam(map, "filter_matches", filter_matches, d.filter_matches, flags, nullptr);
    serializeParam(
        map, "known_orientation", known_orientation, d.known_orientation, flags, nullptr);
    serializeParam(map, "binary_features", binary_features, d.binary_features, flags, nullptr);
    serializeParam(map,
                   "store_keypoints",
                   store_keypoints,
                   d.store_keypoints,
                   flags,
                   "Store keypoints in the project.\n\n:type: bool");
    serializeParam(map,
                   "reset_matches",
                   reset_matches,
                   d.reset_matches,
                   flags,
                   "Reset current matches.\n\n:type: bool");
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
                   "List of cameras to match.\n\n:type: list of int");
    serializeParam(map,
                   "pairs",
                   pairs,
                   d.pairs,
                   flags,
                   "User defined list of camera pairs to match.\n\n:type: list of int");
    if (!flags[0]) {
        loadParam(map, "data_folder", data_folder, flags);
    } else if (!flags[1]) {
        storeParam(map, "data_folder", data_folder, d.data_folder, flags);
    }
    serializeParam(map,
                   "workitem_size_cameras",
                   workitem_size_cameras,
                   d.workitem_size_cameras,
                   flags,
                   nullptr);
    serializeParam(
        map, "workitem_size_pairs", workitem_size_pairs, d.workitem_size_pairs, flags, nullptr);
    serializeParam(
        map, "max_workgroup_size", max_workgroup_size, d.max_workgroup_size, flags, nullptr);
    if (!flags[0]) {
        auto it = map.find("subtask");
        if (it != map.end()) subtask = subtaskFromName(it->second.toString());
    } else if (subtask != None) {
        setStringParam(map, "subtask", subtaskName(subtask));
    }
}

void TaskMatchPhotosParams::validate() const {
    requireAtLeast(downscale, 0, "downscale");
    requireAtLeast(ntrees, 1, "ntrees");
    requireAtLeast(neighbour_checks, 0, "neighbour_checks");
    requireAtLeast(keypoint_limit, 0, "keypoint_limit");
    requireAtLeast(tiepoint_limit, 0, "tiepoint_limit");
    requireAtLeast(preselection_generic_level, 0, "preselection_generic_level");
    requireAtLeast(preselection_reference_neighbors, 0, "preselection_reference_neighbors");
    requireAtLeast(workitem_size_cameras, 1, "workitem_size_cameras");
    requireAtLeast(workitem_size_pairs, 1, "workitem_size_pairs");
    requireAtLeast(max_workgroup_size, 1, "max_workgroup_size");
    if (subtask < None || subtask > Cleanup) throw std::runtime_error("Unsupported subtask");
}

}  // namespace quarvel
