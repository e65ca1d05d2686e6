#include "mesh/generation/poisson_point_stream.h"

#include "document/camera.h"
#include "document/chunk.h"
#include "document/dense/dense_cloud.h"
#include "document/dense/dense_reader.h"
#include "document/frame.h"
#include "document/mesh/mesh_model.h"
#include "document/pointcloud/point_cloud.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace quarvel {

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

bool finite3(const vector3<float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Separating-axis test on the face axes of both boxes only (no edge-edge axes), so it may
// report an overlap for boxes that touch nowhere; callers only use it to skip work.
bool corneredOutside(const oriented_bbox3<double>& a, const oriented_bbox3<double>& b) {
    for (int axis = 0; axis < 3; ++axis) {
        const vector3<double> dir(a.rotation(0, axis), a.rotation(1, axis), a.rotation(2, axis));
        const double half = a.size[axis] / 2;
        bool all_above = true, all_below = true;
        for (int c = 0; c < 8; ++c) {
            vector3<double> corner = b.center;
            for (int k = 0; k < 3; ++k) {
                const double s = ((c >> k) & 1) ? 0.5 : -0.5;
                for (int r = 0; r < 3; ++r) corner[r] += b.rotation(r, k) * s * b.size[k];
            }
            const double t = (corner - a.center).dot(dir);
            if (t <= half) all_above = false;
            if (t >= -half) all_below = false;
        }
        if (all_above || all_below) return true;
    }
    return false;
}

bool orientedBoxesOverlap(const oriented_bbox3<double>& a, const oriented_bbox3<double>& b) {
    return !corneredOutside(a, b) && !corneredOutside(b, a);
}

size_t sampleSize(int type) {
    static const size_t sizes[12] = {0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8};
    return type >= 1 && type <= 11 ? sizes[type] : 0;
}

}  // namespace

PoissonPointStream::PoissonPointStream(PointCloud* cloud) : pointCloud(cloud) {
    boxMin = vector3<float>(kFloatMax, kFloatMax, kFloatMax);
    boxMax = vector3<float>(-kFloatMax, -kFloatMax, -kFloatMax);
    if (!cloud) return;
    const std::shared_ptr<Frame> frame = cloud->frame();
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!frame || !chunk) return;
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    if (!tracks || !points) return;
    const ColorArray& colors = tracks->colors;
    const size_t element =
        sampleSize(colors.dataType()) * size_t(std::max(0, colors.channelCount()));
    const uint64_t track_count = element == 0 ? 0 : colors.size();

    std::vector<PoissonSample> records(track_count);
    if (track_count > 0) {
        const typed_image<unsigned char> rgb =
            Chunk::convertImage(chunk, colors.toImage(0, track_count));
        if (rgb.data && rgb.channels >= 3 && rgb.width >= track_count)
            for (uint64_t t = 0; t < track_count; ++t) {
                const unsigned char* p = rgb.data + t * rgb.channels;
                records[t].color = vector3<unsigned char>(p[0], p[1], p[2]);
            }
    }
    for (const PointCloud::Point& p : points->data)
        if (p.track < track_count) records[p.track].position = vector3<float>(p.x, p.y, p.z);
    for (uint32_t key : cloud->cameraKeys()) {
        const std::shared_ptr<Camera> camera = frame->camera(int(key));
        if (!camera || !camera->base() || !camera->base()->isAligned()) continue;
        const vector3<double> c = camera->base()->center();
        const std::shared_ptr<PointCloud::Projections> projections =
            cloud->projectionsByKey(key, false);
        if (!projections) continue;
        for (const PointCloud::Projection& pr : projections->data) {
            if (pr.track < 0 || uint64_t(pr.track) >= track_count) continue;
            PoissonSample& r = records[size_t(pr.track)];
            const vector3<float> v(float(c[0] - r.position[0]),
                                   float(c[1] - r.position[1]),
                                   float(c[2] - r.position[2]));
            const float len = v.norm();
            if (len >= 1e-20f) r.normal += v * (1.0f / len);
        }
    }
    for (const PointCloud::Point& p : points->data) {
        if (!(p.flags & 1) || p.w != 1.0f || p.track >= track_count) continue;
        PoissonSample s = records[p.track];
        const float len = s.normal.norm();
        s.normal = len >= 1e-20f ? s.normal * (1.0f / len) : vector3<float>(0, 0, 0);
        sparsePoints.push_back(s);
    }
}

