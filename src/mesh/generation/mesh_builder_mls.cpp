#include "mesh/generation/mesh_builder_mls.h"

#include "align/timer.h"
#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_reader.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "mesh/generation/marching_cubes.h"
#include "mesh/generation/mls_support_tree.h"
#include "mesh/generation/mls_surface.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>

namespace quarvel {

namespace {

// Limits on the grid a region and resolution may ask for. An edge key holds the node's linear
// index shifted by two bits, so the node count must stay well inside 64 bits; beyond about 10^12
// nodes the sampling alone would run for days, so such a grid is a mistake in the parameters.
constexpr double kMaxAxisNodes = double(1 << 21);
constexpr double kMaxNodes = 1099511627776.0;  // 2^40
// The largest block the block size rule makes: 383 cells per axis.
constexpr double kMaxBlockNodes = 384.0 * 384.0 * 384.0;

// Points are spread over the grid with the point-set surface's support of three point spacings.
constexpr float kSupportScale = 3.0f;

matrix3x3<double> unitColumns(const matrix3x3<double>& m) {
    matrix3x3<double> r = m;
    for (int k = 0; k < 3; ++k) {
        const double len = std::sqrt(m(0, k) * m(0, k) + m(1, k) * m(1, k) + m(2, k) * m(2, k));
        if (len > 0)
            for (int i = 0; i < 3; ++i) r(i, k) = m(i, k) / len;
    }
    return r;
}

bool allZero(const vector3<double>& s) {
    return s[0] == 0 && s[1] == 0 && s[2] == 0;
}

// A region spans a box with finite, non-negative extents and a finite placement.
void checkRegion(const oriented_bbox3<double>& region) {
    bool usable = !allZero(region.size);
    for (int k = 0; k < 3; ++k) {
        usable = usable && std::isfinite(region.size[k]) && region.size[k] >= 0 &&
                 std::isfinite(region.center[k]);
        for (int i = 0; i < 3; ++i) usable = usable && std::isfinite(region.rotation(i, k));
    }
    if (!usable) throw permanent_error("Empty region");
}

void checkResolution(double resolution) {
    if (!(resolution > 0) || !std::isfinite(resolution)) throw permanent_error("Zero resolution");
}

bool floatLess(float a, float b) {
    // Not-a-number sorts last, so the order stays strict and weak.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

bool floatSame(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool positionLess(const MeshVertexP& a, const MeshVertexP& b) {
    if (!floatSame(a.x, b.x)) return floatLess(a.x, b.x);
    if (!floatSame(a.y, b.y)) return floatLess(a.y, b.y);
    return floatLess(a.z, b.z);
}

bool positionSame(const MeshVertexP& a, const MeshVertexP& b) {
    return floatSame(a.x, b.x) && floatSame(a.y, b.y) && floatSame(a.z, b.z);
}

}  // namespace

MeshBuilderMls::MeshBuilderMls() = default;
MeshBuilderMls::~MeshBuilderMls() = default;

vector3<int> MeshBuilderMls::blockSizeFor(const vector3<int>& gridSize) {
    vector3<int> block;
    for (size_t a = 0; a < 3; ++a) {
        const int g = gridSize[a];
        const int m = std::max((g + 128) / 256, 1);
        block[a] = (g + m - 1) / m;
    }
    return block;
}

void MeshBuilderMls::checkGrid() const {
    checkRegion(region);
    checkResolution(resolution);
    double nodes = 1, block_nodes = 1;
    for (size_t a = 0; a < 3; ++a) {
        // A grid without nodes on an axis comes from a region without extent there.
        if (gridSize[a] < 1) throw permanent_error("Empty region");
        if (double(gridSize[a]) > kMaxAxisNodes)
            throw permanent_error("Grid too large for the region and resolution");
        nodes *= double(gridSize[a]);
        if (blockSize[a] < 1) throw permanent_error("Invalid block size");
        block_nodes *= double(std::min(int64_t(blockSize[a]) + 1, int64_t(gridSize[a])));
    }
    if (nodes > kMaxNodes) throw permanent_error("Grid too large for the region and resolution");
    if (block_nodes > kMaxBlockNodes) throw permanent_error("Invalid block size");
}

void MeshBuilderMls::build(const std::shared_ptr<Frame>& frame,
                           MeshModel& model,
                           const ProgressCallback& progress) {
    if (!frame) throw null_frame();
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) throw null_chunk();
    region = chunk->region();
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) throw null_dense_cloud();
    auto reader = std::make_shared<DenseReader>(true);
    reader->setDenseCloud(cloud);
    if (!reader->attributes().hasNormals) throw std::runtime_error("Missing point normals");
    resolution = reader->resolution();
    checkResolution(resolution);
    checkRegion(region);

