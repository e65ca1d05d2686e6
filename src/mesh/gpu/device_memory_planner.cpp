#include "mesh/gpu/device_memory_planner.h"

#include "document/camera.h"
#include "document/frame.h"
#include "image/formats/image_reader.h"

#include <stdexcept>
#include <string>

namespace quarvel {
namespace {

// Bytes per sample of the data type codes 1 to 11; 0 for anything else.
std::uint64_t sampleBytes(int data_type) {
    static const std::uint64_t kBytes[12] = {0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
    return data_type >= 1 && data_type <= 11 ? kBytes[data_type] : 0;
}

std::uint64_t divideUp(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

std::uint64_t cameraDataMemory(std::uint64_t w, std::uint64_t h, int c, std::uint64_t d) {
    return w * h * (static_cast<std::uint64_t>(c) * d + 32);
}

std::uint64_t pairDataMemory(std::uint64_t w, std::uint64_t h, int c, std::uint64_t d) {
    const auto channels = static_cast<std::uint64_t>(c);
    return w * h * (channels * d + 24 * channels + 13);
}

std::uint64_t meshDataMemory(std::int64_t vertices, std::int64_t faces) {
    return 4 * (12 * static_cast<std::uint64_t>(vertices) + 4 * static_cast<std::uint64_t>(faces));
}

void DeviceMemoryPlanner::reset(int downscale,
                                bool cameraDataOnly,
                                const Frame& frame,
                                const std::vector<std::uint32_t>& cameraKeys,
                                std::uint64_t faceCount) {
    if (downscale < 1) {
        throw std::runtime_error("Downscale " + std::to_string(downscale) + " is below 1");
    }
    std::unordered_map<std::uint32_t, std::uint64_t> camera_data, pair_data;
    int largest = -1;
    std::uint64_t largest_bytes = 0;
    for (const std::uint32_t key : cameraKeys) {
        const std::shared_ptr<Camera> camera = frame.camera(static_cast<int>(key));
        if (!camera) {
            throw std::runtime_error("No camera with key " + std::to_string(key) + " in the frame");
        }
        const std::shared_ptr<Photo> photo = camera->photo();
        const ImageInfo info = photo ? photo->readImageInfo() : ImageInfo();
        const std::uint64_t w = camera->imageWidth() / static_cast<std::uint64_t>(downscale);
        const std::uint64_t h = camera->imageHeight() / static_cast<std::uint64_t>(downscale);
        const int c = info.channels > 0 ? info.channels : 0;
        const std::uint64_t d = sampleBytes(info.data_type);
        camera_data[key] = cameraDataMemory(w, h, c, d);
        if (!cameraDataOnly) pair_data[key] = pairDataMemory(w, h, c, d);
    }
    for (const std::uint32_t key : cameraKeys) {
        if (largest < 0 || camera_data[key] > largest_bytes) {
            largest = static_cast<int>(key);
            largest_bytes = camera_data[key];
        }
    }
    camera_data_ = std::move(camera_data);
    pair_data_ = std::move(pair_data);
    largest_camera_ = largest;
    camera_data_only_ = cameraDataOnly;
    downscale_ = downscale;
    face_count_ = faceCount;
}

std::uint64_t DeviceMemoryPlanner::faces() const {
    if (!face_count_) throw std::runtime_error("The device memory planner has not been reset");
    return *face_count_;
}

std::size_t DeviceMemoryPlanner::meshMemory(std::size_t parts) const {
    const std::uint64_t n = divideUp(faces(), parts > 0 ? parts : 1);
    return meshDataMemory(static_cast<std::int64_t>(3 * n), static_cast<std::int64_t>(n));
}

std::size_t DeviceMemoryPlanner::cameraMemory(int key,
                                              int referenceParts,
                                              int neighbourParts) const {
    const auto own = static_cast<std::uint32_t>(key);
    const std::uint64_t g = referenceParts > 0 ? referenceParts : 1;
    if (camera_data_only_) return divideUp(camera_data_.at(own), g);
    const std::uint64_t e = neighbourParts > 0 ? neighbourParts : 1;
    return divideUp(camera_data_.at(own), g) + divideUp(pair_data_.at(own), g) +
           divideUp(camera_data_.at(static_cast<std::uint32_t>(largest_camera_)), e);
}

std::size_t DeviceMemoryPlanner::largestCameraMemory(int referenceParts, int neighbourParts) const {
    if (largest_camera_ < 0) throw std::out_of_range("The planner has no camera");
    return cameraMemory(largest_camera_, referenceParts, neighbourParts);
}

DeviceMemoryPlan DeviceMemoryPlanner::plan(std::size_t available, int key) const {
    std::int64_t g = 1;
    std::int64_t e = camera_data_only_ ? 0 : 1;
    std::uint64_t m = 1;
    std::uint64_t mesh = meshMemory(1);
    std::uint64_t camera = cameraMemory(key, 1, static_cast<int>(e));
    for (;;) {
        if (camera + mesh <= available) return {g, e, m, camera_data_only_};
        if (mesh > camera) {
            ++m;
            mesh = meshMemory(m);
        } else {
            if (camera_data_only_ || g < 2 * e) {
                g *= 2;
            } else {
                e *= 2;
            }
            camera = cameraMemory(key, static_cast<int>(g), static_cast<int>(e));
        }
        if (m > 10 || g + e > 10) throw std::runtime_error("Not enough device memory to process!");
    }
}

DeviceMemoryPlan DeviceMemoryPlanner::plan(std::size_t available) const {
    if (largest_camera_ < 0) throw std::out_of_range("The planner has no camera");
    return plan(available, largest_camera_);
}

}  // namespace quarvel
