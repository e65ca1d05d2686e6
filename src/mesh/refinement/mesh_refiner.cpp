#include "mesh/refinement/mesh_refiner.h"

#include "core/blocking_queue.h"
#include "core/exceptions.h"
#include "core/memory_info.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/progress_demultiplexer.h"
#include "dense/depthmaps/depth_map_builder_cache.h"
#include "document/camera.h"
#include "document/frame.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "gpu/context.h"
#include "gpu/gpu_settings.h"
#include "gpu/opencl/opencl_loader.h"
#include "mesh/gpu/fill_memory.h"
#include "mesh/gpu/photometric_gradient.h"
#include "mesh/gpu/rasterization.h"
#include "mesh/gpu/refinement_programs.h"
#include "mesh/gpu/update_mesh.h"
#include "mesh/gpu/warp_image.h"
#include "mesh/gpu/zncc.h"
#include "mesh/refinement/mesh_subdivision.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quarvel {

namespace {

// The device plan keeps a margin on the estimate and uses only part of the device's memory.
constexpr float kMemorySafety = 1.1f;
constexpr float kMemoryUsable = 0.8f;
// The weight of the photometric term in the vertex update.
constexpr float kGradientStep = 1.0f;

// Worker threads of one step: started over a body, closed and joined by the owner, also when
// the owner leaves by an exception (the queues are closed first so that no worker waits for
// ever).
class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { stop(); }

    void onStop(std::function<void()> close) { closers_.push_back(std::move(close)); }
    void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
    void stop() {
        for (auto& close : closers_) close();
        for (std::thread& t : threads_)
            if (t.joinable()) t.join();
        threads_.clear();
    }

private:
    std::vector<std::function<void()>> closers_;
    std::vector<std::thread> threads_;
};

std::uint64_t planBytes(std::uint64_t bytes) {
    return static_cast<std::uint64_t>(static_cast<float>(bytes) * kMemorySafety / kMemoryUsable);
}

std::string partName(const Camera& camera, const refinement::CameraPart& part) {
    const std::shared_ptr<CameraBase> base = camera.base();
    return (base ? base->label() : std::string()) + std::to_string(part.x) + std::to_string(part.y);
}

// A view of a tile's window of the scaled photo, sharing its pixels. Tiles come from the
// camera's image size at the level; a photo decoded smaller than that would be read past its
// end, so the window is checked against it.
any_image tileView(const any_image& photo, const refinement::CameraPart& part) {
    if (photo.data == nullptr || part.x < 0 || part.y < 0 || part.width < 0 || part.height < 0 ||
        static_cast<std::size_t>(part.x) + static_cast<std::size_t>(part.width) > photo.width ||
        static_cast<std::size_t>(part.y) + static_cast<std::size_t>(part.height) > photo.height)
        throw image_size_mismatch("Image size mismatch: tile outside the scaled photo");
    any_image view = photo;
    view.data = photo.data + static_cast<std::size_t>(part.y) * photo.stride +
                static_cast<std::size_t>(part.x) * static_cast<std::size_t>(photo.channels) *
                    photo.sampleSize();
    view.width = static_cast<std::size_t>(part.width);
    view.height = static_cast<std::size_t>(part.height);
    return view;
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

// The OpenCL device of the processor (PoCL), for refining without a GPU.
std::vector<gpu::Device> processorDevices() {
    std::vector<gpu::Device> result;
    if (!OpenCLLoader::load()) return result;
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) return result;
    std::vector<cl_platform_id> ids(platforms);
    if (clGetPlatformIDs(platforms, ids.data(), nullptr) != CL_SUCCESS) return result;
    for (cl_platform_id platform : ids) {
        cl_device_id device = nullptr;
        cl_uint count = 0;
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &device, &count) != CL_SUCCESS ||
            count == 0)
            continue;
        gpu::Device record;
        char name[256] = {0};
        clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr);
        record.name = name;
        cl_ulong memory = 0;
        clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(memory), &memory, nullptr);
        record.globalMemSize = memory;
        record.isOpenCL = true;
        record.clDevice = device;
        result.push_back(record);
        break;
    }
    return result;
}

}  // namespace

MeshRefiner::MeshRefiner(const oriented_bbox3<double>& region,
                         const std::set<unsigned int>& cameraKeys,
                         int quality,
                         int iterations,
                         unsigned int maxGpuMultiplier,
                         float smoothness)
    : quality_(quality),
      iterations_(iterations),
      smoothness_(smoothness),
      maxGpuMultiplier_(maxGpuMultiplier),
      cameraKeys_(cameraKeys.begin(), cameraKeys.end()),
      region_(region) {}

MeshRefiner::~MeshRefiner() = default;

void MeshRefiner::setDevices(const std::vector<gpu::Device>& devices) {
    devices_ = devices;
    devicesGiven_ = true;
}

std::string MeshRefiner::qualityName(int level) {
    return refinement::qualityName(level);
}

gpu::Context MeshRefiner::openDeviceContext(int device) const {
    gpu::Context context;
    const gpu::Device& d = devices_.at(static_cast<std::size_t>(device));
    if (d.isCuda)
        context.setCudaDevice(d.cudaDevice);
    else if (d.isOpenCL)
        context.setOpenCLDevice(d.clDevice);
    context.activate();
    return context;
}

