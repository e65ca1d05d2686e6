#include "mesh/generation/graph_cuts_mesh_builder.h"

#include "camera/camera_transform.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "image/data_type.h"
#include "mesh/generation/graph_cuts_accumulating_processor.h"
#include "mesh/generation/graph_cuts_triangulation_builder.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarvel {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

bool unset(const oriented_bbox3<double>& region) {
    return region.size[0] == 0 && region.size[1] == 0 && region.size[2] == 0;
}

// Keeps the first exception of the calling thread's handler.
void keepFirst(std::exception_ptr& first) {
    if (!first) first = std::current_exception();
}

}  // namespace

GraphCutsMeshBuilder::GraphCutsMeshBuilder() = default;
GraphCutsMeshBuilder::~GraphCutsMeshBuilder() = default;

void GraphCutsMeshBuilder::setupColors(const std::shared_ptr<Frame>& frame) {
    colorLayout = ChannelLayout(ChannelLayout::RGB);
    colorDataType = kDataTypeUInt8;
    if (!frame) return;
    for (const unsigned key : cameras) {
        const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(key));
        if (!camera) continue;
        const std::shared_ptr<CameraBase> base = camera->base();
        if (!base || !base->isAligned() || !base->hasSensor() || !base->enabled()) continue;
        ChannelLayout layout;
        int data_type = 0;
        camera->planesChannelLayout(layout, data_type);
        colorLayout = layout;
        colorDataType = data_type;
        return;
    }
}

void GraphCutsMeshBuilder::accumulate(const std::shared_ptr<Frame>& frame,
                                      DepthMapsProvider& provider,
                                      const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) throw null_chunk();
    if (unset(region)) region = chunk->region();
    if (!frame->pointCloud()) throw null_point_cloud();
    if (downscale < 1)
        throw std::invalid_argument("Invalid depth downscale: " + std::to_string(downscale));

    vector3<double> corners[8];
    regionCorners(region, corners);
    std::vector<unsigned> selected;
    for (const unsigned key : cameras) {
        const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(key));
        // An unaligned camera has no place in space: its depth map would land anywhere.
        if (!camera || !camera->base() || !camera->base()->isAligned()) continue;
        if (camera->cameraTransform().intersectsFrustum(corners, 8)) selected.push_back(key);
    }
    std::sort(selected.begin(), selected.end());

    triangulation = std::make_shared<GraphCutsTriangulationBuilder>();
    triangulation->mergeTolerance = 2.0f * static_cast<float>(downscale);
    triangulation->strictMasks = volumetricMasks;
    triangulation->visibilityFilter = tiledMode;
    triangulation->sigmaFactor = 2.0f;
    triangulation->surfaceWeight = 1.0f;
    triangulation->reset();
    const bool use_colors = colorLayout.count >= 1;
    if (use_colors) triangulation->setColorFormat(colorDataType, colorLayout);

    // The triangulation and the depth maps in flight need the memory earlier steps freed.
    malloc_trim(0);
    const Clock::time_point start = Clock::now();

    auto keys = std::make_shared<BlockingQueue<unsigned>>(2);
    auto depths = std::make_shared<BlockingQueue<MergedDepthImageWithKey>>(2);
    auto done = std::make_shared<BlockingQueue<unsigned>>(0);
    GraphCutsAccumulatingProcessor processor(
        frame, region, triangulation, 2, downscale, use_colors, progress, selected.size());

    try {
        provider.start(keys, depths);
    } catch (...) {
        // Stages the provider did start must end before the failure leaves.
        keys->setError();
        depths->setError();
        try {
            provider.join();
        } catch (...) {
            // The start failure is the one to report.
        }
        throw;
    }
    try {
        processor.start(depths, done);
    } catch (...) {
        keys->setError();
        depths->setError();
        try {
            provider.join();
        } catch (...) {
            // The start failure is the one to report.
        }
        throw;
    }

    // The first failure of any stage; every stage is joined before it leaves.
    std::exception_ptr failure;
    try {
        for (const unsigned key : selected) keys->push(key);
        keys->close();
    } catch (const std::exception&) {
        keepFirst(failure);
        try {
            keys->close();
        } catch (...) {
            // The queue holds the failure already; the provider meets it there.
        }
    } catch (...) {
        // Not one of ours: store it, so that every stage stops and can be joined.
        keepFirst(failure);
        keys->setError();
        depths->setError();
    }
    try {
        provider.join();
    } catch (...) {
        keepFirst(failure);
    }
    try {
        processor.join();
    } catch (...) {
        keepFirst(failure);
    }
    if (failure) std::rethrow_exception(failure);

    std::cout << "Dense cloud accumulated in " << secondsSince(start) << " seconds" << std::endl;
}

void GraphCutsMeshBuilder::build(const std::shared_ptr<Frame>& frame,
                                 MeshModel* model,
                                 const ProgressCallback& progress) {
    const Clock::time_point start = Clock::now();
    if (!frame) throw null_frame();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) throw null_chunk();
    if (!model) throw null_model();
    if (!triangulation) throw permanent_error("No depth maps accumulated for the mesh");
    if (unset(region)) region = chunk->region();
    triangulation->buildMesh(*model, progress, region);
    std::cout << "Model build in " << secondsSince(start) << " seconds" << std::endl;
}

}  // namespace quarvel
