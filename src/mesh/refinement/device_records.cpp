#include "mesh/refinement/device_records.h"

#include "document/mesh/mesh.h"
#include "image/typed_image.h"
#include "mesh/gpu/device_memory_planner.h"
#include "mesh/gpu/fill_memory.h"

#include <algorithm>
#include <cfloat>
#include <limits>
#include <new>
#include <stdexcept>

namespace quarvel {
namespace refinement {

namespace {

// Grow-only sizing of a device image: the pixels of w x h x c samples of the type, the fields
// set by hand (packed rows).
void sizeImage(gpu::any_image& image, std::uint64_t w, std::uint64_t h, int c, int dataType) {
    if (c < 0) throw std::runtime_error("Negative channel count");
    if (dataType < 1 || dataType > 11) throw std::runtime_error("Invalid data type");
    const std::size_t sample = sampleBytes(dataType);
    std::size_t limit = std::numeric_limits<std::size_t>::max() / sample;
    for (std::uint64_t factor : {static_cast<std::uint64_t>(c), w, h})
        if (factor != 0) limit /= static_cast<std::size_t>(factor);
    if (limit == 0) throw std::bad_alloc();
    const std::size_t row = static_cast<std::size_t>(w) * static_cast<std::size_t>(c) * sample;
    image.buffer.reserve(row * static_cast<std::size_t>(h), kBufferGrowth);
    image.type = static_cast<std::uint32_t>(dataType);
    image.width = static_cast<std::size_t>(w);
    image.height = static_cast<std::size_t>(h);
    image.channels = c;
    image.stride = row;
}

// The fill kernels take 32-bit counts.
template <class T>
void fill(gpu::shared_device_buffer_typed<T>& buffer, T value, std::size_t count) {
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw std::bad_alloc();
    gpu::fill_memory(buffer, value, static_cast<int>(count));
}

// Element counts of the per-pixel maps; refused before anything is allocated when they do not
// fit.
std::size_t pixels(std::uint64_t w, std::uint64_t h, std::uint64_t per_pixel) {
    if (w != 0 &&
        h > std::numeric_limits<std::size_t>::max() / w / std::max<std::uint64_t>(per_pixel, 1))
        throw std::bad_alloc();
    return static_cast<std::size_t>(w * h * per_pixel);
}

}  // namespace

std::size_t sampleBytes(int dataType) {
    static const std::size_t sizes[] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
    return dataType >= 1 && dataType <= 11 ? sizes[dataType - 1] : 0;
}

void CameraDataGPU::upload(const std::string& partName,
                           const any_image& photoPart,
                           const CameraPart& tile) {
    width = photoPart.width;
    height = photoPart.height;
    channels = photoPart.channels;
    dataType = static_cast<int>(photoPart.type);
    name = partName;
    part = tile;
    hasPhoto = true;
    sizeImage(image, width, height, channels, dataType);
    image.upload(photoPart);
    const std::size_t n = pixels(width, height, 1);
    depth.reserve(n, kBufferGrowth);
    faceIds.reserve(n, kBufferGrowth);
    attributesA.reserve(pixels(width, height, 3), kBufferGrowth);
    attributesB.reserve(pixels(width, height, 3), kBufferGrowth);
    clearMaps();
}

void CameraDataGPU::prepare(const std::string& partName, const CameraPart& tile) {
    name = partName;
    part = tile;
    width = static_cast<std::uint64_t>(std::max(tile.width, 0));
    height = static_cast<std::uint64_t>(std::max(tile.height, 0));
    channels = 0;
    hasPhoto = false;
    const std::size_t n = pixels(width, height, 1);
    depth.reserve(n, kBufferGrowth);
    faceIds.reserve(n, kBufferGrowth);
    attributesA.reserve(pixels(width, height, 3), kBufferGrowth);
    attributesB.reserve(pixels(width, height, 3), kBufferGrowth);
    clearMaps();
}

void CameraDataGPU::clearMaps() {
    const std::size_t n = pixels(width, height, 1);
    fill(depth, FLT_MAX, n);
    fill(faceIds, 0xFFFFFFFFu, n);
    fill(attributesA, 0.0f, 3 * n);
    fill(attributesB, 0.0f, 3 * n);
}

std::uint64_t CameraDataGPU::memorySize(std::uint64_t w,
                                        std::uint64_t h,
                                        int channels,
                                        std::uint64_t bytesPerSample) {
    return cameraDataMemory(w, h, channels, bytesPerSample);
}

void ReprojectedCamera::resize(std::uint64_t w, std::uint64_t h, int c, int dataType) {
    if (c < 0) throw std::runtime_error("Negative channel count");
    const std::size_t n = pixels(w, h, 1);
    const std::size_t nc = pixels(w, h, static_cast<std::uint64_t>(c));
    weight.reserve(n, kBufferGrowth);
    work[0].reserve(n, kBufferGrowth);
    work[1].reserve(n, kBufferGrowth);
    mask.reserve(n, kBufferGrowth);
    for (auto& s : stats) s.reserve(nc, kBufferGrowth);
    sizeImage(image, w, h, c, dataType);
    width = w;
    height = h;
    channels = c;
    clear();
}

void ReprojectedCamera::clear() {
    gpu::image_fill_zero(image);
    const std::size_t n = pixels(width, height, 1);
    const std::size_t nc = pixels(width, height, static_cast<std::uint64_t>(channels));
    fill(weight, 0.0f, n);
    for (auto& s : stats) fill(s, 0.0f, nc);
    fill(work[0], 0.0f, n);
    fill(work[1], 0.0f, n);
    fill(mask, static_cast<unsigned char>(0), n);
}

std::uint64_t ReprojectedCamera::memorySize(std::uint64_t w,
                                            std::uint64_t h,
                                            int channels,
                                            std::uint64_t bytesPerSample) {
    return pairDataMemory(w, h, channels, bytesPerSample);
}

void MeshDataGPU::uploadLists(const std::vector<std::uint32_t>& faceRecords,
                              const std::vector<float>& vertexList) {
    faceCount = static_cast<int>(faceRecords.size() / 4);
    vertexCount = static_cast<int>(vertexList.size() / 3);
    const auto faces_n = static_cast<std::size_t>(faceCount);
    const auto vertices_n = static_cast<std::size_t>(vertexCount);
    faces.reserve(4 * faces_n, kBufferGrowth);
    vertices.reserve(3 * vertices_n, kBufferGrowth);
    vertexUpdates.reserve(4 * vertices_n, kBufferGrowth);
    pairUpdates.reserve(5 * vertices_n, kBufferGrowth);
    if (faceCount <= 0 || vertexCount <= 0) return;
    faces.upload(faceRecords.data(), faceRecords.size());
    vertices.upload(vertexList.data(), vertexList.size());
    fill(pairUpdates, 0.0f, 5 * vertices_n);
    fill(vertexUpdates, 0.0f, 4 * vertices_n);
}

void MeshDataGPU::uploadWhole(const Mesh& mesh) {
    // The device numbering becomes the host's: a range loaded before no longer applies (else
    // clipToRange would keep clipping to it).
    wholeMesh = true;
    rangeLoaded = false;
    rangeFirst = rangeEnd = 0;
    vertexMap.clear();
    faceMap.clear();
    if (mesh.faces.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4) ||
        mesh.vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 5))
        throw std::bad_alloc();
    std::vector<std::uint32_t> records;
    records.reserve(mesh.faces.size() * 4);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const MeshFaceP& face = mesh.faces[f];
        records.insert(records.end(),
                       {face.v[0], face.v[1], face.v[2], static_cast<std::uint32_t>(f)});
    }
    std::vector<float> positions;
    positions.reserve(mesh.vertices.size() * 3);
    for (const MeshVertexP& v : mesh.vertices) positions.insert(positions.end(), {v.x, v.y, v.z});
    uploadLists(records, positions);
}