std::shared_ptr<Camera> MeshRefiner::cameraOf(unsigned int key) const {
    std::shared_ptr<Camera> camera = frame_->camera(static_cast<int>(key));
    if (!camera) throw null_camera();
    return camera;
}

void MeshRefiner::prepareDevice(int device) {
    gpu::Context context = openDeviceContext(device);
    const gpu::Device& d = devices_[static_cast<std::size_t>(device)];
    if (d.isCuda || !d.isOpenCL || cameraKeys_.empty()) return;
    std::set<std::pair<int, int>> kinds;
    for (unsigned int key : cameraKeys_) {
        const std::shared_ptr<Camera> camera = cameraOf(key);
        const std::shared_ptr<Photo> photo = camera->photo();
        if (!photo) throw null_photo();
        const ImageInfo info = photo->readImageInfo();
        // The photo cache delivers three unsigned channels (float stays float).
        int type = info.data_type;
        if (type == kDataTypeInt8) type = kDataTypeUInt8;
        if (type == kDataTypeInt16) type = kDataTypeUInt16;
        if (type == kDataTypeInt32) type = kDataTypeUInt32;
        if (type == kDataTypeFloat16) type = kDataTypeFloat32;
        kinds.insert({type, 3});
    }
    for (const auto& kind : kinds) gpu::buildRefinementKernels(kind.first, kind.second);
}

void MeshRefiner::planDevices() {
    const std::uint64_t qc = memoryModel_.largestCameraMemory();
    const std::uint64_t qm = memoryModel_.meshMemory(1);
    std::cout << "Memory required on each device: " << (planBytes(qc) >> 20) << " Mb + "
              << (planBytes(qm) >> 20) << " Mb = " << (planBytes(qc + qm) >> 20) << " Mb"
              << std::endl;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const gpu::Device& d = devices_[i];
        const std::uint64_t available = std::min(d.globalMemSize, d.freeMemory());
        const auto budget = static_cast<std::uint64_t>(static_cast<float>(available) *
                                                       kMemoryUsable / kMemorySafety);
        budgetPerWorker_[i] = static_cast<std::size_t>(budget);
        const DeviceMemoryPlan plan = memoryModel_.plan(static_cast<std::size_t>(budget));
        if (plan.referenceParts > 1 || plan.neighbourParts > 1 || plan.meshParts > 1) {
            workersPerDevice_[i] = 1;
            std::cout << "Using device '" << d.name << "' with out of core " << plan.referenceParts
                      << "x" << plan.neighbourParts << "x" << plan.meshParts << " subdivision"
                      << std::endl;
            continue;
        }
        const std::uint64_t per_worker = qc + qm;
        std::size_t k =
            std::min<std::uint64_t>(std::max(maxGpuMultiplier_, 1u),
                                    per_worker == 0 ? maxGpuMultiplier_ : budget / per_worker);
        // The plan fitted once, so at least one worker runs.
        k = std::max<std::size_t>(k, 1);
        if (k != workersPerDevice_[i]) {
            workersPerDevice_[i] = k;
            std::cout << "Using device '" << d.name << "' in concurrent. (" << k << " times)"
                      << std::endl;
        }
        budgetPerWorker_[i] = static_cast<std::size_t>(budget / workersPerDevice_[i]);
    }
}

DeviceMemoryPlan MeshRefiner::planFor(int device, unsigned int key) const {
    return memoryModel_.plan(budgetPerWorker_.at(static_cast<std::size_t>(device)),
                             static_cast<int>(key));
}

std::vector<refinement::CameraPart> MeshRefiner::cameraParts(const Camera& camera,
                                                             unsigned int key,
                                                             std::int64_t parts) const {
    return refinement::cameraParts(camera.imageWidth(), camera.imageHeight(), key, level_, parts);
}

void MeshRefiner::rasterizePart(refinement::CameraDataGPU& tile,
                                const Camera& camera,
                                refinement::MeshDataGPU& meshData,
                                std::uint64_t facesPerBlock,
                                bool restrict,
                                const std::vector<std::uint32_t>& faces,
                                gpu::shared_device_buffer_typed<unsigned int>& faceBuffer) const {
    const CameraTransform transform = camera.cameraTransform();
    const refinement::CameraPart& part = tile.part;
    const Mesh& mesh = *mesh_;
    std::vector<std::uint32_t> clipped;
    for (const bool only_depth : {true, false}) {
        refinement::CameraDataGPU target = tile;
        meshData.forEachBlock(
            facesPerBlock,
            mesh,
            [&](refinement::MeshDataGPU& block, unsigned long first, unsigned long /*end*/) {
                const gpu::shared_device_buffer_typed<unsigned int>* records = &block.faces;
                int count = block.faceCount;
                if (restrict) {
                    const std::vector<std::uint32_t>& listed = block.clipToRange(faces, clipped);
                    const std::vector<std::uint32_t> device_faces = block.deviceFaces(listed, mesh);
                    count = static_cast<int>(listed.size());
                    if (count == 0) return;
                    faceBuffer.reserve(device_faces.size(), refinement::kBufferGrowth);
                    faceBuffer.upload(device_faces.data(), device_faces.size());
                    records = &faceBuffer;
                }
                if (count <= 0) return;
                gpu::rasterizeTriangles(*records,
                                        block.vertices,
                                        block.vertexExtra,
                                        target.depth,
                                        target.faceIds,
                                        target.attributesA,
                                        target.attributesB,
                                        count,
                                        block.vertexCount,
                                        transform,
                                        level_,
                                        static_cast<int>(target.width),
                                        static_cast<int>(target.height),
                                        part.x,
                                        part.y,
                                        static_cast<int>(first),
                                        part.innerX,
                                        part.innerY,
                                        part.innerX + part.innerWidth,
                                        part.innerY + part.innerHeight,
                                        only_depth);
            });
    }
}

