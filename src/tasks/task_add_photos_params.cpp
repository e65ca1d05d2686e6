#include "tasks/task_add_photos_params.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace quarvel {

namespace {

const EnumName kImageLayoutNames[] = {{0, "UndefinedLayout"},
                                      {1, "FlatLayout"},
                                      {2, "MultiframeLayout"},
                                      {3, "MultiplaneLayout"},
                                      {0, nullptr}};

}  // namespace

const EnumName* TaskAddPhotosParams::imageLayoutNames() {
    return kImageLayoutNames;
}

TaskAddPhotosParams::~TaskAddPhotosParams() = default;

void TaskAddPhotosParams::serialize(ParamMap& map, const char flags[4]) {
    static std::once_flag registered;
    std::call_once(registered, [] { registerSummaryEnum<ImageLayout>(kImageLayoutNames); });

    const TaskAddPhotosParams defaults;
    serializeParam(map,
                   "load_reference",
                   load_reference,
                   defaults.load_reference,
                   flags,
                   "Load reference coordinates.\n\n:type: bool");
    serializeParam(map,
                   "load_xmp_calibration",
                   load_xmp_calibration,
                   defaults.load_xmp_calibration,
                   flags,
                   "Load calibration from XMP meta data.\n\n:type: bool");
    serializeParam(map,
                   "load_xmp_orientation",
                   load_xmp_orientation,
                   defaults.load_xmp_orientation,
                   flags,
                   "Load orientation from XMP meta data.\n\n:type: bool");
    serializeParam(map,
                   "load_xmp_accuracy",
                   load_xmp_accuracy,
                   defaults.load_xmp_accuracy,
                   flags,
                   "Load accuracy from XMP meta data.\n\n:type: bool");
    serializeParam(
        map, "load_xmp_shutter", load_xmp_shutter, defaults.load_xmp_shutter, flags, nullptr);
    serializeParam(map,
                   "load_xmp_antenna",
                   load_xmp_antenna,
                   defaults.load_xmp_antenna,
                   flags,
                   "Load GPS/INS offset from XMP meta data.\n\n:type: bool");
    serializeParam(map,
                   "strip_extensions",
                   strip_extensions,
                   defaults.strip_extensions,
                   flags,
                   "Strip file extensions from camera labels.\n\n:type: bool");
    serializeEnumParam(map,
                       "layout",
                       layout,
                       defaults.layout,
                       flags,
                       "Image layout.\n\n:type: :class:`Quarvel.ImageLayout`");

    // The group key travels unsigned, so "no group" is 4294967295.
    unsigned int group_key = static_cast<unsigned int>(group);
    serializeParam(map,
                   "group",
                   group_key,
                   static_cast<unsigned int>(defaults.group),
                   flags,
                   "Camera group key.\n\n:type: int");
    if (!flags[0]) group = static_cast<int32_t>(group_key);

    const char* filenames_doc = "List of files to add.\n\n:type: list of string";
    if (!flags[0]) {
        loadParam(map, "filenames", filenames, flags);
    } else if (flags[1]) {
        storeStringParam(map, "filenames", filenames_doc, std::string(), flags);
    } else {
        storeParam(map, "filenames", filenames, defaults.filenames, flags);
    }

    std::vector<int> groups(filegroups.begin(), filegroups.end());
    serializeParam(map,
                   "filegroups",
                   groups,
                   std::vector<int>(defaults.filegroups.begin(), defaults.filegroups.end()),
                   flags,
                   "List of file groups.\n\n:type: list of int");
    if (!flags[0]) filegroups.assign(groups.begin(), groups.end());
}

void TaskAddPhotosParams::validate() const {
    uint64_t total = 0;
    for (int32_t count : filegroups) {
        if (count < 0) throw std::runtime_error("Invalid file groups: negative group size");
        total += static_cast<uint64_t>(count);
    }
    if (total > filenames.size())
        throw std::runtime_error("Invalid file groups: more files than file names");
}

}  // namespace quarvel