PoissonPointStream::PoissonPointStream(DenseReader* dense_reader, DenseCloud* cloud, int lvl)
    : reader(dense_reader), denseCloud(cloud), level(lvl) {
    boxMin = vector3<float>(kFloatMax, kFloatMax, kFloatMax);
    boxMax = vector3<float>(-kFloatMax, -kFloatMax, -kFloatMax);
    if (cloud) {
        cloudMatrix = cloud->transformMatrix();
        double c2 = 0;
        for (int k = 0; k < 3; ++k) {
            const double len = std::sqrt(cloudMatrix(0, k) * cloudMatrix(0, k) +
                                         cloudMatrix(1, k) * cloudMatrix(1, k) +
                                         cloudMatrix(2, k) * cloudMatrix(2, k));
            c2 += len * len;
            for (int r = 0; r < 3; ++r)
                normalRotation(r, k) = len > 0 ? cloudMatrix(r, k) / len : cloudMatrix(r, k);
        }
        uniformScale = std::sqrt(c2 / 3);
        for (int i = 0; i < 9; ++i) pointScale[i] = uniformScale * normalRotation[i];
        const double w = cloudMatrix(3, 3) != 0 ? cloudMatrix(3, 3) : 1.0;
        pointOffset =
            vector3<double>(cloudMatrix(0, 3) / w, cloudMatrix(1, 3) / w, cloudMatrix(2, 3) / w);
    }
    startWalk();
}

PoissonPointStream::PoissonPointStream(const std::vector<std::shared_ptr<MeshModel>>& models,
                                       double max_edge)
    : maxEdge(max_edge) {
    boxMin = vector3<float>(kFloatMax, kFloatMax, kFloatMax);
    boxMax = vector3<float>(-kFloatMax, -kFloatMax, -kFloatMax);
    for (const std::shared_ptr<MeshModel>& model : models) {
        const std::shared_ptr<Mesh> mesh = model ? model->mesh() : nullptr;
        if (mesh) meshes.push_back(mesh->clone());
    }
    if (!meshes.empty()) prepareMesh();
}

PoissonPointStream::~PoissonPointStream() = default;

void PoissonPointStream::setUnitCubeTransform(const oriented_bbox3<double>& r,
                                              const vector3<float>& o,
                                              const float box[6],
                                              float s,
                                              const float a[9]) {
    region = r;
    origin = o;
    boxMin = vector3<float>(box[0], box[1], box[2]);
    boxMax = vector3<float>(box[3], box[4], box[5]);
    scale = s;
    for (int i = 0; i < 9; ++i) axes[i] = a[i];
}

bool PoissonPointStream::toUnitCube(const PoissonSample& in,
                                    vector3<float>& position,
                                    vector3<float>& normal,
                                    vector3<unsigned char>& color) const {
    const vector3<float> d = in.position - origin;
    vector3<float> local;
    for (int k = 0; k < 3; ++k) {
        local[k] = scale * (axes[3 * k] * d[0] + axes[3 * k + 1] * d[1] + axes[3 * k + 2] * d[2]);
        // NaN fails both comparisons and is dropped here.
        if (!(local[k] >= boxMin[k] && local[k] <= boxMax[k])) return false;
    }
    vector3<float> n;
    for (int k = 0; k < 3; ++k)
        n[k] = axes[3 * k] * in.normal[0] + axes[3 * k + 1] * in.normal[1] +
               axes[3 * k + 2] * in.normal[2];
    if (!finite3(n)) return false;
    position = local;
    normal = n;
    color = in.color;
    return true;
}

void PoissonPointStream::startWalk() {
    stack.clear();
    nodeData.points.clear();
    nodeLoaded = false;
    walk = WalkState{-1, -1, {}, {}};
    if (reader && denseCloud && !reader->index().nodes.empty()) {
        const TreeIndex& index = reader->index();
        walk.nodeId = 0;
        walk.childSlot = 0;
        for (int k = 0; k < 3; ++k) {
            walk.nodeMin[k] = index.origin[k];
            walk.nodeMax[k] = index.origin[k] + index.size[k];
        }
    }
    loadNextNode();
}

bool PoissonPointStream::advanceToSibling() {
    // Moves to the next existing sibling of the current node, climbing while there is none.
    const TreeIndex& index = reader->index();
    while (!stack.empty()) {
        const WalkState& parent = stack.back();
        const TreeIndex::Node& node = index.nodes[size_t(parent.nodeId)];
        for (int j = walk.childSlot + 1; j < 8; ++j) {
            const int child = node.children[size_t(j)];
            if (child < 0 || size_t(child) >= index.nodes.size()) continue;
            WalkState next{child, j, parent.nodeMin, parent.nodeMax};
            for (int k = 0; k < 3; ++k) {
                const double mid = (parent.nodeMin[k] + parent.nodeMax[k]) / 2;
                if ((j >> k) & 1)
                    next.nodeMin[k] = mid;
                else
                    next.nodeMax[k] = mid;
            }
            walk = next;
            return true;
        }
        walk = stack.back();
        stack.pop_back();
    }
    walk.nodeId = -1;
    walk.childSlot = -1;
    return false;
}

