#include "mesh/generation/graph_cuts_triangulation_builder.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/mesh/mesh.h"
#include "document/mesh/mesh_model.h"
#include "image/data_type.h"
#include "image/image_conversion.h"
#include "mesh/detail/graph_cuts_passes.h"
#include "mesh/generation/decimate_mesh.h"
#include "mesh/generation/filter_mesh_faces.h"
#include "mesh/generation/fix_mesh_topology.h"
#include "mesh/generation/graph_cuts_triangulation.h"
#include "mesh/generation/improve_cells_topology.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel {
namespace {

using Clock = std::chrono::steady_clock;
using graph_cuts::Point;

double secondsSince(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double>(Clock::now() - start).count());
}

bool finitePoint(const opoint3<float>& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// Whether a point of the current camera agrees with the vertex it would merge into: both project
// within tolerance (pixels) of each other in every camera of the vertex and in the current one.
bool agrees(const vertex_info_t& info,
            const vector4<double>& point,
            const vector4<double>& vertex,
            const std::map<unsigned, CameraTransform>& transforms,
            const CameraTransform& current,
            float tolerance) {
    const float limit = tolerance * tolerance;
    const auto close = [&](const CameraTransform& t) {
        vector2<double> a, b;
        if (!t.projectHomogeneous(point, a) || !t.projectHomogeneous(vertex, b)) return false;
        const vector2<double> d = a - b;
        return !(static_cast<float>(d.x() * d.x() + d.y() * d.y()) > limit);
    };
    for (const unsigned key : info.cameras) {
        const auto it = transforms.find(key);
        if (it == transforms.end() || !close(it->second)) return false;
    }
    return close(current);
}

bool insideRegion(const vector3<double>& p, const oriented_bbox3<double>& region) {
    for (int k = 0; k < 3; ++k) {
        double along = 0;
        for (int r = 0; r < 3; ++r) along += region.rotation(r, k) * (p[r] - region.center[r]);
        if (std::fabs(along) > 0.5 * region.size[k]) return false;
    }
    return true;
}

void checkSettings(const GraphCutsTriangulationBuilder& b) {
    if (!(std::isfinite(b.sigmaFactor) && b.sigmaFactor > 0))
        throw std::invalid_argument("Invalid visibility sigma factor: " +
                                    std::to_string(b.sigmaFactor));
    if (!(std::isfinite(b.surfaceWeight) && b.surfaceWeight >= 0))
        throw std::invalid_argument("Invalid surface weight: " + std::to_string(b.surfaceWeight));
}

}  // namespace

GraphCutsTriangulationBuilder::GraphCutsTriangulationBuilder()
    : triangulation(std::make_shared<GraphCutsTriangulation>()) {
    colors.resize(0, ChannelLayout(), kDataTypeUInt8);
}

GraphCutsTriangulationBuilder::~GraphCutsTriangulationBuilder() {
    // The triangulation is by far the largest allocation: give its memory back at once.
    triangulation.reset();
    malloc_trim(0);
}

void GraphCutsTriangulationBuilder::reset() {
    totalTime = searchTime = mergeTime = insertTime = 0;
    triangulation = std::make_shared<GraphCutsTriangulation>();
}

void GraphCutsTriangulationBuilder::setColorFormat(int data_type, ChannelLayout layout) {
    colors.resize(0, layout, data_type);
}