    // The node counts are checked in double before they become ints.
    for (size_t a = 0; a < 3; ++a) {
        const double g = std::floor(region.size[a] / resolution) + 1;
        if (!(g <= kMaxAxisNodes))
            throw permanent_error("Grid too large for the region and resolution");
        gridSize[a] = int(g);
    }
    std::cout << "grid size: " << gridSize[0] << "x" << gridSize[1] << "x" << gridSize[2]
              << std::endl;
    blockSize = blockSizeFor(gridSize);
    checkGrid();
    std::cout << "block size: " << blockSize[0] << "x" << blockSize[1] << "x" << blockSize[2]
              << std::endl;
    std::cout << "resolution: " << resolution << std::endl;

    // The surface is built aside and installed only when it exists, so that a failure or an
    // empty result leaves the model's current mesh in place.
    auto mesh = std::make_shared<Mesh>();
    generate(cloud, mesh, progress);
    toChunkCoordinates(*mesh);
    cleanMesh(*mesh);
    if (mesh->faces.empty()) throw permanent_error("Empty surface");

    model.clear();
    model.removeTextures();
    model.setMesh(mesh);
    model.updateInfo();
}

void MeshBuilderMls::generate(const std::shared_ptr<DenseCloud>& denseCloud,
                              const std::shared_ptr<Mesh>& mesh,
                              const ProgressCallback& progress) {
    if (!denseCloud) throw null_dense_cloud();
    if (!mesh) throw null_mesh();
    checkGrid();

    // Stored coordinates -> region frame: p' = sigma (R^T L^) p + R^T (t / w - c), where L^ is
    // the cloud matrix's 3x3 part with unit columns and sigma its mean column length; normals
    // take only the rotation.
    const matrix3x3<double> rotation = unitColumns(region.rotation);
    const matrix4x4<double> stored_to_chunk = denseCloud->transformMatrix();
    matrix3x3<double> linear;
    double trace = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            linear(r, c) = stored_to_chunk(r, c);
            trace += linear(r, c) * linear(r, c);
        }
    const double sigma = trace > 0 ? std::sqrt(trace / 3) : 0.0;
    const matrix3x3<double> linear_unit = unitColumns(linear);
    // A projective weight of 0 would put every point at infinity; such a matrix is read as affine.
    const double w = stored_to_chunk(3, 3) != 0 ? stored_to_chunk(3, 3) : 1.0;
    matrix3x3<double> normal_map;
    vector3<double> offset;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += rotation(k, r) * linear_unit(k, c);
            normal_map(r, c) = sum;
        }
        double sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += rotation(k, r) * (stored_to_chunk(k, 3) / w - region.center[size_t(k)]);
        offset[size_t(r)] = sum;
    }

    std::vector<uint8_t> class_table;
    if (!pointClasses.empty()) {
        class_table.assign(256, 0);
        for (int c : pointClasses)
            if (c >= 0 && c < 256) class_table[size_t(c)] = 1;
    }

    // The deepest level of the node tree holds every point once; its nodes are read depth-first
    // with the slots in increasing order.
    std::vector<MlsPoint> points;
    {
        auto reader = std::make_shared<DenseReader>(true);
        reader->setDenseCloud(denseCloud);
        if (!reader->attributes().hasNormals) throw std::runtime_error("Missing point normals");
        const TreeIndex& index = reader->index();
        struct Entry {
            TreeIndex::NodeInfo info;
            int depth;
        };
        std::vector<Entry> stack;
        if (index.levels >= 1 && !index.nodes.empty()) {
            Entry root{{}, 0};
            root.info.index = 0;
            root.info.slot = 0;
            for (size_t k = 0; k < 3; ++k) {
                root.info.box.min[k] = index.origin[k];
                root.info.box.max[k] = index.origin[k] + index.size[k];
            }
            stack.push_back(root);
        }
        const int last = index.levels - 1;
        const float radius = float(resolution);
        DenseTree::NodeData data;
        while (!stack.empty()) {
            const Entry entry = stack.back();
            stack.pop_back();
            if (entry.depth < last) {
                const TreeIndex::Node& node = index.nodes[size_t(entry.info.index)];
                for (int slot = 7; slot >= 0; --slot) {
                    const int child = node.children[size_t(slot)];
                    if (child < 0 || size_t(child) >= index.nodes.size()) continue;
                    Entry next{entry.info, entry.depth + 1};
                    next.info.index = child;
                    next.info.slot = slot;
                    for (size_t k = 0; k < 3; ++k) {
                        const double mid = (entry.info.box.min[k] + entry.info.box.max[k]) / 2;
                        if ((slot >> k) & 1)
                            next.info.box.min[k] = mid;
                        else
                            next.info.box.max[k] = mid;
                    }
                    stack.push_back(next);
                }
                continue;
            }
            // Colours are not used, so the node is read without the chunk's colour conversion.
            reader->readNode(entry.info, data);
            const TreeIndex::Box& box = data.info.box;
            for (const DenseTree::Point& p : data.points) {
                if (p.removed()) continue;
                if (!class_table.empty() && !class_table[size_t(p.pointClass())]) continue;
                const double stored[3] = {DenseTree::decode(box.min[0], box.max[0], p.x),
                                          DenseTree::decode(box.min[1], box.max[1], p.y),
                                          DenseTree::decode(box.min[2], box.max[2], p.z)};
                const double normal[3] = {p.nx / 127.0, p.ny / 127.0, p.nz / 127.0};
                MlsPoint point;
                bool finite = true;
                for (int r = 0; r < 3; ++r) {
                    double pos = offset[size_t(r)], dir = 0;
                    for (int c = 0; c < 3; ++c) {
                        pos += sigma * normal_map(r, c) * stored[c];
                        dir += normal_map(r, c) * normal[c];
                    }
                    point.position[size_t(r)] = float(pos);
                    point.normal[size_t(r)] = float(dir);
                    finite = finite && std::isfinite(point.position[size_t(r)]) &&
                             std::isfinite(point.normal[size_t(r)]);
                }
                // A broken cloud matrix must not put points at infinity into the tree.
                if (!finite) continue;
                point.radius = radius;
                points.push_back(point);
            }
        }
    }
    std::cout << "point count: " << points.size() << std::endl;

    std::cout << "initializing... " << std::flush;
    Timer timer;
    timer.reset();
    timer.start();
    MlsSupportTree tree(points);
    tree.radiusScale = kSupportScale;
    tree.build();
    std::cout << "done in " << timer.elapsed() << " sec" << std::endl;

    SPSS surface(points, tree);
    surface.averagePointSpacing = float(resolution);
    surface.filterScale = 3.0f;
    surface.maxProjectionIterations = 15;
    surface.projectionAccuracy = 0.0001f;
    surface.domainMinNeighbours = 4;
    surface.domainRadiusScale = 0.75f;
    surface.domainNormalScale = 1.0f;

    const float r = float(resolution);
    const vector3<float> origin(
        float(-region.size[0] / 2), float(-region.size[1] / 2), float(-region.size[2] / 2));
    MarchingCubes cubes;
    cubes.undefinedValue = kUndefined;
    cubes.setGrid(origin, vector3<float>(r, r, r), gridSize);

    int64_t blocks[3];
    for (size_t a = 0; a < 3; ++a)
        blocks[a] = (int64_t(gridSize[a]) + blockSize[a] - 1) / int64_t(blockSize[a]);
    const int64_t block_count = blocks[0] * blocks[1] * blocks[2];
    std::cout << "generating surface... " << std::flush;
    timer.reset();
    timer.start();

    // One buffer for all blocks, no larger than a block can use.
    int64_t buffer_size = 1;
    for (size_t a = 0; a < 3; ++a)
        buffer_size *= std::min(int64_t(blockSize[a]) + 1, int64_t(gridSize[a]));
    std::vector<float> samples(size_t(buffer_size), kUndefined);
    std::vector<std::vector<MlsNeighbour>> scratch(size_t(std::max(maxThreadCount(), 1)));
    for (std::vector<MlsNeighbour>& list : scratch) list.reserve(256);

    int64_t k = 0;
    for (int64_t iz = 0; iz < blocks[2]; ++iz)
        for (int64_t iy = 0; iy < blocks[1]; ++iy)
            for (int64_t ix = 0; ix < blocks[0]; ++ix, ++k) {
                progress.progress(100.0 * double(k) / double(block_count));
                const int64_t index[3] = {ix, iy, iz};
                vector3<int> block_offset, counts;
                for (size_t a = 0; a < 3; ++a) {
                    const int64_t o = index[a] * blockSize[a];
                    int64_t n = int64_t(blockSize[a]) + 1;
                    if (o + n > gridSize[a]) n = gridSize[a] - o;
                    block_offset[a] = int(o);
                    counts[a] = int(n);
                }
                evaluateBlock(surface, origin, block_offset, counts, samples.data(), scratch);
                cubes.processBlock(samples.data(), block_offset, counts);
            }
    std::vector<float>().swap(samples);
    std::cout << "done in " << timer.elapsed() << " sec" << std::endl;
    std::cout << "generated " << cubes.vertices().size() << " vertices, " << cubes.faces().size()
              << " faces" << std::endl;

    mesh->texture.vertices.clear();
    mesh->texture.faces.clear();
    mesh->colors.bytes().clear();
    mesh->vertices.resize(cubes.vertices().size());
    for (size_t i = 0; i < cubes.vertices().size(); ++i) {
        const vector3<float>& p = cubes.vertices()[i].position;
        mesh->vertices[i] = MeshVertexP{p[0], p[1], p[2]};
    }
    mesh->faces.resize(cubes.faces().size());
    for (size_t i = 0; i < cubes.faces().size(); ++i) {
        MeshFaceP& f = mesh->faces[i];
        for (size_t v = 0; v < 3; ++v) f.v[v] = uint32_t(cubes.faces()[i][v]);
        f.flags = 0;
    }
}

