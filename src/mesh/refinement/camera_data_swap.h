#pragma once

#include "image/typed_image.h"
#include "mesh/refinement/device_records.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace refinement {

// (camera key, part index): the part index is the tile's position in the camera's tile list.
using SwapKey = std::pair<unsigned int, int>;

// Keeps the device data of camera tiles in host memory between their uses when a camera is
// processed in several tiles, so that each tile is rasterized once per reference camera. The
// base class does nothing: when every camera is one tile the device records keep their contents
// and the same calls cost nothing. Each object belongs to one worker thread and is used with that
// thread's GPU context.
class CameraDataSwap {
public:
    virtual ~CameraDataSwap() = default;
    virtual void store(const SwapKey& /*key*/, const CameraDataGPU& /*data*/) {}
    // photoPart is the same photo view the tile was uploaded from: the pixels are not kept.
    virtual void restore(const SwapKey& /*key*/, CameraDataGPU& /*data*/, any_image /*photoPart*/) {
    }
    // restore, then forget the copy.
    virtual void take(const SwapKey& /*key*/, CameraDataGPU& /*data*/, any_image /*photoPart*/) {}
    virtual void clear() {}
};

class ReprojectedCameraSwap {
public:
    virtual ~ReprojectedCameraSwap() = default;
    virtual void store(const SwapKey& /*key*/, const ReprojectedCamera& /*data*/) {}
    virtual void restore(const SwapKey& /*key*/, ReprojectedCamera& /*data*/) {}
    virtual void take(const SwapKey& /*key*/, ReprojectedCamera& /*data*/) {}
    virtual void clear() {}
};

// Host copies of the maps of camera tiles (not the photo pixels, which come back from the photo
// cache). restore and take of a key that was never stored, or was taken or cleared, throw
// std::out_of_range and leave the device record unchanged. A second store under a key replaces
// the first copy. No limit of its own: the device memory plan decides how many tiles there are.
class CameraDataRealSwap : public CameraDataSwap {
public:
    struct CameraDataCPU {
        std::vector<float> depth;
        std::vector<std::uint32_t> faceIds;
        std::vector<float> attributesA;
        std::vector<float> attributesB;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        int channels = 0;
        std::string name = "null";
        CameraPart part;

        void download(const CameraDataGPU& data);
        void upload(CameraDataGPU& data, const any_image& photoPart) const;
    };

    void store(const SwapKey& key, const CameraDataGPU& data) override;
    void restore(const SwapKey& key, CameraDataGPU& data, any_image photoPart) override;
    void take(const SwapKey& key, CameraDataGPU& data, any_image photoPart) override;
    void clear() override { copies_.clear(); }
    std::size_t size() const { return copies_.size(); }

private:
    std::map<SwapKey, CameraDataCPU> copies_;
};

// Host copies of the ZNCC-stage buffers of reprojected tiles; the warped image and the work
// buffers are not kept (the caller zeroes the work buffers before using them). Same rules as
// CameraDataRealSwap.
class ReprojectedCameraRealSwap : public ReprojectedCameraSwap {
public:
    struct ReprojectedCameraCPU {
        std::vector<unsigned char> mask;
        std::vector<float> weight;
        std::vector<float> stats[6];
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        int channels = 0;
        std::string name = "null";
        std::string partnerLabel = "null";

        void download(const ReprojectedCamera& data);
        void upload(ReprojectedCamera& data) const;
    };

    void store(const SwapKey& key, const ReprojectedCamera& data) override;
    void restore(const SwapKey& key, ReprojectedCamera& data) override;
    void take(const SwapKey& key, ReprojectedCamera& data) override;
    void clear() override { copies_.clear(); }
    std::size_t size() const { return copies_.size(); }

private:
    std::map<SwapKey, ReprojectedCameraCPU> copies_;
};

}  // namespace refinement
}  // namespace quarvel
