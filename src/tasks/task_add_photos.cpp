#include "tasks/task_add_photos.h"

#include "core/exceptions.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "core/utf8_fstream.h"
#include "crs/coordinate_system.h"
#include "document/camera.h"
#include "document/camera_reference.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/sensor_lookup.h"
#include "document/workspace.h"
#include "image/formats/image_format.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

namespace quarvel {

namespace {

using FolderRecord = TaskAddPhotos::FolderRecord;
using FileRecord = TaskAddPhotos::FileRecord;
using FrameInfo = TaskAddPhotos::FrameInfo;
using CameraInfo = TaskAddPhotos::CameraInfo;
using GroupInfo = TaskAddPhotos::GroupInfo;
using ChunkInfo = TaskAddPhotos::ChunkInfo;

bool naturalLess(const std::string& a, const std::string& b) {
    return naturalCompare(a.c_str(), b.c_str()) < 0;
}

FrameInfo firstImageFrame(const FileRecord& file) {
    return TaskAddPhotos::singlePlaneFrame(file.path, 0, file.info, file.layers.front());
}

// One camera of one frame of one band per image of every file of the folder.
void appendImageCameras(const TaskAddPhotos& task, const FolderRecord& folder, GroupInfo& group) {
    for (const FileRecord& file : folder.files) {
        for (size_t i = 0; i < file.layers.size(); ++i) {
            CameraInfo camera;
            camera.label = task.cameraLabel(file.path, static_cast<int>(i));
            camera.frames.push_back(TaskAddPhotos::singlePlaneFrame(
                file.path, static_cast<int>(i), file.info, file.layers[i]));
            group.cameras.push_back(std::move(camera));
        }
    }
}

ChunkInfo singleGroupChunk(const std::string& label) {
    ChunkInfo chunk;
    chunk.label = label;
    chunk.groups.emplace_back();
    return chunk;
}

MetaData metaOf(const ImageInfo& header) {
    MetaData meta;
    meta.setImageInfo(header, true);
    return meta;
}

// Camera j of each folder that holds the most files (n): the folders with fewer files are left
// out, the cameras are labelled after the first full folder's files, and place adds each full
// folder's file j to camera j.
template <class Place>
std::vector<CameraInfo> camerasAcrossFolders(const TaskAddPhotos& task,
                                             const std::vector<FolderRecord>& folders,
                                             Place place) {
    size_t n = 0;
    for (const FolderRecord& folder : folders) n = std::max(n, folder.files.size());
    std::vector<CameraInfo> cameras;
    for (const FolderRecord& folder : folders) {
        if (folder.files.size() != n) continue;
        if (cameras.empty()) {
            cameras.resize(n);
            for (size_t j = 0; j < n; ++j)
                cameras[j].label = task.cameraLabel(folder.files[j].path, 0);
        }
        for (size_t j = 0; j < n; ++j) place(cameras[j], folder.files[j]);
    }
    return cameras;
}

SensorLookup::SensorKey keyOf(const CameraInfo& camera) {
    std::vector<ImageInfo> headers;
    if (!camera.frames.empty())
        for (const auto& plane : camera.frames.front().planes) headers.push_back(plane.header);
    return SensorLookup::keyForImages(headers);
}

// True when some collecting key gathers two or more different keys.
template <class Collect>
bool collectsSeveral(const ChunkInfo& record, Collect collect) {
    std::map<SensorLookup::SensorKey, std::set<SensorLookup::SensorKey>> groups;
    for (const GroupInfo& group : record.groups) {
        for (const CameraInfo& camera : group.cameras) {
            if (camera.frames.empty()) continue;
            SensorLookup::SensorKey key = keyOf(camera);
            SensorLookup::SensorKey collecting = key;
            collect(key, collecting);
            auto& set = groups[collecting];
            set.insert(key);
            if (set.size() > 1) return true;
        }
    }
    return false;
}

}  // namespace

void TaskAddPhotos::runChunk(const std::shared_ptr<Chunk>& chunk,
                             const ProgressCallback& progress) {
    if (filenames.empty()) throw std::runtime_error("Empty file list");
    validate();
    std::vector<FolderRecord> folders;
    auto addGroup = [&](size_t first, size_t count) {
        FolderRecord folder;
        for (size_t i = first; i < first + count; ++i) {
            FileRecord file;
            file.path = filenames[i];
            folder.files.push_back(std::move(file));
        }
        if (count > 0) folder.label = fileName(filenames[first]);
        folders.push_back(std::move(folder));
    };
    if (filegroups.empty()) {
        addGroup(0, filenames.size());
    } else {
        size_t next = 0;
        for (int32_t count : filegroups) {
            addGroup(next, static_cast<size_t>(count));
            next += static_cast<size_t>(count);
        }
    }
    addPhotos(folders, chunk, progress);
}

void TaskAddPhotos::loadFileRecords(std::vector<FolderRecord>& folders,
                                    const ProgressCallback& progress) {
    size_t total = 0;
    for (const FolderRecord& folder : folders) total += folder.files.size();
    progress.status("Loading photos...");
    std::vector<FolderRecord> result;
    size_t handled = 0;
    for (const FolderRecord& folder : folders) {
        std::vector<FileRecord> files = folder.files;
        std::stable_sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) {
            return naturalLess(a.path, b.path);
        });
        FolderRecord loaded;
        loaded.path = folder.path;
        loaded.label = folder.label;
        for (FileRecord& file : files) {
            progress.progress(total ? 100.0 * static_cast<double>(handled) / total : 0.0);
            ++handled;
            if (!fileInfo(file.path, file.info)) continue;
            std::vector<ImageInfo> headers;
            try {
                utf8::ifstream in(file.path, std::ios_base::in | std::ios_base::binary);
                if (!readAllImageInfos(in, 0, headers) || headers.empty()) continue;
            } catch (const std::runtime_error&) {
                // Unreadable or damaged files are left out, as the user expects of a folder
                // holding the odd broken photo; cancellation is not raised in here.
                continue;
            } catch (const std::bad_alloc&) {
                // A header whose sizes cannot be held is a damaged file, not a reason to stop.
                continue;
            }
            // A second page of another size is a preview, not a layer.
            if (headers.size() >= 2 &&
                (headers[1].width != headers[0].width || headers[1].height != headers[0].height))
                headers.resize(1);
            file.layers = std::move(headers);
            loaded.files.push_back(std::move(file));
        }
        if (!loaded.files.empty()) result.push_back(std::move(loaded));
    }
    folders = std::move(result);
}