void MeshBuilderMls::evaluateBlock(const SPSS& surface,
                                   const vector3<float>& origin,
                                   const vector3<int>& offset,
                                   const vector3<int>& nodeCounts,
                                   float* samples,
                                   std::vector<std::vector<MlsNeighbour>>& scratch) const {
    const float r = float(resolution);
    const int64_t nx = nodeCounts[0], ny = nodeCounts[1];
    // A node's position comes from its global grid index, never from the block's corner, so a
    // node on the border of two blocks gets the same sample from both and the blocks agree on
    // which side of the surface it lies.
    parallelFor(nodeCounts[2], [&](int64_t k) {
        std::vector<MlsNeighbour>& neighbours = scratch[size_t(threadIndex())];
        vector3<float> p, normal;
        p[2] = origin[2] + float(offset[2] + k) * r;
        for (int64_t j = 0; j < ny; ++j) {
            p[1] = origin[1] + float(offset[1] + j) * r;
            float* row = samples + nx * (j + ny * k);
            for (int64_t i = 0; i < nx; ++i) {
                p[0] = origin[0] + float(offset[0] + i) * r;
                float value = 0;
                row[i] = surface.signedDistance(p, neighbours, value, normal) ? value : kUndefined;
            }
        }
    });
}

void MeshBuilderMls::toChunkCoordinates(MeshModel& model) const {
    checkRegion(region);
    if (const std::shared_ptr<Mesh> mesh = model.mesh()) toChunkCoordinates(*mesh);
}