MeshRefiner::FacePixels MeshRefiner::visibleFacePixels(const refinement::CameraPart& tile,
                                                       const Camera& camera,
                                                       refinement::CameraDataGPU& tileData,
                                                       refinement::MeshDataGPU& meshData,
                                                       const DeviceMemoryPlan& plan) const {
    tileData.prepare(partName(camera, tile), tile);
    gpu::shared_device_buffer_typed<unsigned int> no_buffer;
    const std::uint64_t per_block =
        ceilDiv(mesh_->faces.size(), std::max<std::uint64_t>(plan.meshParts, 1));
    rasterizePart(tileData, camera, meshData, per_block, false, {}, no_buffer);
    const std::size_t n = static_cast<std::size_t>(tileData.width * tileData.height);
    std::vector<unsigned int> ids(n);
    if (n != 0) tileData.faceIds.download(ids.data(), n);
    // The whole window counts, margin included: a face on a tile border is then seen whole in
    // one of the overlapping tiles, and the caller keeps the largest count of any tile.
    std::vector<std::uint32_t> seen;
    seen.reserve(n);
    for (const unsigned int id : ids)
        if (id != 0xFFFFFFFFu && id < mesh_->faces.size()) seen.push_back(id);
    std::sort(seen.begin(), seen.end());
    FacePixels result;
    for (std::size_t i = 0; i < seen.size();) {
        std::size_t j = i;
        while (j < seen.size() && seen[j] == seen[i]) ++j;
        result.emplace_back(seen[i], static_cast<std::uint32_t>(j - i));
        i = j;
    }
    return result;
}

MeshRefiner::FacePixels MeshRefiner::cameraFacePixels(int device,
                                                      unsigned int key,
                                                      refinement::CameraDataGPU& tileData,
                                                      refinement::MeshDataGPU& meshData,
                                                      bool& meshLoaded) const {
    const DeviceMemoryPlan plan = planFor(device, key);
    const std::shared_ptr<Camera> camera = cameraOf(key);
    const std::vector<refinement::CameraPart> tiles =
        cameraParts(*camera, key, static_cast<std::int64_t>(plan.referenceParts));
    if (plan.meshParts != 1) {
        meshData = refinement::MeshDataGPU();
        meshLoaded = false;
    } else if (!meshLoaded) {
        meshData.uploadWhole(*mesh_);
        meshLoaded = true;
    }
    FacePixels all;
    for (const refinement::CameraPart& tile : tiles) {
        const FacePixels part = visibleFacePixels(tile, *camera, tileData, meshData, plan);
        all.insert(all.end(), part.begin(), part.end());
    }
    // One entry per face: the largest count any tile gave.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a > b; });
    FacePixels result;
    for (const auto& entry : all)
        if (result.empty() || result.back().first != entry.first) result.push_back(entry);
    std::reverse(result.begin(), result.end());
    return result;
}

void MeshRefiner::pixelCountWorker(int device, KeyQueue* input, ResultQueue* result) const {
    try {
        gpu::Context context = openDeviceContext(device);
        refinement::CameraDataGPU tile;
        refinement::MeshDataGPU meshData;
        bool loaded = false;
        unsigned int key = 0;
        while (input->pop(key))
            result->push({key, cameraFacePixels(device, key, tile, meshData, loaded)});
    } catch (...) {
        input->setError();
        result->setError();
    }
}