void TaskAddPhotos::addPhotos(std::vector<FolderRecord>& folders,
                              const std::shared_ptr<Chunk>& chunk,
                              const ProgressCallback& progress) const {
    if (!chunk) throw null_chunk();
    loadFileRecords(folders, progress);
    if (folders.empty()) throw std::runtime_error("Can't load photos");
    bool multilayer = false;
    for (const FolderRecord& folder : folders)
        for (const FileRecord& file : folder.files)
            if (file.layers.size() >= 2) multilayer = true;

    std::vector<ChunkInfo> records;
    switch (layout) {
        case MultiframeLayout:
            if (multilayer)
                layoutMultiframeFilesAsCameras(*this, folders, records);
            else
                layoutMultiframeFoldersAsCameras(*this, folders, records);
            break;
        case MultiplaneLayout:
            layoutMultiplaneFromMetadata(*this, folders, records);
            if (records.empty()) {
                if (multilayer)
                    layoutMultiplaneFilesAsCameras(*this, folders, records);
                else
                    layoutMultiplaneFoldersAsCameras(*this, folders, records);
            }
            break;
        case FlatLayout:
            layoutFlat(*this, folders, records);
            break;
        default:
            layoutMultiplaneFromMetadata(*this, folders, records);
            if (records.empty()) layoutFlat(*this, folders, records);
            break;
    }
    if (records.empty()) throw std::runtime_error("Unsupported image layout");
    ChunkInfo merged;
    if (records.size() == 1) {
        merged = std::move(records.front());
    } else {
        for (ChunkInfo& record : records)
            for (GroupInfo& group : record.groups) merged.groups.push_back(std::move(group));
    }
    addToChunk(chunk, merged);
}