void GraphCutsTriangulationBuilder::addDepthMap(const std::shared_ptr<Camera>& camera,
                                                const DepthMapPoints& points,
                                                const ProgressCallback& progress) {
    const Clock::time_point start = Clock::now();
    progress.progress(0);
    if (points.points.empty()) return;
    if (!camera) throw null_camera();
    const size_t n = points.points.size();
    if (points.weights.size() != n)
        throw std::invalid_argument("Depth map points: " + std::to_string(points.weights.size()) +
                                    " weights for " + std::to_string(n) + " points");
    const bool input_colors = points.colors.channelCount() > 0 && !points.colors.bytes().empty();
    if (input_colors && points.colors.size() != n)
        throw std::invalid_argument("Depth map points: " + std::to_string(points.colors.size()) +
                                    " colours for " + std::to_string(n) + " points");
    if (!triangulation) triangulation = std::make_shared<GraphCutsTriangulation>();
    GraphCutsTriangulation& t = *triangulation;

    const unsigned key = static_cast<unsigned>(camera->key());
    const CameraTransform transform = camera->cameraTransform();
    cameras[key] = camera;
    cameraTransforms[key] = transform;

    // Colours in the builder's format, so that they can be copied and blended byte-wise. A copy
    // of another data type is converted too: blending reads both samples as the builder's type.
    const bool keep_colors = colors.channelCount() > 0 && input_colors;
    ColorArray source;
    if (keep_colors) {
        source = points.colors;
        if (source.channelLayout() != colors.channelLayout() ||
            source.dataType() != colors.dataType())
            source.assign(convertImageScaled(
                source.toImage(), colors.channelLayout(), colors.dataType(), false));
    }

    // Nearest existing vertex of every point, before any point of this map is inserted.
    Clock::time_point stage = Clock::now();
    std::vector<GcVertex> nearest(n);
    const bool any_vertex = t.number_of_vertices() > 0;
    if (any_vertex) {
        parallelFor(static_cast<int64_t>(n), [&](int64_t j) {
            const opoint3<float>& p = points.points[size_t(j)];
            if (!finitePoint(p)) return;
            nearest[size_t(j)] = nearestFiniteVertex(t, Point(p.x, p.y, p.z));
        });
    }
    searchTime += secondsSince(stage);

    // Merge tests in parallel (they only read the vertices; adding this camera to a vertex's list
    // does not change its test, which checks this camera anyway), then the changes in point
    // order, so that merges, colours and new vertices do not depend on thread timing.
    stage = Clock::now();
    std::vector<uint8_t> merge(n, 0);
    if (any_vertex) {
        parallelFor(static_cast<int64_t>(n), [&](int64_t j) {
            const GcVertex& v = nearest[size_t(j)];
            if (v == GcVertex()) return;
            const opoint3<float>& p = points.points[size_t(j)];
            const Point& q = v->point();
            const vector4<double> point(p.x, p.y, p.z, 1.0), vertex(q.x(), q.y(), q.z(), 1.0);
            // A point on an existing vertex can only merge: inserting it would overwrite that
            // vertex's record.
            merge[size_t(j)] =
                (point.x() == vertex.x() && point.y() == vertex.y() && point.z() == vertex.z()) ||
                agrees(v->info(), point, vertex, cameraTransforms, transform, mergeTolerance);
        });
    }
    const int sample_size = static_cast<int>(colors.sampleSize());
    std::vector<std::pair<Point, vertex_info_t>> fresh;
    fresh.reserve(n);
    for (size_t j = 0; j < n; ++j) {
        const opoint3<float>& p = points.points[j];
        if (!finitePoint(p)) continue;
        if (merge[j]) {
            vertex_info_t& info = nearest[j]->info();
            const auto at = std::lower_bound(info.cameras.begin(), info.cameras.end(), key);
            if (at == info.cameras.end() || *at != key) {
                info.cameras.insert(at, key);
                if (keep_colors && info.colorIndex >= 0 &&
                    uint64_t(info.colorIndex) < colors.size())
                    blendSamples(colors.at(uint64_t(info.colorIndex)),
                                 source.at(j),
                                 colors.dataType(),
                                 colors.channelCount(),
                                 static_cast<float>(info.cameras.size()),
                                 1.0f);
            }
            info.normalSum[0] += p.nx;
            info.normalSum[1] += p.ny;
            info.normalSum[2] += p.nz;
            info.weightSum += points.weights[j];
            info.pointCount += 1;
            continue;
        }
        vertex_info_t info;
        info.cameras.push_back(key);
        info.normalSum[0] = p.nx;
        info.normalSum[1] = p.ny;
        info.normalSum[2] = p.nz;
        info.weightSum = points.weights[j];
        info.pointCount = 1;
        if (keep_colors && sample_size > 0) {
            info.colorIndex = static_cast<int64_t>(colors.size());
            colors.append(source.at(j), 1);
        }
        fresh.emplace_back(Point(p.x, p.y, p.z), std::move(info));
    }
    mergeTime += secondsSince(stage);

    stage = Clock::now();
    if (!fresh.empty()) t.insert(fresh.begin(), fresh.end());
    insertTime += secondsSince(stage);

    progress.progress(100);
    totalTime += secondsSince(start);
}