std::vector<std::uint32_t> MeshRefiner::facePixelCounts(const ProgressCallback& progress) {
    const std::size_t faces = mesh_->faces.size();
    std::vector<std::uint32_t> best(faces, 0), second(faces, 0);
    std::size_t threads = 0;
    for (std::size_t w : workersPerDevice_) threads += w;
    KeyQueue input;
    ResultQueue result(2 * std::max<std::size_t>(threads, 1));
    {
        WorkerThreads workers;
        workers.onStop([&] {
            input.closeQuietly();
            // A worker may wait for room in the result queue that nobody reads any more (when
            // this thread left by an exception); a stored failure wakes it. After a normal end
            // every result has been read and no worker pushes again.
            result.setError(std::make_exception_ptr(std::runtime_error("Pixel counting stopped")));
        });
        for (std::size_t d = 0; d < devices_.size(); ++d)
            for (std::size_t w = 0; w < workersPerDevice_[d]; ++w)
                workers.start([this, d, &input, &result] {
                    pixelCountWorker(static_cast<int>(d), &input, &result);
                });
        for (unsigned int key : cameraKeys_) input.push(key);
        for (std::size_t i = 0; i < cameraKeys_.size(); ++i) {
            std::pair<unsigned int, FacePixels> item;
            if (!result.pop(item)) break;
            const FacePixels& list = item.second;
            const auto n = static_cast<std::int64_t>(list.size());
            // Each list names each face once, so no two iterations write the same face; the
            // best and second-best counts do not depend on the order of the lists.
#pragma omp parallel for schedule(static)
            for (std::int64_t j = 0; j < n; ++j) {
                const std::uint32_t face = list[static_cast<std::size_t>(j)].first;
                const std::uint32_t count = list[static_cast<std::size_t>(j)].second;
                if (face >= faces) continue;
                if (best[face] < count) {
                    second[face] = best[face];
                    best[face] = count;
                } else if (second[face] < count) {
                    second[face] = count;
                }
            }
            progress.progress(static_cast<double>(i + 1) * 100.0 /
                              static_cast<double>(cameraKeys_.size()));
        }
        input.closeQuietly();
        workers.stop();
    }
    input.rethrowError();
    return second;
}

void MeshRefiner::subdivide(const ProgressCallback& progress) {
    progress.status("Subdividing mesh...");
    const ProgressAdaptor counting(progress, 0, 25);
    const std::vector<std::uint32_t> counts = facePixelCounts(counting);
    std::vector<float> sizes(counts.begin(), counts.end());
    refinement::subdivideBySize(*mesh_, sizes);
}

void MeshRefiner::selectPairs(const ProgressCallback& /*progress*/) {
    pairs_ = refinement::selectCameraPairs(*frame_, cameraKeys_);
}

void MeshRefiner::computeVisibility(const ProgressCallback& /*progress*/) {
    visibleFaces_.clear();
    const refinement::AdjacencyMesh topology = refinement::makeAdjacencyMesh(*mesh_);
    KeyQueue queue;
    Mutex mutex;
    {
        WorkerThreads workers;
        workers.onStop([&] { queue.closeQuietly(); });
        for (std::size_t d = 0; d < devices_.size(); ++d)
            for (std::size_t w = 0; w < workersPerDevice_[d]; ++w)
                workers.start([this, d, &queue, &mutex, &topology] {
                    visibilityWorker(static_cast<int>(d), &queue, &mutex, &topology);
                });
        for (unsigned int key : cameraKeys_) queue.push(key);
        queue.close();
        workers.stop();
    }
    // A worker that failed after the last key was pushed left cameras without visible faces;
    // its failure is raised here rather than refining with them silently missing.
    queue.rethrowError();
}

void MeshRefiner::visibilityWorker(int device,
                                   KeyQueue* queue,
                                   Mutex* mutex,
                                   const refinement::AdjacencyMesh* topology) {
    try {
        gpu::Context context = openDeviceContext(device);
        refinement::CameraDataGPU tile;
        refinement::MeshDataGPU meshData;
        bool loaded = false;
        unsigned int key = 0;
        while (queue->pop(key)) {
            const FacePixels seen = cameraFacePixels(device, key, tile, meshData, loaded);
            std::vector<std::uint32_t> faces;
            faces.reserve(seen.size());
            for (const auto& entry : seen) faces.push_back(entry.first);
            std::vector<std::uint32_t> widened = refinement::widenFaces(*topology, faces);
            MutexLock lock(*mutex);
            visibleFaces_[key] = std::move(widened);
        }
    } catch (...) {
        queue->setError();
    }
}

void MeshRefiner::refineWorker(int device) {
    try {
        gpu::Context context = openDeviceContext(device);
        unsigned int key = 0;
        while (inputQueue_->pop(key)) {
            ProgressDemultiplexer::ProgressPart part(
                *workerProgress_, 100.0 / static_cast<double>(cameraKeys_.size()));
            processCamera(key, device, part);
            doneQueue_->push(key);
        }
    } catch (...) {
        inputQueue_->setError();
        doneQueue_->setError();
    }
}