std::string TaskAddPhotos::cameraLabel(const std::string& path, int layer) const {
    std::string label = path;
    std::replace(label.begin(), label.end(), '\\', '/');
    const size_t slash = label.rfind('/');
    if (slash != std::string::npos) label = label.substr(slash + 1);
    if (strip_extensions) {
        const size_t dot = label.rfind('.');
        if (dot != std::string::npos) label = label.substr(0, dot);
    }
    if (layer > 0) label += " [" + std::to_string(layer + 1) + "]";
    return label;
}

TaskAddPhotos::FrameInfo TaskAddPhotos::singlePlaneFrame(const std::string& path,
                                                         int layer,
                                                         const FileInfo& info,
                                                         const ImageInfo& header) {
    FrameInfo frame;
    PlaneInfo plane;
    plane.path = path;
    plane.layer = layer;
    plane.info = info;
    plane.header = header;
    frame.planes.push_back(std::move(plane));
    return frame;
}

void TaskAddPhotos::layoutFlat(const TaskAddPhotos& task,
                               const std::vector<FolderRecord>& folders,
                               std::vector<ChunkInfo>& out) {
    ChunkInfo chunk;
    for (const FolderRecord& folder : folders) {
        GroupInfo group;
        group.label = folder.label;
        appendImageCameras(task, folder, group);
        chunk.groups.push_back(std::move(group));
    }
    out.push_back(std::move(chunk));
}

void TaskAddPhotos::layoutChunkPerFolder(const TaskAddPhotos& task,
                                         const std::vector<FolderRecord>& folders,
                                         std::vector<ChunkInfo>& out) {
    for (const FolderRecord& folder : folders) {
        ChunkInfo chunk = singleGroupChunk(folder.label);
        appendImageCameras(task, folder, chunk.groups.front());
        out.push_back(std::move(chunk));
    }
}

void TaskAddPhotos::layoutChunkPerMultilayerFile(const TaskAddPhotos& task,
                                                 const std::vector<FolderRecord>& folders,
                                                 std::vector<ChunkInfo>& out) {
    for (const FolderRecord& folder : folders) {
        for (const FileRecord& file : folder.files) {
            ChunkInfo chunk = singleGroupChunk(task.cameraLabel(file.path, 0));
            FolderRecord single;
            single.files.push_back(file);
            appendImageCameras(task, single, chunk.groups.front());
            out.push_back(std::move(chunk));
        }
    }
}

void TaskAddPhotos::layoutMultiframeFilesAsCameras(const TaskAddPhotos& task,
                                                   const std::vector<FolderRecord>& folders,
                                                   std::vector<ChunkInfo>& out) {
    for (const FolderRecord& folder : folders) {
        ChunkInfo chunk = singleGroupChunk(folder.label);
        for (const FileRecord& file : folder.files) {
            CameraInfo camera;
            camera.label = task.cameraLabel(file.path, 0);
            for (size_t i = 0; i < file.layers.size(); ++i)
                camera.frames.push_back(
                    singlePlaneFrame(file.path, static_cast<int>(i), file.info, file.layers[i]));
            chunk.groups.front().cameras.push_back(std::move(camera));
        }
        out.push_back(std::move(chunk));
    }
}

void TaskAddPhotos::layoutMultiframeFilesAsFrames(const TaskAddPhotos& task,
                                                  const std::vector<FolderRecord>& folders,
                                                  std::vector<ChunkInfo>& out) {
    for (const FolderRecord& folder : folders) {
        ChunkInfo chunk = singleGroupChunk(folder.label);
        size_t n = 0;
        for (const FileRecord& file : folder.files) n = std::max(n, file.layers.size());
        std::vector<CameraInfo>& cameras = chunk.groups.front().cameras;
        for (const FileRecord& file : folder.files) {
            if (file.layers.size() != n) continue;
            if (cameras.empty()) {
                cameras.resize(n);
                for (size_t i = 0; i < n; ++i)
                    cameras[i].label = task.cameraLabel(file.path, static_cast<int>(i));
            }
            for (size_t i = 0; i < n; ++i)
                cameras[i].frames.push_back(
                    singlePlaneFrame(file.path, static_cast<int>(i), file.info, file.layers[i]));
        }
        out.push_back(std::move(chunk));
    }
}