void MeshBuilderMls::toChunkCoordinates(Mesh& mesh) const {
    checkRegion(region);
    const matrix3x3<double> rotation = unitColumns(region.rotation);
    float m[3][3], c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = float(region.center[size_t(i)]);
        for (int j = 0; j < 3; ++j) m[i][j] = float(rotation(i, j));
    }
    for (MeshVertexP& v : mesh.vertices) {
        const float p[3] = {v.x, v.y, v.z};
        float out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2] + c[i];
        v = MeshVertexP{out[0], out[1], out[2]};
    }
}

bool MeshBuilderMls::faceLess(const Mesh::FaceTypeP& a, const Mesh::FaceTypeP& b) {
    if (a.v[0] != b.v[0]) return a.v[0] < b.v[0];
    if (a.v[1] != b.v[1]) return a.v[1] < b.v[1];
    return a.v[2] < b.v[2];
}

void MeshBuilderMls::cleanMesh(Mesh& mesh) {
    std::vector<MeshVertexP>& vertices = mesh.vertices;
    std::vector<MeshFaceP>& faces = mesh.faces;
    const size_t vertex_count = vertices.size();
    faces.erase(std::remove_if(faces.begin(),
                               faces.end(),
                               [vertex_count](const MeshFaceP& f) {
                                   return f.v[0] >= vertex_count || f.v[1] >= vertex_count ||
                                          f.v[2] >= vertex_count;
                               }),
                faces.end());

    if (!faces.empty() && !vertices.empty()) {
        std::vector<uint32_t> order(vertex_count);
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&vertices](uint32_t a, uint32_t b) {
            return positionLess(vertices[a], vertices[b]);
        });
        // Each run of equal positions collapses onto its first vertex.
        std::vector<uint32_t> remap(vertex_count);
        std::vector<MeshVertexP> welded;
        welded.reserve(vertex_count);
        for (size_t i = 0; i < vertex_count; ++i) {
            const MeshVertexP& v = vertices[order[i]];
            if (welded.empty() || !positionSame(welded.back(), v)) welded.push_back(v);
            remap[order[i]] = uint32_t(welded.size() - 1);
        }
        for (MeshFaceP& f : faces)
            for (uint32_t& v : f.v) v = remap[v];
        vertices.swap(welded);
    }

    faces.erase(std::remove_if(faces.begin(),
                               faces.end(),
                               [](const MeshFaceP& f) {
                                   return f.v[0] == f.v[1] || f.v[1] == f.v[2] || f.v[0] == f.v[2];
                               }),
                faces.end());
    // Rotating keeps the cyclic order, so a face and its reverse stay two faces.
    for (MeshFaceP& f : faces) {
        if (f.v[1] < f.v[0] && f.v[1] < f.v[2])
            f = MeshFaceP{{f.v[1], f.v[2], f.v[0]}, f.flags};
        else if (f.v[2] < f.v[0] && f.v[2] < f.v[1])
            f = MeshFaceP{{f.v[2], f.v[0], f.v[1]}, f.flags};
    }
    std::sort(faces.begin(), faces.end(), faceLess);
    faces.erase(std::unique(faces.begin(),
                            faces.end(),
                            [](const MeshFaceP& a, const MeshFaceP& b) {
                                return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
                            }),
                faces.end());
}

}  // namespace quarvel