void MeshRefiner::processCamera(unsigned int a, int device, const ProgressCallback& progress) {
    using refinement::CameraDataGPU;
    using refinement::CameraPart;
    using refinement::MeshDataGPU;
    using refinement::ReprojectedCamera;

    const DeviceMemoryPlan plan = planFor(device, a);
    const auto g = std::max<std::int64_t>(plan.referenceParts, 1);
    const auto e = std::max<std::int64_t>(plan.neighbourParts, 1);
    const auto k = std::max<std::uint64_t>(plan.meshParts, 1);
    const Mesh& mesh = *mesh_;
    const std::size_t vertex_count = mesh.vertices.size();
    const std::uint64_t per_block = std::max<std::uint64_t>(ceilDiv(mesh.faces.size(), k), 1);

    std::unique_ptr<refinement::CameraDataSwap> swap;
    std::unique_ptr<refinement::ReprojectedCameraSwap> reprojected_swap;
    if (g > 1 || e > 1) {
        swap = std::make_unique<refinement::CameraDataRealSwap>();
        reprojected_swap = std::make_unique<refinement::ReprojectedCameraRealSwap>();
    } else {
        swap = std::make_unique<refinement::CameraDataSwap>();
        reprojected_swap = std::make_unique<refinement::ReprojectedCameraSwap>();
    }

    const std::shared_ptr<Camera> reference = cameraOf(a);
    const CameraTransform reference_transform = reference->cameraTransform();
    const std::vector<CameraPart> reference_tiles = cameraParts(*reference, a, g);
    static const std::vector<unsigned int> no_partners;
    const auto partners_found = pairs_.find(a);
    const std::vector<unsigned int>& partners =
        partners_found == pairs_.end() ? no_partners : partners_found->second;
    const refinement::CameraKeyMap shared = refinement::pairFaceSets(a, pairs_, visibleFaces_);
    std::vector<std::uint32_t> reference_faces;
    {
        const auto own = visibleFaces_.find(a);
        if (own != visibleFaces_.end()) reference_faces = own->second;
        for (unsigned int p : partners) {
            const auto other = visibleFaces_.find(p);
            if (other != visibleFaces_.end())
                reference_faces.insert(
                    reference_faces.end(), other->second.begin(), other->second.end());
        }
        std::sort(reference_faces.begin(), reference_faces.end());
        reference_faces.erase(std::unique(reference_faces.begin(), reference_faces.end()),
                              reference_faces.end());
    }

    MeshDataGPU meshData;
    const bool whole = k == 1;
    std::vector<float> camera_sums(4 * vertex_count, 0.0f);
    std::vector<float> pair_sums;
    if (whole)
        meshData.uploadWhole(mesh);
    else
        pair_sums.assign(5 * vertex_count, 0.0f);

    CameraDataGPU reference_data, partner_data;
    ReprojectedCamera reprojected;
    gpu::shared_device_buffer_typed<unsigned int> face_buffer;

    auto photoOf = [&](const std::shared_ptr<Camera>& camera) { return imageCache_->get(camera); };
    auto prepareParts = [&](unsigned int c,
                            const std::shared_ptr<Camera>& camera,
                            CameraDataGPU& data,
                            const std::vector<CameraPart>& tiles,
                            const std::vector<std::uint32_t>& faces) {
        const any_image photo = photoOf(camera);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            data.upload(partName(*camera, tiles[i]), tileView(photo, tiles[i]), tiles[i]);
            rasterizePart(data, *camera, meshData, per_block, true, faces, face_buffer);
            swap->store({c, static_cast<int>(i)}, data);
        }
    };
    prepareParts(a, reference, reference_data, reference_tiles, reference_faces);
    const any_image reference_photo = photoOf(reference);

    for (std::size_t pi = 0; pi < partners.size(); ++pi) {
        const unsigned int p = partners[pi];
        const std::shared_ptr<Camera> partner = cameraOf(p);
        const CameraTransform partner_transform = partner->cameraTransform();
        const std::vector<CameraPart> partner_tiles = cameraParts(*partner, p, e);
        const auto faces_found = shared.find(p);
        static const std::vector<std::uint32_t> none;
        prepareParts(p,
                     partner,
                     partner_data,
                     partner_tiles,
                     faces_found == shared.end() ? none : faces_found->second);
        const any_image partner_photo = photoOf(partner);
        const std::string partner_label = partner->base() ? partner->base()->label() : "";

        gpu::shared_device_buffer_typed<float> sums0(2), sums1(2);
        gpu::fill_memory(sums0, 0.0f, 2);
        gpu::fill_memory(sums1, 0.0f, 2);
        float variance_max = FLT_MIN;

        // Correlation over the reference tiles.
        for (std::size_t i = 0; i < reference_tiles.size(); ++i) {
            const CameraPart& rt = reference_tiles[i];
            const any_image reference_view = tileView(reference_photo, rt);
            swap->restore({a, static_cast<int>(i)}, reference_data, reference_view);
            reprojected.name = reference_data.name;
            reprojected.partnerLabel = partner_label;
            reprojected.resize(reference_data.width,
                               reference_data.height,
                               reference_data.channels,
                               reference_data.dataType);
            for (std::size_t j = 0; j < partner_tiles.size(); ++j) {
                const CameraPart& pt = partner_tiles[j];
                swap->restore({p, static_cast<int>(j)}, partner_data, tileView(partner_photo, pt));
                gpu::warpImage(reprojected.image,
                               reprojected.weight,
                               reprojected.mask,
                               partner_data.image,
                               reference_data.depth,
                               partner_data.depth,
                               reference_data.attributesA,
                               partner_data.attributesA,
                               reference_transform,
                               rt.width,
                               rt.height,
                               rt.x,
                               rt.y,
                               sums0,
                               partner_transform,
                               pt.width,
                               pt.height,
                               pt.x,
                               pt.y,
                               sums1,
                               rt.innerX,
                               rt.innerY,
                               rt.innerX + rt.innerWidth,
                               rt.innerY + rt.innerHeight,
                               pt.innerX,
                               pt.innerY,
                               std::min(pt.innerX + pt.innerWidth, pt.width - 1),
                               std::min(pt.innerY + pt.innerHeight, pt.height - 1),
                               level_,
                               reference_data.channels);
            }
            gpu::calcZNCCPair(reference_data.image,
                              reprojected.image,
                              reprojected.mask,
                              reprojected.stats[0],
                              reprojected.stats[1],
                              reprojected.stats[2],
                              reprojected.stats[3],
                              reprojected.stats[4],
                              reprojected.stats[5],
                              rt.width,
                              rt.height,
                              reference_data.channels);
            variance_max = std::max(variance_max,
                                    gpu::getVarianceMax(reprojected.mask,
                                                        reprojected.stats[5],
                                                        rt.width,
                                                        rt.height,
                                                        reference_data.channels));
            swap->store({a, static_cast<int>(i)}, reference_data);
            reprojected_swap->store({a, static_cast<int>(i)}, reprojected);
        }
        float partner_sums[2] = {0, 0};
        sums1.download(partner_sums, 2);
        const double v =
            partner_sums[1] != 0.0f ? static_cast<double>(partner_sums[0]) / partner_sums[1] : 0.0;
        const double focal_product =
            reference_transform.calibration().f * partner_transform.calibration().f;
        const auto weight = focal_product != 0.0 ? static_cast<float>(v / focal_product) : 0.0f;

        // Gradients over the reference tiles.
        for (std::size_t i = 0; i < reference_tiles.size(); ++i) {
            const CameraPart& rt = reference_tiles[i];
            swap->restore({a, static_cast<int>(i)}, reference_data, tileView(reference_photo, rt));
            reprojected_swap->take({a, static_cast<int>(i)}, reprojected);
            const std::size_t n =
                static_cast<std::size_t>(rt.width) * static_cast<std::size_t>(rt.height);
            gpu::fill_memory(reprojected.work[0], 0.0f, static_cast<int>(n));
            gpu::fill_memory(reprojected.work[1], 0.0f, static_cast<int>(n));
            reprojected.name = reference_data.name;
            reprojected.partnerLabel = partner_label;
            gpu::normalizeDZNCCWeight(reprojected.weight,
                                      reprojected.mask,
                                      reprojected.stats[5],
                                      rt.width,
                                      rt.height,
                                      reference_data.channels,
                                      variance_max);
            for (std::size_t j = 0; j < partner_tiles.size(); ++j) {
                const CameraPart& pt = partner_tiles[j];
                swap->restore({p, static_cast<int>(j)}, partner_data, tileView(partner_photo, pt));
                gpu::photometricGradient(reference_data.depth,
                                         reference_data.attributesA,
                                         partner_data.image,
                                         reprojected.stats[4],
                                         reprojected.stats[5],
                                         reprojected.work[0],
                                         reprojected.work[1],
                                         reference_transform,
                                         rt.width,
                                         rt.height,
                                         rt.x,
                                         rt.y,
                                         partner_transform,
                                         pt.width,
                                         pt.height,
                                         pt.x,
                                         pt.y,
                                         pt.innerX,
                                         pt.innerY,
                                         std::min(pt.innerX + pt.innerWidth, pt.width - 1),
                                         std::min(pt.innerY + pt.innerHeight, pt.height - 1),
                                         level_,
                                         weight);
            }
            for (std::uint64_t s = 0; s < mesh.faces.size(); s += per_block) {
                const std::uint64_t end = std::min<std::uint64_t>(s + per_block, mesh.faces.size());
                if (!whole)
                    meshData.uploadRange(
                        mesh, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(end));
                gpu::updateMesh(reference_data.faceIds,
                                reference_data.attributesB,
                                reference_data.attributesA,
                                reprojected.work[0],
                                reprojected.work[1],
                                meshData.faces,
                                meshData.pairUpdates,
                                rt.width,
                                rt.height,
                                rt.x,
                                rt.y,
                                static_cast<int>(s),
                                static_cast<int>(end));
                if (whole) continue;
                // The block's vertex records to the host pair sums.
                std::vector<float> block(5 * static_cast<std::size_t>(meshData.vertexCount));
                if (!block.empty()) meshData.pairUpdates.download(block.data(), block.size());
                const auto nv = static_cast<std::int64_t>(vertex_count);
#pragma omp parallel for schedule(static)
                for (std::int64_t v = 0; v < nv; ++v) {
                    const int local = meshData.vertexMap[static_cast<std::size_t>(v)];
                    if (local < 0) continue;
                    for (int c = 0; c < 5; ++c)
                        pair_sums[5 * static_cast<std::size_t>(v) + static_cast<std::size_t>(c)] +=
                            block[5 * static_cast<std::size_t>(local) +
                                  static_cast<std::size_t>(c)];
                }
                if (meshData.vertexCount > 0)
                    gpu::fill_memory(meshData.pairUpdates, 0.0f, 5 * meshData.vertexCount);
            }
        }

        if (whole) {
            gpu::addPairVerticesUpdates(
                meshData.pairUpdates, meshData.vertexUpdates, static_cast<int>(vertex_count));
            gpu::fill_memory(meshData.pairUpdates, 0.0f, static_cast<int>(5 * vertex_count));
        } else {
            const auto nv = static_cast<std::int64_t>(vertex_count);
#pragma omp parallel for schedule(static)
            for (std::int64_t v = 0; v < nv; ++v) {
                float* pair = &pair_sums[5 * static_cast<std::size_t>(v)];
                const float n = pair[4], w = pair[3];
                // A vertex touched by a single pixel of the pair is too uncertain to move.
                if (w != 0.0f && n != 0.0f && n > 1.5f) {
                    float* cam = &camera_sums[4 * static_cast<std::size_t>(v)];
                    cam[0] += pair[0] / n;
                    cam[1] += pair[1] / n;
                    cam[2] += pair[2] / n;
                    cam[3] += w / n;
                }
                for (int c = 0; c < 5; ++c) pair[c] = 0.0f;
            }
        }
        progress.progress(static_cast<double>(pi + 1) * 100.0 /
                          static_cast<double>(partners.size()));
    }
    swap->clear();
    reprojected_swap->clear();
    progress.progress(100);

    if (whole && vertex_count > 0)
        meshData.vertexUpdates.download(camera_sums.data(), camera_sums.size());
    CameraUpdate update;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const float* s = &camera_sums[4 * v];
        if (s[3] != 0.0f)
            update.push_back({static_cast<std::uint32_t>(v), {s[0], s[1], s[2], s[3]}});
    }
    MutexLock lock(accumulatorsMutex_);
    cameraUpdates_[a] = std::move(update);
}

