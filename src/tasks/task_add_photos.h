#pragma once

#include "core/file_utils.h"
#include "image/formats/image_reader.h"
#include "tasks/task_add_photos_params.h"

#include <memory>
#include <string>
#include <vector>

namespace quarvel {

class Camera;
class CameraBase;
class CameraGroup;
class Chunk;
struct SensorLookup;

// Adds image files to a chunk as cameras: reads every file's headers (no pixels), lays files and
// image layers out into cameras, frames and bands by the image layout, creates them with their
// photos and sensors, and loads reference data from the photos' metadata. Runs on the job's
// thread; the chunk operations it calls lock their objects themselves.
class TaskAddPhotos : public TaskAddPhotosParams {
public:
    struct FileRecord {
        std::string path;
        FileInfo info;
        // One header per image (page or layer) of the file.
        std::vector<ImageInfo> layers;
    };
    struct FolderRecord {
        std::string path;
        std::string label;
        std::vector<FileRecord> files;
    };
    struct PlaneInfo {
        std::string path;
        int32_t layer = 0;
        FileInfo info;
        ImageInfo header;
        std::shared_ptr<Camera> camera;
    };
    struct FrameInfo {
        std::vector<PlaneInfo> planes;
    };
    struct CameraInfo {
        std::string label;
        std::vector<FrameInfo> frames;
    };
    struct GroupInfo {
        std::string label;
        std::vector<CameraInfo> cameras;
    };
    struct ChunkInfo {
        std::string label;
        std::vector<GroupInfo> groups;
    };
    using Layout = void (*)(const TaskAddPhotos&,
                            const std::vector<FolderRecord>&,
                            std::vector<ChunkInfo>&);

    // std::runtime_error "Empty file list", "Can't load photos", "Unsupported image layout", or
    // "Invalid file groups: ..." for group sizes that do not fit the file list.
    void runChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress) override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override {
        return chunk != nullptr;
    }

    // Replaces the records by the readable files, sorted naturally within each group; groups
    // left empty disappear.
    static void loadFileRecords(std::vector<FolderRecord>& folders,
                                const ProgressCallback& progress);
    void addPhotos(std::vector<FolderRecord>& folders,
                   const std::shared_ptr<Chunk>& chunk,
                   const ProgressCallback& progress) const;
    void addToChunk(const std::shared_ptr<Chunk>& chunk, ChunkInfo& record) const;
    // Adds each record as a chunk of the document: a new labelled chunk when there are several
    // records or the record has a label, else the current chunk (or a new one when empty).
    // null_chunk for a document that is missing.
    void addChunks(const std::shared_ptr<Workspace>& document,
                   std::vector<ChunkInfo>& records,
                   const std::shared_ptr<Chunk>& current) const;
    // One chunk camera per band of the record; returns the master, empty for a record without
    // frames.
    std::shared_ptr<CameraBase> createCamera(const std::shared_ptr<Chunk>& chunk,
                                             SensorLookup& lookup,
                                             CameraInfo& record,
                                             const std::shared_ptr<CameraGroup>& group) const;
    // The file name (without extension when strip_extensions), " [n]" for layer n-1 > 0.
    std::string cameraLabel(const std::string& path, int layer) const;
    static FrameInfo singlePlaneFrame(const std::string& path,
                                      int layer,
                                      const FileInfo& info,
                                      const ImageInfo& header);
    static bool hasVariableZoom(const ChunkInfo& record);
    static bool hasMixedOrientation(const ChunkInfo& record);

    static void layoutFlat(const TaskAddPhotos& task,
                           const std::vector<FolderRecord>& folders,
                           std::vector<ChunkInfo>& out);
    static void layoutChunkPerFolder(const TaskAddPhotos& task,
                                     const std::vector<FolderRecord>& folders,
                                     std::vector<ChunkInfo>& out);
    static void layoutChunkPerMultilayerFile(const TaskAddPhotos& task,
                                             const std::vector<FolderRecord>& folders,
                                             std::vector<ChunkInfo>& out);
    static void layoutMultiframeFilesAsCameras(const TaskAddPhotos& task,
                                               const std::vector<FolderRecord>& folders,
                                               std::vector<ChunkInfo>& out);
    static void layoutMultiframeFilesAsFrames(const TaskAddPhotos& task,
                                              const std::vector<FolderRecord>& folders,
                                              std::vector<ChunkInfo>& out);
    static void layoutMultiframeFoldersAsCameras(const TaskAddPhotos& task,
                                                 const std::vector<FolderRecord>& folders,
                                                 std::vector<ChunkInfo>& out);
    static void layoutMultiframeFoldersAsFrames(const TaskAddPhotos& task,
                                                const std::vector<FolderRecord>& folders,
                                                std::vector<ChunkInfo>& out);
    static void layoutMultiplaneFilesAsCameras(const TaskAddPhotos& task,
                                               const std::vector<FolderRecord>& folders,
                                               std::vector<ChunkInfo>& out);
    static void layoutMultiplaneFoldersAsBands(const TaskAddPhotos& task,
                                               const std::vector<FolderRecord>& folders,
                                               std::vector<ChunkInfo>& out);
    static void layoutMultiplaneFoldersAsCameras(const TaskAddPhotos& task,
                                                 const std::vector<FolderRecord>& folders,
                                                 std::vector<ChunkInfo>& out);
    static void layoutMultiplaneFromMetadata(const TaskAddPhotos& task,
                                             const std::vector<FolderRecord>& folders,
                                             std::vector<ChunkInfo>& out);
};

}  // namespace quarvel