void TaskAddPhotos::layoutMultiframeFoldersAsCameras(const TaskAddPhotos& /*task*/,
                                                     const std::vector<FolderRecord>& folders,
                                                     std::vector<ChunkInfo>& out) {
    ChunkInfo chunk = singleGroupChunk(std::string());
    for (const FolderRecord& folder : folders) {
        CameraInfo camera;
        camera.label = folder.label;
        for (const FileRecord& file : folder.files) camera.frames.push_back(firstImageFrame(file));
        chunk.groups.front().cameras.push_back(std::move(camera));
    }
    out.push_back(std::move(chunk));
}

void TaskAddPhotos::layoutMultiframeFoldersAsFrames(const TaskAddPhotos& task,
                                                    const std::vector<FolderRecord>& folders,
                                                    std::vector<ChunkInfo>& out) {
    ChunkInfo chunk = singleGroupChunk(std::string());
    chunk.groups.front().cameras =
        camerasAcrossFolders(task, folders, [](CameraInfo& camera, const FileRecord& file) {
            camera.frames.push_back(firstImageFrame(file));
        });
    out.push_back(std::move(chunk));
}

void TaskAddPhotos::layoutMultiplaneFilesAsCameras(const TaskAddPhotos& task,
                                                   const std::vector<FolderRecord>& folders,
                                                   std::vector<ChunkInfo>& out) {
    for (const FolderRecord& folder : folders) {
        ChunkInfo chunk = singleGroupChunk(folder.label);
        for (const FileRecord& file : folder.files) {
            CameraInfo camera;
            camera.label = task.cameraLabel(file.path, 0);
            FrameInfo frame;
            for (size_t i = 0; i < file.layers.size(); ++i)
                frame.planes.push_back(
                    singlePlaneFrame(file.path, static_cast<int>(i), file.info, file.layers[i])
                        .planes.front());
            camera.frames.push_back(std::move(frame));
            chunk.groups.front().cameras.push_back(std::move(camera));
        }
        out.push_back(std::move(chunk));
    }
}

void TaskAddPhotos::layoutMultiplaneFoldersAsBands(const TaskAddPhotos& task,
                                                   const std::vector<FolderRecord>& folders,
                                                   std::vector<ChunkInfo>& out) {
    ChunkInfo chunk = singleGroupChunk(std::string());
    chunk.groups.front().cameras =
        camerasAcrossFolders(task, folders, [](CameraInfo& camera, const FileRecord& file) {
            if (camera.frames.empty()) camera.frames.emplace_back();
            camera.frames.front().planes.push_back(firstImageFrame(file).planes.front());
        });
    out.push_back(std::move(chunk));
}

void TaskAddPhotos::layoutMultiplaneFoldersAsCameras(const TaskAddPhotos& /*task*/,
                                                     const std::vector<FolderRecord>& folders,
                                                     std::vector<ChunkInfo>& out) {
    ChunkInfo chunk = singleGroupChunk(std::string());
    for (const FolderRecord& folder : folders) {
        CameraInfo camera;
        camera.label = folder.label;
        FrameInfo frame;
        for (const FileRecord& file : folder.files)
            frame.planes.push_back(firstImageFrame(file).planes.front());
        camera.frames.push_back(std::move(frame));
        chunk.groups.front().cameras.push_back(std::move(camera));
    }
    out.push_back(std::move(chunk));
}