void MeshRefiner::loadPhotos(const ProgressCallback& progress) {
    progress.status("Loading photos...");
    progress.progress(0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Camera>> cameras;
    for (unsigned int key : cameraKeys_) cameras.push_back(frame_->camera(static_cast<int>(key)));
    imageCache_->preload(cameras, progress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "loaded photos in " << std::max(seconds, 0.0) << " seconds" << std::endl;
}

void MeshRefiner::iterate(float step) {
    cameraUpdates_.clear();
    for (unsigned int key : cameraKeys_) inputQueue_->push(key);
    for (std::size_t i = 0; i < cameraKeys_.size(); ++i) {
        unsigned int key = 0;
        if (!doneQueue_->pop(key)) break;
    }
    std::vector<refinement::VertexAccumulator> accumulators(
        mesh_->vertices.size(), refinement::VertexAccumulator{0, 0, 0, 0});
    // In camera key order, whatever order the workers finished in.
    for (const auto& [key, update] : cameraUpdates_)
        for (const auto& [v, values] : update)
            if (v < accumulators.size())
                for (int c = 0; c < 4; ++c)
                    accumulators[v][static_cast<std::size_t>(c)] +=
                        values[static_cast<std::size_t>(c)];
    cameraUpdates_.clear();
    const std::vector<refinement::VertexVector> smoothing = refinement::smoothingVectors(*mesh_);
    refinement::moveVertices(*mesh_, accumulators, smoothing, smoothness_, step);
}

std::shared_ptr<MeshModel> MeshRefiner::refine(const std::shared_ptr<Frame>& frame,
                                               const ProgressCallback& progress) {
    if (used_) throw std::logic_error("MeshRefiner::refine runs once per object");
    used_ = true;
    if (!frame) throw null_frame();
    const std::shared_ptr<MeshModel> source = frame->model();
    if (!source) throw null_model();
    progress.status("Initializing...");
    const std::shared_ptr<Mesh> source_mesh = source->mesh();
    if (!source_mesh) throw null_mesh();
    auto result = std::make_shared<MeshModel>();
    std::shared_ptr<Mesh> copy = source_mesh->clone();
    const auto faces = static_cast<std::int64_t>(copy->faces.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t f = 0; f < faces; ++f) copy->faces[static_cast<std::size_t>(f)].flags &= ~3u;
    copy->texture.vertices.clear();
    copy->texture.faces.clear();
    result->setMesh(copy);
    mesh_ = copy.get();
    level_ = -1;

    // Cameras whose view meets the region.
    std::vector<vector3<double>> corners;
    for (int i = 0; i < 8; ++i) {
        const vector3<double> half((i & 1 ? -0.5 : 0.5) * region_.size[0],
                                   (i & 2 ? -0.5 : 0.5) * region_.size[1],
                                   (i & 4 ? -0.5 : 0.5) * region_.size[2]);
        corners.push_back(region_.center + region_.rotation * half);
    }
    std::vector<unsigned int> kept;
    for (unsigned int key : cameraKeys_) {
        const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(key));
        if (camera && camera->cameraTransform().intersectsFrustum(corners)) kept.push_back(key);
    }
    std::sort(kept.begin(), kept.end());
    cameraKeys_ = kept;
    if (cameraKeys_.size() < 2) throw std::runtime_error("Not enough views to refine");

    if (!devicesGiven_) {
        devices_ = gpu::selectDevices(gpuMask.load());
        // Without a GPU the OpenCL device of the processor (PoCL) does the image work.
        if (devices_.empty()) devices_ = processorDevices();
    }
    if (devices_.empty()) throw std::runtime_error("CPU is not supported yet!");
    workersPerDevice_.assign(devices_.size(), 1);
    budgetPerWorker_.assign(devices_.size(), 0);
    for (const gpu::Device& d : devices_)
        if (d.isCuda)
            std::cout << "Device '" << d.name << "' has " << (d.freeMemory() >> 20)
                      << " Mb of free memory" << std::endl;

    frame_ = frame;
    for (std::size_t d = 0; d < devices_.size(); ++d) prepareDevice(static_cast<int>(d));
    cacheBudget_ = static_cast<std::size_t>(totalMemory() / 2);
    runStages(progress);
    frame_.reset();
    mesh_ = nullptr;
    result->updateInfo();
    return result;
}

void MeshRefiner::runStages(const ProgressCallback& progress) {
    {
        const ProgressAdaptor analysis(progress, 0, 0.01);
        progress.status("Analyzing mesh...");
        memoryModel_.reset(quality_, true, *frame_, cameraKeys_, mesh_->faces.size());
        planDevices();
        const int start = refinement::chooseStartLevel(
            quality_,
            [this](int level, const ProgressCallback& p) {
                level_ = level;
                return facePixelCounts(p);
            },
            analysis);
        level_ = start;
    }
    if (level_ < quality_) {
        std::cerr << "Target quality=" << qualityName(quality_)
                  << " is too low for model detalization! Processing with quality="
                  << qualityName(level_) << " instead..." << std::endl;
        // Even the finest level leaves fewer than 3 pixels per triangle: nothing can be refined.
        if (level_ < 1)
            throw std::runtime_error(
                "Model is too detailed for the photos: fewer than 3 pixels per triangle at full "
                "resolution");
        quality_ = level_;
    }
    int stages = 0;
    for (int q = level_ / quality_; q > 0; q >>= 1) ++stages;
    double total = 0;
    for (int k = 0; k < stages; ++k) total += static_cast<double>(1ull << (2 * k));
    double before = 0;
    stageLevels_.clear();
    for (int k = 0; level_ >= quality_; ++k) {
        const double weight = static_cast<double>(1ull << (2 * k));
        const ProgressAdaptor stage(
            progress, 100 * before / total, 100 * (before + weight) / total);
        before += weight;
        stageLevels_.push_back(level_);
        std::cout << "Stage #" << (k + 1) << " out of " << stages << std::endl;
        {
            const ProgressAdaptor preparing(stage, 0, 10);
            memoryModel_.reset(level_, true, *frame_, cameraKeys_, mesh_->faces.size());
            planDevices();
            subdivide(preparing);
            memoryModel_.reset(level_, false, *frame_, cameraKeys_, mesh_->faces.size());
            planDevices();
        }
        imageCache_ = std::make_shared<DepthMapBuilderCache>(level_, cacheBudget_);
        std::size_t needed = 0;
        for (unsigned int key : cameraKeys_) needed += imageCache_->sizeOf(cameraOf(key));
        double refine_from = 10;
        if (needed > cacheBudget_) {
            std::cout << (needed >> 20) << " megabytes of " << qualityName(level_)
                      << " quality images doesn't fit in " << (cacheBudget_ >> 20)
                      << " megabytes of cache!" << std::endl;
        } else {
            loadPhotos(ProgressAdaptor(stage, 10, 20));
            refine_from = 20;
        }
        const ProgressAdaptor refining(stage, refine_from, 100);
        refining.status("Refining model...");
        KeyQueue input, done;
        inputQueue_ = &input;
        doneQueue_ = &done;
        {
            WorkerThreads workers;
            workers.onStop([&] {
                input.closeQuietly();
                done.closeQuietly();
            });
            for (std::size_t d = 0; d < devices_.size(); ++d)
                for (std::size_t w = 0; w < workersPerDevice_[d]; ++w)
                    workers.start([this, d] { refineWorker(static_cast<int>(d)); });
            for (int j = 0; j < iterations_; ++j) {
                iteration_ = j;
                const ProgressAdaptor it(
                    refining, j * 100.0 / iterations_, (j + 1) * 100.0 / iterations_);
                double workers_from = 0;
                if (j == 0) {
                    selectPairs(ProgressAdaptor(it, 0, 25));
                    computeVisibility(ProgressAdaptor(it, 25, 50));
                    workers_from = 50;
                }
                const ProgressAdaptor iteration_progress(it, workers_from, 100);
                workerProgress_ =
                    std::make_shared<ProgressDemultiplexer>(iteration_progress, 0, 100);
                std::cout << "Iteration #" << (j + 1) << " out of " << iterations_ << std::endl;
                iterate(kGradientStep);
                workerProgress_.reset();
                progress.check();
            }
            input.closeQuietly();
            done.closeQuietly();
            workers.stop();
        }
        inputQueue_ = nullptr;
        doneQueue_ = nullptr;
        input.rethrowError();
        stage.progress(100);
        level_ /= 2;
    }
}

}  // namespace quarvel
