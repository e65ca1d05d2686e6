#pragma once

#include "tasks/abstract_task.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel {

// The parameters of adding image files to a chunk: which files, how they split into file groups,
// how files and image layers become cameras, frames and bands, which group receives the new
// cameras and what is read from the photos' metadata.
class TaskAddPhotosParams : public AbstractTask {
public:
    enum ImageLayout : int32_t {
        // Bands where rig metadata groups the photos, else one camera per image.
        UndefinedLayout = 0,
        // One camera per image of every file.
        FlatLayout = 1,
        // The layers of a multi-layer file, or the files of one group, are the frames of a camera.
        MultiframeLayout = 2,
        // Rig metadata first, else the layers of a file or the files of a group are the bands.
        MultiplaneLayout = 3,
    };
    static const EnumName* imageLayoutNames();

    ~TaskAddPhotosParams() override;

    int32_t type() const override { return 1; }
    int32_t level() const override { return 1; }
    std::string name() const override { return "AddPhotos"; }
    void serialize(ParamMap& map, const char flags[4]) override;

    // Throws std::runtime_error "Invalid file groups: ..." when the group sizes are negative or
    // ask for more files than given.
    void validate() const;

    bool load_reference = true;
    bool load_xmp_calibration = true;
    bool load_xmp_orientation = false;
    bool load_xmp_accuracy = false;
    bool load_xmp_shutter = false;
    bool load_xmp_antenna = true;
    bool strip_extensions = true;
    ImageLayout layout = UndefinedLayout;
    // Key of the camera group receiving the new cameras; -1 none.
    int32_t group = -1;
    std::vector<FilePath> filenames;
    // Sizes of consecutive runs of filenames, each one file group; empty means one group.
    std::vector<int32_t> filegroups;
};

}  // namespace quarvel