void GraphCutsTriangulationBuilder::buildMesh(MeshModel& model,
                                              const ProgressCallback& progress,
                                              oriented_bbox3<double> region) {
    using namespace graph_cuts;
    progress.progress(0);
    checkSettings(*this);
    if (!triangulation || triangulation->dimension() < 3 ||
        triangulation->number_of_finite_cells() == 0)
        throw permanent_error("Empty surface");
    GraphCutsTriangulation& t = *triangulation;

    int masks = 0;
    if (strictMasks)
        for (const auto& entry : cameras)
            if (entry.second && entry.second->mask()) ++masks;
    WeightedProgress parts(progress);
    parts.addPart("progress_main_rays", 30);
    parts.addPart("progress_masks", strictMasks ? 7.5 * masks : 0.0);
    parts.addPart("progress_weak_rays", 7.5);
    parts.addPart("progress_generate_graph", 7.5);
    parts.addPart("progress_graphcuts", 40);
    parts.addPart("progress_improve_topology", 14);

    const CameraCentres centres(cameraTransforms);
    addCameraCages(t, centres);
    std::vector<cell_info_t> weights;
    const std::vector<GcCell> cells = indexCells(t, weights);

    std::cout << "Setting weights for cameras..." << std::endl;
    markCameraCells(t, centres, weights);

    std::cout << "Inspecting edges..." << std::endl;
    const double sigma = medianEdgeLength(t) * sigmaFactor;
    if (!(sigma > 0) || !std::isfinite(sigma)) throw permanent_error("Empty surface");

    std::cout << "Setting weights for visibility rays..." << std::endl;
    Clock::time_point stage = Clock::now();
    traceVisibilityRays(t, centres, sigma, weights, parts.part("progress_main_rays"));
    std::cout << "Rays traversed in " << secondsSince(stage) << " seconds" << std::endl;
    std::cout << "Cells number:  " << cells.size() << std::endl;

    if (strictMasks) {
        std::cout << "Strict volumetric masks traversing..." << std::endl;
        stage = Clock::now();
        const int traversed =
            traceMasks(t, cells, cameras, cameraTransforms, weights, parts.part("progress_masks"));
        std::cout << traversed << " masks traversed in " << secondsSince(stage) << " seconds"
                  << std::endl;
    }

    std::cout << "Additional weights calculation..." << std::endl;
    addWeakSupport(t, centres, weights, parts.part("progress_weak_rays"));

    std::vector<bool> labels = minimumCutLabels(t,
                                                cells,
                                                weights,
                                                sigma,
                                                surfaceWeight,
                                                parts.part("progress_generate_graph"),
                                                parts.part("progress_graphcuts"));
    weights.clear();
    weights.shrink_to_fit();

    std::cout << "Improving cells topology..." << std::endl;
    for (const GcCell& c : cells)
        if (t.is_infinite(c)) labels[c->info().index] = false;
    improveCellsTopology(t, labels, 10, parts.part("progress_improve_topology"));

    // The surface is built in a model of its own and handed over only when it is complete, so a
    // failed or empty run never leaves a partial or empty mesh in the caller's model.
    MeshModel work;
    const std::shared_ptr<Mesh> mesh = std::make_shared<Mesh>();
    work.setMesh(mesh);
    for (auto it = t.all_vertices_begin(); it != t.all_vertices_end(); ++it)
        it->info().meshIndex = -1;

    std::cout << "Estimating mesh..." << std::endl;
    int64_t used = 0;
    std::vector<GcVertex> mesh_vertices;
    std::vector<bool> faces_camera;
    std::vector<unsigned> keys;
    for (const GcCell& c : cells) {
        if (t.is_infinite(c) || !labels[c->info().index]) continue;
        for (int j = 0; j < 4; ++j) {
            const GcCell n = c->neighbor(j);
            if (t.is_infinite(n) || labels[n->info().index]) continue;
            GcVertex corner[3] = {
                c->vertex((j + 1) & 3), c->vertex((j + 2) & 3), c->vertex((j + 3) & 3)};
            bool inside = true;
            for (const GcVertex& v : corner)
                inside = inside && insideRegion(toVector3(v->point()), region);
            if (!inside) continue;
            uint32_t index[3];
            for (int k = 0; k < 3; ++k) {
                vertex_info_t& info = corner[k]->info();
                if (info.meshIndex < 0) {
                    if (used > int64_t(UINT32_MAX)) throw std::runtime_error("Integer overflow!");
                    info.meshIndex = used++;
                    mesh_vertices.push_back(corner[k]);
                }
                index[k] = static_cast<uint32_t>(info.meshIndex);
            }
            MeshFaceP face;
            if (j % 2 == 0) {
                face.v[0] = index[0];
                face.v[1] = index[1];
            } else {
                face.v[0] = index[1];
                face.v[1] = index[0];
            }
            face.v[2] = index[2];
            face.flags = 0;
            if (visibilityFilter) {
                const vector3<double> a = toVector3(corner[j % 2 == 0 ? 0 : 1]->point());
                const vector3<double> b = toVector3(corner[j % 2 == 0 ? 1 : 0]->point());
                const vector3<double> e = toVector3(corner[2]->point());
                vector3<double> normal = (b - a).cross(e - a);
                const double length = normal.norm();
                normal = length < 1e-20 ? vector3<double>(0, 0, 0) : normal * (1.0 / length);
                const vector3<double> centroid = (a + b + e) * (1.0 / 3.0);
                keys.clear();
                for (const GcVertex& v : corner)
                    keys.insert(keys.end(), v->info().cameras.begin(), v->info().cameras.end());
                std::sort(keys.begin(), keys.end());
                keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
                bool facing = false;
                for (const unsigned key : keys) {
                    const vector3<double>* camera_centre = centres.find(key);
                    if (camera_centre == nullptr) continue;
                    vector3<double> to_camera = *camera_centre - centroid;
                    const double distance = to_camera.norm();
                    to_camera =
                        distance < 1e-20 ? vector3<double>(0, 0, 0) : to_camera * (1.0 / distance);
                    if (normal.dot(to_camera) > 0.1) {
                        facing = true;
                        break;
                    }
                }
                faces_camera.push_back(facing);
            }
            mesh->faces.push_back(face);
        }
    }

    mesh->vertices.resize(size_t(used));
    for (const GcVertex& v : mesh_vertices) {
        const Point& p = v->point();
        MeshVertexP& out = mesh->vertices[size_t(v->info().meshIndex)];
        out.x = static_cast<float>(p.x());
        out.y = static_cast<float>(p.y());
        out.z = static_cast<float>(p.z());
    }
    if (colors.channelCount() < 1) {
        mesh->colors.resize(0, ChannelLayout(), colors.dataType());
    } else {
        mesh->colors.resize(uint64_t(used), colors.channelLayout(), colors.dataType());
        for (const GcVertex& v : mesh_vertices) {
            const int64_t source = v->info().colorIndex;
            if (source < 0 || uint64_t(source) >= colors.size()) continue;  // stays 0
            std::copy_n(colors.at(uint64_t(source)),
                        colors.elementSize(),
                        mesh->colors.at(uint64_t(v->info().meshIndex)));
        }
    }
    labels.clear();
    labels.shrink_to_fit();

    if (visibilityFilter) filterMeshFaces(work, faces_camera, region);

    std::cout << "Fixing topology..." << std::endl;
    fixMeshTopology(work, 0, 0.5f);

    if (work.mesh()->faces.empty()) throw permanent_error("Empty surface");

    const size_t faces = work.mesh()->faces.size();
    if (faces > 8) {
        MeshModel reduced;
        decimateMesh(
            work, reduced, ProgressCallback(), static_cast<uint64_t>(0.25f * float(faces)));
        work.setMesh(reduced.mesh());
        std::cout << "Faces after decimation: " << work.mesh()->faces.size() << std::endl;
        fixMeshTopology(work, 0, 0.5f);
        if (work.mesh()->faces.empty()) throw permanent_error("Empty surface");
    }

    model.clear();
    model.setMesh(work.mesh());
    model.updateInfo();
    progress.progress(100);
}

}  // namespace quarvel