void PoissonPointStream::loadNextNode() {
    nodeLoaded = false;
    if (!reader || !denseCloud) return;
    const TreeIndex& index = reader->index();
    while (walk.nodeId >= 0 && walk.childSlot >= 0) {
        const int depth = int(stack.size());
        bool meets = false;
        if (depth <= level) {
            oriented_bbox3<double> box;
            box.rotation = normalRotation;
            vector3<double> mid = (walk.nodeMin + walk.nodeMax) * 0.5;
            double w = cloudMatrix(3, 0) * mid[0] + cloudMatrix(3, 1) * mid[1] +
                       cloudMatrix(3, 2) * mid[2] + cloudMatrix(3, 3);
            if (w == 0) w = 1;
            for (int r = 0; r < 3; ++r)
                box.center[r] = (cloudMatrix(r, 0) * mid[0] + cloudMatrix(r, 1) * mid[1] +
                                 cloudMatrix(r, 2) * mid[2] + cloudMatrix(r, 3)) /
                                w;
            box.size = (walk.nodeMax - walk.nodeMin) * uniformScale;
            meets = orientedBoxesOverlap(box, region);
        }
        if (meets && depth < level) {
            const TreeIndex::Node& node = index.nodes[size_t(walk.nodeId)];
            int slot = -1;
            for (int j = 0; j < 8 && slot < 0; ++j) {
                const int child = node.children[size_t(j)];
                if (child >= 0 && size_t(child) < index.nodes.size()) slot = j;
            }
            if (slot >= 0) {
                stack.push_back(walk);
                WalkState next{node.children[size_t(slot)], slot, walk.nodeMin, walk.nodeMax};
                for (int k = 0; k < 3; ++k) {
                    const double mid = (walk.nodeMin[k] + walk.nodeMax[k]) / 2;
                    if ((slot >> k) & 1)
                        next.nodeMin[k] = mid;
                    else
                        next.nodeMax[k] = mid;
                }
                walk = next;
                continue;
            }
        } else if (meets && depth == level) {
            TreeIndex::NodeInfo info;
            info.index = walk.nodeId;
            info.slot = walk.childSlot;
            for (int k = 0; k < 3; ++k) {
                info.box.min[size_t(k)] = walk.nodeMin[k];
                info.box.max[size_t(k)] = walk.nodeMax[k];
            }
            try {
                reader->readNodeWithColorTransform(info, nodeData);
            } catch (const std::exception& e) {
                std::cerr << "Error: " << e.what() << std::endl;
                nodeData.points.clear();
                nodeData.colors = ColorArray();
            }
            nodeLoaded = true;
            return;
        }
        advanceToSibling();
    }
}

void PoissonPointStream::nextNode() {
    nodeData.points.clear();
    nodeLoaded = false;
    if (walk.nodeId < 0) return;
    advanceToSibling();
    loadNextNode();
}