void MeshDataGPU::uploadRange(const Mesh& mesh, std::uint32_t first, std::uint32_t end) {
    end = static_cast<std::uint32_t>(std::min<std::size_t>(end, mesh.faces.size()));
    first = std::min(first, end);
    rangeLoaded = true;
    rangeFirst = first;
    rangeEnd = end;
    vertexMap.assign(mesh.vertices.size(), -1);
    faceMap.assign(mesh.faces.size(), -1);
    std::vector<std::uint32_t> records;
    records.reserve(static_cast<std::size_t>(end - first) * 4);
    std::vector<float> positions;
    int local_vertices = 0;
    int local_faces = 0;
    for (std::uint32_t f = first; f < end; ++f) {
        const MeshFaceP& face = mesh.faces[f];
        std::uint32_t corners[3];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = face.v[k];
            // A mesh read from a file has its indices repaired on load; an index past the
            // vertices here is a broken invariant, refused instead of read out of range.
            if (v >= mesh.vertices.size()) throw std::out_of_range("Invalid vertex index");
            int& local = vertexMap[v];
            if (local == -1) {
                local = local_vertices++;
                const MeshVertexP& p = mesh.vertices[v];
                positions.insert(positions.end(), {p.x, p.y, p.z});
            }
            corners[k] = static_cast<std::uint32_t>(local);
        }
        faceMap[f] = local_faces;
        records.insert(
            records.end(),
            {corners[0], corners[1], corners[2], static_cast<std::uint32_t>(local_faces)});
        ++local_faces;
    }
    uploadLists(records, positions);
}