void TaskAddPhotos::layoutMultiplaneFromMetadata(const TaskAddPhotos& task,
                                                 const std::vector<FolderRecord>& folders,
                                                 std::vector<ChunkInfo>& out) {
    // band index -> sort value (central wavelength)
    std::map<int, double> bands;
    // capture key -> band index -> planes
    std::map<std::string, std::map<int, std::vector<PlaneInfo>>> captures;
    for (const FolderRecord& folder : folders) {
        for (const FileRecord& file : folder.files) {
            const MetaData meta = metaOf(file.layers.front());
            int band = -1;
            if (meta.contains("Pix4D/RigCameraIndex"))
                band = parseInt(meta.value("Pix4D/RigCameraIndex"));
            if (band == -1 && !meta.contains("Pix4D/RigName")) continue;
            std::string capture;
            if (meta.contains("Pix4D/CaptureUUID"))
                capture = meta.value("Pix4D/CaptureUUID");
            else if (meta.contains("MicaSense/CaptureId"))
                capture = meta.value("MicaSense/CaptureId");
            if (capture.empty()) {
                capture = fileBaseNameLower(file.path);
                const size_t cut = capture.find_last_of("_- ");
                if (cut != std::string::npos) capture = capture.substr(0, cut);
            }
            double wavelength = 0;
            if (meta.contains("FLIR/CentralWavelength"))
                wavelength = parseDouble(meta.value("FLIR/CentralWavelength"));
            else if (meta.contains("Pix4D/CentralWavelength"))
                wavelength = parseDouble(meta.value("Pix4D/CentralWavelength"));
            bands[band] = wavelength;
            captures[capture][band].push_back(firstImageFrame(file).planes.front());
        }
    }
    if (bands.size() < 2) return;
    std::vector<std::pair<double, int>> order;
    for (const auto& band : bands) order.emplace_back(band.second, band.first);
    std::sort(order.begin(), order.end());

    ChunkInfo chunk = singleGroupChunk(std::string());
    for (auto& capture : captures) {
        auto& planes_by_band = capture.second;
        size_t n = planes_by_band.begin()->second.size();
        bool uniform = true;
        for (auto& band : planes_by_band) {
            std::stable_sort(
                band.second.begin(), band.second.end(), [](const PlaneInfo& a, const PlaneInfo& b) {
                    return naturalLess(a.path, b.path);
                });
            if (band.second.size() != n) uniform = false;
        }
        if (!uniform || planes_by_band.size() != bands.size()) continue;
        for (size_t k = 0; k < n; ++k) {
            CameraInfo camera;
            FrameInfo frame;
            for (const auto& band : order) frame.planes.push_back(planes_by_band[band.second][k]);
            camera.label = task.cameraLabel(frame.planes.front().path, frame.planes.front().layer);
            camera.frames.push_back(std::move(frame));
            chunk.groups.front().cameras.push_back(std::move(camera));
        }
    }
    if (!chunk.groups.front().cameras.empty()) out.push_back(std::move(chunk));
}

std::shared_ptr<CameraBase> TaskAddPhotos::createCamera(
    const std::shared_ptr<Chunk>& chunk,
    SensorLookup& lookup,
    CameraInfo& record,
    const std::shared_ptr<CameraGroup>& group) const {
    if (record.frames.empty() || record.frames.front().planes.empty()) return nullptr;
    while (chunk->frameCount() < record.frames.size()) chunk->addFrame();

    const std::vector<PlaneInfo>& bands = record.frames.front().planes;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (size_t i = 0; i < bands.size(); ++i) {
        std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setLabel(cameraLabel(bands[i].path, bands[i].layer));
        if (group) camera->setGroup(group);
        if (i > 0) camera->setMaster(cameras.front());
        cameras.push_back(camera);
    }
    for (size_t f = 0; f < record.frames.size(); ++f) {
        std::shared_ptr<Frame> frame = chunk->frameAt(f);
        std::vector<PlaneInfo>& planes = record.frames[f].planes;
        // Every frame holds as many bands as the first; extra bands have no camera.
        for (size_t i = 0; i < planes.size() && i < cameras.size(); ++i) {
            PlaneInfo& plane = planes[i];
            plane.camera = frame ? frame->camera(cameras[i]->key()) : nullptr;
            if (!plane.camera) continue;
            auto photo = std::make_shared<Photo>();
            if (!photo->open(plane.path, plane.layer, plane.header, plane.info)) continue;
            plane.camera->setPhoto(photo);
            if (cameras[i]->orientation() == 0) cameras[i]->setOrientation(photo->orientation());
            // Radiometric cameras record their lens fall-off and the readout motion per photo, in
            // vendor tags only the full read of the header keeps.
            MetaData meta;
            meta.setImageInfo(plane.header.channels != 0 ? plane.header : photo->readImageInfo(),
                              true);
            const Vignetting vignetting = meta.radiometricVignetting();
            if (!vignetting.channels.empty()) plane.camera->setVignetting(vignetting);
            if (load_xmp_shutter) {
                const RollingShutter shutter = meta.rollingShutter();
                if (!shutter.isZero()) cameras[i]->setRollingShutter(shutter);
            }
        }
    }
    std::vector<ImageInfo> headers;
    for (const PlaneInfo& plane : bands) headers.push_back(plane.header);
    const std::vector<std::shared_ptr<Sensor>> sensors = lookup.sensors(headers);
    for (size_t i = 0; i < cameras.size() && i < sensors.size(); ++i)
        cameras[i]->setSensor(sensors[i]);
    return cameras.front();
}

