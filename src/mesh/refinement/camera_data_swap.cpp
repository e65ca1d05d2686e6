#include "mesh/refinement/camera_data_swap.h"

#include <algorithm>
#include <limits>
#include <new>

namespace quarvel {
namespace refinement {

namespace {

std::size_t elements(std::uint64_t w, std::uint64_t h, std::uint64_t per_pixel) {
    if (w != 0 && per_pixel != 0 && h > std::numeric_limits<std::size_t>::max() / w / per_pixel)
        throw std::bad_alloc();
    return static_cast<std::size_t>(w * h * per_pixel);
}

template <class T>
void downloadInto(std::vector<T>& host,
                  const gpu::shared_device_buffer_typed<T>& buffer,
                  std::size_t n) {
    host.resize(n);
    if (n != 0) buffer.download(host.data(), n);
}

template <class T>
void uploadFrom(gpu::shared_device_buffer_typed<T>& buffer,
                const std::vector<T>& host,
                std::size_t n) {
    buffer.reserve(n, kBufferGrowth);
    if (n != 0) buffer.upload(host.data(), n);
}

}  // namespace

void CameraDataRealSwap::CameraDataCPU::download(const CameraDataGPU& data) {
    width = data.width;
    height = data.height;
    channels = data.channels;
    name = data.name;
    part = data.part;
    const std::size_t n = elements(width, height, 1);
    downloadInto(depth, data.depth, n);
    downloadInto(faceIds, data.faceIds, n);
    downloadInto(attributesA, data.attributesA, 3 * n);
    downloadInto(attributesB, data.attributesB, 3 * n);
}

void CameraDataRealSwap::CameraDataCPU::upload(CameraDataGPU& data,
                                               const any_image& photoPart) const {
    data.upload(name, photoPart, part);
    // The copy is what was stored; a photo part of another size would mismatch its maps.
    const std::size_t n = elements(width, height, 1);
    uploadFrom(data.depth, depth, std::min(n, depth.size()));
    uploadFrom(data.faceIds, faceIds, std::min(n, faceIds.size()));
    uploadFrom(data.attributesA, attributesA, std::min(3 * n, attributesA.size()));
    uploadFrom(data.attributesB, attributesB, std::min(3 * n, attributesB.size()));
}

void CameraDataRealSwap::store(const SwapKey& key, const CameraDataGPU& data) {
    CameraDataCPU& copy = copies_[key];
    copy = CameraDataCPU();
    copy.download(data);
}

void CameraDataRealSwap::restore(const SwapKey& key, CameraDataGPU& data, any_image photoPart) {
    copies_.at(key).upload(data, photoPart);
}

void CameraDataRealSwap::take(const SwapKey& key, CameraDataGPU& data, any_image photoPart) {
    restore(key, data, photoPart);
    copies_.erase(key);
}

void ReprojectedCameraRealSwap::ReprojectedCameraCPU::download(const ReprojectedCamera& data) {
    width = data.width;
    height = data.height;
    channels = data.channels;
    name = data.name;
    partnerLabel = data.partnerLabel;
    const std::size_t n = elements(width, height, 1);
    const std::size_t nc = elements(width, height, static_cast<std::uint64_t>(channels));
    downloadInto(mask, data.mask, n);
    downloadInto(weight, data.weight, n);
    for (int i = 0; i < 6; ++i) downloadInto(stats[i], data.stats[i], nc);
}

void ReprojectedCameraRealSwap::ReprojectedCameraCPU::upload(ReprojectedCamera& data) const {
    data.width = width;
    data.height = height;
    data.channels = channels;
    data.name = name;
    data.partnerLabel = partnerLabel;
    uploadFrom(data.mask, mask, mask.size());
    uploadFrom(data.weight, weight, weight.size());
    for (int i = 0; i < 6; ++i) uploadFrom(data.stats[i], stats[i], stats[i].size());
}

void ReprojectedCameraRealSwap::store(const SwapKey& key, const ReprojectedCamera& data) {
    ReprojectedCameraCPU& copy = copies_[key];
    copy = ReprojectedCameraCPU();
    copy.download(data);
}

void ReprojectedCameraRealSwap::restore(const SwapKey& key, ReprojectedCamera& data) {
    copies_.at(key).upload(data);
}

void ReprojectedCameraRealSwap::take(const SwapKey& key, ReprojectedCamera& data) {
    restore(key, data);
    copies_.erase(key);
}

}  // namespace refinement
}  // namespace quarvel