void MeshDataGPU::forEachBlock(std::uint64_t facesPerBlock,
                               const Mesh& mesh,
                               const BlockCallback& callback) {
    if (!callback) throw std::bad_function_call();
    if (wholeMesh) {
        callback(*this, 0, static_cast<unsigned long>(std::max(faceCount, 0)));
        return;
    }
    const auto total = static_cast<std::uint32_t>(mesh.faces.size());
    const auto step = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(facesPerBlock, 1), total == 0 ? 1 : total));
    for (std::uint32_t first = 0; first < total;) {
        const std::uint32_t end = total - first > step ? first + step : total;
        uploadRange(mesh, first, end);
        callback(*this, first, end);
        first = end;
    }
}

std::vector<std::uint32_t> MeshDataGPU::deviceFaces(const std::vector<std::uint32_t>& faceIds,
                                                    const Mesh& mesh) const {
    std::vector<std::uint32_t> records;
    records.reserve(faceIds.size() * 4);
    for (std::uint32_t id : faceIds) {
        if (id >= mesh.faces.size()) throw std::out_of_range("Invalid face index");
        const MeshFaceP& face = mesh.faces[id];
        if (wholeMesh) {
            records.insert(records.end(), {face.v[0], face.v[1], face.v[2], id});
            continue;
        }
        if (!rangeLoaded || id < rangeFirst || id >= rangeEnd)
            throw std::out_of_range("Face outside the loaded range");
        records.insert(records.end(),
                       {static_cast<std::uint32_t>(vertexMap[face.v[0]]),
                        static_cast<std::uint32_t>(vertexMap[face.v[1]]),
                        static_cast<std::uint32_t>(vertexMap[face.v[2]]),
                        id - rangeFirst});
    }
    return records;
}

const std::vector<std::uint32_t>& MeshDataGPU::clipToRange(
    const std::vector<std::uint32_t>& faceIds, std::vector<std::uint32_t>& out) const {
    if (!rangeLoaded) return faceIds;
    out.clear();
    for (std::uint32_t id : faceIds)
        if (id >= rangeFirst && id < rangeEnd) out.push_back(id);
    return out;
}

std::uint64_t MeshDataGPU::memorySize(std::uint64_t vertices, std::uint64_t faces) {
    return meshDataMemory(static_cast<std::int64_t>(vertices), static_cast<std::int64_t>(faces));
}

}  // namespace refinement
}  // namespace quarvel