void TaskAddPhotos::addToChunk(const std::shared_ptr<Chunk>& chunk, ChunkInfo& record) const {
    if (!chunk) throw null_chunk();
    const std::shared_ptr<CameraGroup> target = chunk->cameraGroup(group);

    bool had_reference = false;
    for (const auto& camera : chunk->cameras(0))
        if (camera->reference().location_set) had_reference = true;
    for (const auto& marker : chunk->markers(0))
        if (marker->reference().location_set) had_reference = true;

    SensorLookup lookup;
    lookup.load_xmp_calibration = load_xmp_calibration;
    lookup.load_xmp_antenna = load_xmp_antenna;
    lookup.init(chunk);

    std::vector<std::shared_ptr<CameraBase>> created;
    for (GroupInfo& group_record : record.groups) {
        std::shared_ptr<CameraGroup> camera_group = target;
        if (record.groups.size() >= 2) {
            camera_group = chunk->addCameraGroup();
            camera_group->setLabel(group_record.label);
        }
        for (CameraInfo& camera : group_record.cameras) {
            std::shared_ptr<CameraBase> master = createCamera(chunk, lookup, camera, camera_group);
            if (master) created.push_back(master);
        }
    }
    chunk->sortCamerasByLabel();

    if (!load_reference || chunk->frameCount() == 0) return;
    const std::shared_ptr<Frame> first = chunk->frameAt(0);
    const CoordinateSystem wgs84("EPSG::4326");
    uint64_t stored = 0;
    uint64_t disabled = 0;
    for (const auto& master : created) {
        const std::shared_ptr<Camera> camera = first ? first->camera(master->key()) : nullptr;
        const std::shared_ptr<Photo> photo = camera ? camera->photo() : nullptr;
        if (!photo || !photo->meta || photo->meta->size() == 0) continue;
        CameraBase::Reference reference;
        referenceFromMetaData(reference, *photo->meta, load_xmp_orientation, load_xmp_accuracy);
        if (!reference.location_set && !reference.rotation_set) continue;
        if (!(chunk->crs() == wgs84) && !had_reference) chunk->setCrs(wgs84);
        if (!(chunk->crs() == wgs84)) continue;
        master->setReference(reference);
        ++stored;
        if (!reference.enabled) ++disabled;
    }
    if (disabled > 0)
        std::cerr << "Warning: disabled " << disabled << "/" << stored
                  << " reference records with zero GPS coordinates" << std::endl;
}

void TaskAddPhotos::addChunks(const std::shared_ptr<Workspace>& document,
                              std::vector<ChunkInfo>& records,
                              const std::shared_ptr<Chunk>& current) const {
    if (!document) throw std::runtime_error("Null document");
    for (ChunkInfo& record : records) {
        std::shared_ptr<Chunk> chunk;
        if (records.size() >= 2 || !record.label.empty()) {
            chunk = Chunk::create();
            chunk->setLabel(record.label);
            if (!document->appendChunk(chunk))
                throw std::runtime_error("Can't add chunk \"" + record.label + "\"");
        } else {
            chunk = current ? current : document->addChunk();
        }
        addToChunk(chunk, record);
    }
}

bool TaskAddPhotos::hasVariableZoom(const ChunkInfo& record) {
    return collectsSeveral(record,
                           [](SensorLookup::SensorKey& key, SensorLookup::SensorKey& collecting) {
                               key.ignoreOrientation();
                               collecting = key;
                               collecting.ignoreFocalLength();
                           });
}

bool TaskAddPhotos::hasMixedOrientation(const ChunkInfo& record) {
    return collectsSeveral(record,
                           [](SensorLookup::SensorKey& key, SensorLookup::SensorKey& collecting) {
                               key.ignoreFocalLength();
                               collecting = key;
                               collecting.ignoreOrientation();
                           });
}

}  // namespace quarvel