void PoissonPointStream::prepareMesh() {
    Mesh& mesh = *meshes[meshIndex];
    normalSums.assign(mesh.vertices.size(), vector4<float>(0, 0, 0, 0));
    vertexColours = mesh.vertexColorsRGB(nullptr);
    vertexColours.resize(mesh.vertices.size(), vector3<unsigned char>(0, 0, 0));
    const auto pos = [&](uint32_t v) {
        const MeshVertexP& p = mesh.vertices[v];
        return vector3<float>(p.x, p.y, p.z);
    };
    const size_t vertex_count = mesh.vertices.size();
    for (const MeshFaceP& f : mesh.faces) {
        if (f.v[0] >= vertex_count || f.v[1] >= vertex_count || f.v[2] >= vertex_count) continue;
        const vector3<float> n = (pos(f.v[1]) - pos(f.v[0])).cross(pos(f.v[2]) - pos(f.v[0]));
        const float len = n.norm();
        if (!(len > 0) || !std::isfinite(len)) continue;
        for (uint32_t v : f.v) {
            normalSums[v][0] += n[0] / len;
            normalSums[v][1] += n[1] / len;
            normalSums[v][2] += n[2] / len;
            normalSums[v][3] += 1;
        }
    }
    if (maxEdge < 0 || mesh.faces.empty()) return;
    const double max2 = maxEdge * maxEdge;
    for (size_t i = 0; i < mesh.faces.size(); ++i) {
        const MeshFaceP face = mesh.faces[i];
        const size_t count = mesh.vertices.size();
        if (face.v[0] >= count || face.v[1] >= count || face.v[2] >= count) continue;
        const vector3<float> p[3] = {pos(face.v[0]), pos(face.v[1]), pos(face.v[2])};
        const double l[3] = {
            (p[1] - p[0]).squaredNorm(), (p[2] - p[1]).squaredNorm(), (p[0] - p[2]).squaredNorm()};
        // NaN lengths compare false everywhere and are never split, so splitting ends.
        int e = -1;
        double longest = 0;
        if (l[0] > 0) {
            e = 0;
            longest = l[0];
        }
        for (int k = 1; k < 3; ++k)
            if (l[k] > longest) {
                e = k;
                longest = l[k];
            }
        if (e < 0 || !std::isfinite(longest) || max2 > longest) continue;
        // An edge of zero requested length would split forever.
        if (!(maxEdge > 0)) continue;
        const int f = (e + 1) % 3, o = (e + 2) % 3;
        const uint32_t ve = face.v[e], vo = face.v[o];
        const uint32_t nv = uint32_t(mesh.vertices.size());
        const vector3<float> mid = (p[e] + p[f]) * 0.5f;
        mesh.vertices.push_back(MeshVertexP{mid[0], mid[1], mid[2]});
        vector4<float> sum(0, 0, 0, 0);
        for (uint32_t v : {ve, face.v[f]})
            if (normalSums[v][3] > 0) {
                for (int k = 0; k < 3; ++k) sum[k] += normalSums[v][k] / normalSums[v][3];
                sum[3] += 1;
            }
        normalSums.push_back(sum);
        vertexColours.push_back(vertexColours[vo]);
        mesh.faces[i].v[e] = nv;
        MeshFaceP added;
        added.v[0] = ve;
        added.v[1] = nv;
        added.v[2] = vo;
        mesh.faces.push_back(added);
        --i;  // the shortened face is examined again
    }
}

void PoissonPointStream::reset() {
    meshIndex = 0;
    elementIndex = 0;
    if (!meshes.empty()) prepareMesh();
    if (reader) startWalk();
}

bool PoissonPointStream::nextPoint(vector3<float>& position,
                                   vector3<float>& normal,
                                   vector3<unsigned char>& color) {
    while (meshIndex < meshes.size()) {
        const Mesh& mesh = *meshes[meshIndex];
        while (elementIndex < mesh.vertices.size()) {
            const uint64_t i = elementIndex++;
            const vector4<float>& s = normalSums[i];
            if (!(s[3] > 0)) continue;
            PoissonSample sample;
            sample.position =
                vector3<float>(mesh.vertices[i].x, mesh.vertices[i].y, mesh.vertices[i].z);
            sample.normal = vector3<float>(s[0] / s[3], s[1] / s[3], s[2] / s[3]);
            sample.color = vertexColours[i];
            if (toUnitCube(sample, position, normal, color)) return true;
        }
        ++meshIndex;
        elementIndex = 0;
        if (meshIndex < meshes.size()) prepareMesh();
    }
    if (pointCloud) {
        while (elementIndex < sparsePoints.size())
            if (toUnitCube(sparsePoints[elementIndex++], position, normal, color)) return true;
        return false;
    }
    while (nodeLoaded) {
        const std::vector<DenseTree::Point>& pts = nodeData.points;
        const TreeIndex::Box& box = nodeData.info.box;
        while (elementIndex < pts.size()) {
            const uint64_t i = elementIndex++;
            const DenseTree::Point& p = pts[i];
            if (p.cls & 0x80) continue;
            const int c = p.cls & 0x3F;
            if (!classMask.empty() && size_t(c) < classMask.size() && classMask[size_t(c)] == 0)
                continue;
            const double stored[3] = {DenseTree::decode(box.min[0], box.max[0], p.x),
                                      DenseTree::decode(box.min[1], box.max[1], p.y),
                                      DenseTree::decode(box.min[2], box.max[2], p.z)};
            const double sn[3] = {p.nx / 127.0, p.ny / 127.0, p.nz / 127.0};
            PoissonSample sample;
            for (int r = 0; r < 3; ++r) {
                sample.position[r] =
                    float(pointScale(r, 0) * stored[0] + pointScale(r, 1) * stored[1] +
                          pointScale(r, 2) * stored[2] + pointOffset[r]);
                sample.normal[r] =
                    float(normalRotation(r, 0) * sn[0] + normalRotation(r, 1) * sn[1] +
                          normalRotation(r, 2) * sn[2]);
            }
            if (i < nodeData.colors.size()) {
                const uint32_t rgb = nodeData.colors.rgbAt(i);
                sample.color =
                    vector3<unsigned char>(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
            }
            if (toUnitCube(sample, position, normal, color)) return true;
        }
        elementIndex = 0;
        nextNode();
    }
    return false;
}

}  // namespace quarvel
