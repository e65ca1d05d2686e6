#pragma once

#include "tasks/task_align_cameras_params.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quarvel {

class Chunk;

// Estimates the poses and calibrations of a chunk's cameras from the tie points that matching
// stored, and writes them back into the chunk. Runs on the job's thread; the alignment uses its
// own parallel loops.
class TaskAlignCameras : public TaskAlignCamerasParams {
public:
    void runSubtaskChunk(const std::shared_ptr<Chunk>& chunk,
                         const ProgressCallback& progress) override;
    // True for a chunk of two or more cameras, enabled or not.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // The whole alignment on this machine: in one block when fewer cameras than
    // hierarchical_threshold are aligned or some are aligned already, else hierarchically in
    // camera groups. null_chunk; std::runtime_error "Can't align cameras" when the alignment
    // fails, "No cameras to align" when no camera has a sensor.
    void alignLocally(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress);
    // Removes the work folder of a distributed run. Only a folder that the run itself can have
    // created is removed: "align" or "align.<n>" directly beside the chunk's folder. Anything
    // else raises std::runtime_error "Invalid work folder: <path>" and nothing is deleted.
    void cleanupSubtask(const std::shared_ptr<Chunk>& chunk) const;

    // The work files of a distributed run, inside cache_path (checked as for cleanup).
    std::string matchCountsPath(const std::shared_ptr<Chunk>& chunk) const;
    std::string groupsPath(const std::shared_ptr<Chunk>& chunk, int32_t level) const;
    std::string blockFilePath(const std::shared_ptr<Chunk>& chunk,
                              int32_t level,
                              int32_t index) const;
    std::string blockIndexPath(const std::shared_ptr<Chunk>& chunk, int32_t level) const;

private:
    // cache_path after checking that it names a work folder this task creates for the chunk.
    std::string workFolder(const std::shared_ptr<Chunk>& chunk) const;
};

}  // namespace quarvel
