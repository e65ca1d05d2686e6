#include "document/mesh/mesh.h"

#include "core/exceptions.h"
#include "core/mutex.h"
#include "core/parallel.h"
#include "crs/coordinate_transform.h"
#include "document/archive.h"
#include "document/chunk.h"
#include "document/mesh/shape_boundaries.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <utility>

namespace quarvel {

namespace {

vector3<float> position(const MeshVertexP& v) {
    return vector3<float>(v.x, v.y, v.z);
}

bool validFace(const MeshFaceP& f, size_t vertex_count) {
    return f.v[0] < vertex_count && f.v[1] < vertex_count && f.v[2] < vertex_count;
}

// Contiguous equal ranges, one per thread, so results never depend on scheduling.
struct Range {
    int64_t begin;
    int64_t end;
};

Range threadRange(int64_t count) {
    const int64_t threads = teamSize();
    const int64_t length = (count + threads - 1) / threads;
    const int64_t begin = std::min<int64_t>(count, length * threadIndex());
    return {begin, std::min<int64_t>(count, begin + length)};
}

}  // namespace

int Mesh::textureCount() const {
    int largest = 0;
    for (const FaceTypeT& f : texture.faces) largest = std::max(largest, f.page);
    return largest + 1;
}

bbox3<float> Mesh::boundingBox() const {
    bbox3<float> box;
    for (const VertexTypeP& v : vertices) box.add(position(v));
    return box;
}

void Mesh::clearSelection() {
    for (FaceTypeP& f : faces) f.flags &= ~kSelected;
}

uint64_t Mesh::selectedFaceCount() const {
    uint64_t count = 0;
    for (const FaceTypeP& f : faces) count += (f.flags & kSelected) != 0;
    return count;
}

void Mesh::setVertexColors(const std::vector<vector3<unsigned char>>& rgb) {
    ColorArray replacement;
    replacement.assignRGB(rgb);
    colors.swap(replacement);
}

std::vector<vector3<unsigned char>> Mesh::vertexColorsRGB(
    const std::shared_ptr<Chunk>& chunk) const {
    std::vector<vector3<unsigned char>> result;
    const any_image view = colors.toImage();
    typed_image<unsigned char> rgb;
    if (chunk) {
        rgb = Chunk::convertImage(chunk, view);
    } else {
        const any_image converted =
            convertImageScaled(view, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8, false);
        if (!converted.empty()) rgb = typed_image<unsigned char>::fromAnyImage(converted);
    }
    if (rgb.data == nullptr || rgb.channels < 3) return result;
    result.resize(rgb.width);
    for (size_t i = 0; i < rgb.width; ++i) {
        const unsigned char* p = rgb.data + i * rgb.channels;
        result[i] = vector3<unsigned char>(p[0], p[1], p[2]);
    }
    return result;
}

namespace {

struct ReaderSlot {
    Mutex lock;
    Mesh::StreamReader reader;
};

ReaderSlot& readerSlot() {
    static ReaderSlot slot;
    return slot;
}

}  // namespace

Mesh::Mesh(const Mesh& other) : geom::BaseTriMesh<MeshVertexP, MeshFaceP>(other) {
    *this = other;
}

Mesh& Mesh::operator=(const Mesh& other) {
    if (this == &other) return *this;
    geom::BaseTriMesh<MeshVertexP, MeshFaceP>::operator=(other);
    texture = other.texture;
    colors = other.colors;
    text = other.text;
    storedSize = other.storedSize;
    storedPosition = other.storedPosition;
    storedName = other.storedName;
    loaded.store(other.loaded.load(std::memory_order_acquire), std::memory_order_release);
    modified = other.modified;
    return *this;
}

void Mesh::setStreamReader(StreamReader reader) {
    MutexLock lock(readerSlot().lock);
    readerSlot().reader = std::move(reader);
}

void Mesh::load(const std::string& archive_path, const ProgressCallback& progress) {
    if (loaded.load(std::memory_order_acquire)) return;
    MutexLock once(MutexPool::instance().mutexFor(this));
    if (loaded.load(std::memory_order_acquire)) return;
    std::unique_ptr<ArchiveInput> archive = openArchive(archive_path);
    if (storedSize == 0) throw file_io_error("Zero mesh size");
    StreamReader reader;
    {
        MutexLock lock(readerSlot().lock);
        reader = readerSlot().reader;
    }
    if (!reader) throw file_io_error("Can't read mesh: no mesh reader installed");
    // An entry of another size than the document recorded is not the mesh it described.
    if (storedName.empty() || archive->entrySize(storedName) != storedSize)
        throw file_io_error("Can't read mesh");
    std::istream& in = archive->openEntry(storedName);
    if (!in || !reader(*this, in, progress)) throw file_io_error("Can't read mesh");
    fixIndices();
    modified = false;
    loaded.store(true, std::memory_order_release);
}

std::shared_ptr<Mesh> Mesh::clone() const {
    auto copy = std::make_shared<Mesh>();
    copy->vertices = vertices;
    copy->faces = faces;
    copy->texture = texture;
    copy->colors = colors;
    return copy;
}

void Mesh::fixIndices() {
    if (texture.vertices.empty()) texture.faces.clear();
    if (vertices.empty()) faces.clear();
    if (!texture.faces.empty() && texture.faces.size() != faces.size()) {
        texture.faces.clear();
        texture.vertices.clear();
        std::cout << "Warning: UV faces count mismatch fixed" << std::endl;
    }
    uint64_t fixed = 0;
    for (FaceTypeP& f : faces)
        for (uint32_t& v : f.v)
            if (v >= vertices.size()) v = 0, ++fixed;
    if (fixed != 0)
        std::cout << "Warning: " << fixed << " invalid vertex indices fixed" << std::endl;
    fixed = 0;
    for (FaceTypeT& f : texture.faces)
        for (uint32_t& v : f.v)
            if (v >= texture.vertices.size()) v = 0, ++fixed;
    if (fixed != 0) std::cout << "Warning: " << fixed << " invalid uv indices fixed" << std::endl;
}

void Mesh::computeVertexNormals(std::vector<vector3<float>>& normals) const {
    const size_t n = vertices.size();
    normals.assign(n, vector3<float>());
    // Accumulated on one thread so the sums do not depend on the thread count.
    for (const FaceTypeP& f : faces) {
        if (!validFace(f, n)) continue;
        const vector3<float> a = position(vertices[f.v[0]]);
        const vector3<float> b = position(vertices[f.v[1]]);
        const vector3<float> c = position(vertices[f.v[2]]);
        const vector3<float> weighted = (b - a).cross(c - a);
        for (int k = 0; k < 3; ++k) normals[f.v[k]] += weighted;
    }
    const int64_t count = static_cast<int64_t>(n);
#pragma omp parallel for
    for (int64_t i = 0; i < count; ++i) {
        vector3<float>& v = normals[i];
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (static_cast<double>(length) < 1e-20)
            v = vector3<float>();
        else
            v *= 1.0f / length;
    }
}

void Mesh::transform(const matrix4x4<float>& m) {
    for (VertexTypeP& v : vertices) {
        const float x = v.x, y = v.y, z = v.z;
        const float w = m(3, 0) * x + m(3, 1) * y + m(3, 2) * z + m(3, 3);
        if (w == 0.0f || !std::isfinite(w)) continue;
        v.x = (m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3)) / w;
        v.y = (m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3)) / w;
        v.z = (m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3)) / w;
    }
}

double Mesh::resolution() const {
    if (faces.empty()) return 0.0;
    std::vector<float> sizes;
    sizes.reserve(faces.size());
    const size_t n = vertices.size();
    for (const FaceTypeP& f : faces) {
        if (!validFace(f, n)) continue;
        const vector3<float> a = position(vertices[f.v[0]]);
        const vector3<float> b = position(vertices[f.v[1]]);
        const vector3<float> c = position(vertices[f.v[2]]);
        sizes.push_back(std::sqrt(
            ((b - a).squaredNorm() + (c - a).squaredNorm() + (c - b).squaredNorm()) / 3.0f));
    }
    if (sizes.empty()) return 0.0;
    const size_t at = sizes.size() / 10;
    std::nth_element(sizes.begin(), sizes.begin() + at, sizes.end());
    return sizes[at];
}

std::shared_ptr<Mesh> Mesh::extractTexturePage(uint64_t page) const {
    auto result = std::make_shared<Mesh>();
    result->colors.copyFormat(colors);
    result->colors.bytes().clear();
    const size_t n = vertices.size();
    const size_t tn = texture.vertices.size();
    const size_t face_count = std::min(faces.size(), texture.faces.size());
    std::vector<uint8_t> used(n, 0), used_t(tn, 0);
    auto onPage = [&](size_t i) {
        const FaceTypeT& t = texture.faces[i];
        return t.page >= 0 && static_cast<uint64_t>(t.page) == page && validFace(faces[i], n) &&
               t.v[0] < tn && t.v[1] < tn && t.v[2] < tn;
    };
    for (size_t i = 0; i < face_count; ++i) {
        if (!onPage(i)) continue;
        for (int k = 0; k < 3; ++k) {
            used[faces[i].v[k]] = 1;
            used_t[texture.faces[i].v[k]] = 1;
        }
    }
    std::vector<uint32_t> map(n, 0), map_t(tn, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        map[i] = static_cast<uint32_t>(result->vertices.size());
        result->vertices.push_back(vertices[i]);
    }
    for (size_t i = 0; i < tn; ++i) {
        if (!used_t[i]) continue;
        map_t[i] = static_cast<uint32_t>(result->texture.vertices.size());
        result->texture.vertices.push_back(texture.vertices[i]);
    }
    for (size_t i = 0; i < face_count; ++i) {
        if (!onPage(i)) continue;
        FaceTypeP f = faces[i];
        FaceTypeT t = texture.faces[i];
        for (int k = 0; k < 3; ++k) {
            f.v[k] = map[f.v[k]];
            t.v[k] = map_t[t.v[k]];
        }
        t.page = 0;
        result->faces.push_back(f);
        result->texture.faces.push_back(t);
    }
    if (colors.size() == n && n > 0) result->colors.appendSelected(colors, used);
    return result;
}

std::shared_ptr<Mesh> Mesh::extractFaces(const std::vector<uint32_t>& face_indices) const {
    auto result = std::make_shared<Mesh>();
    result->colors.copyFormat(colors);
    result->colors.bytes().clear();
    const size_t n = vertices.size();
    std::vector<uint8_t> used(n, 0);
    for (uint32_t i : face_indices) {
        if (i >= faces.size() || !validFace(faces[i], n)) continue;
        for (int k = 0; k < 3; ++k) used[faces[i].v[k]] = 1;
    }
    std::vector<uint32_t> map(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        map[i] = static_cast<uint32_t>(result->vertices.size());
        result->vertices.push_back(vertices[i]);
    }
    for (uint32_t i : face_indices) {
        if (i >= faces.size() || !validFace(faces[i], n)) continue;
        FaceTypeP f = faces[i];
        for (int k = 0; k < 3; ++k) f.v[k] = map[f.v[k]];
        result->faces.push_back(f);
    }
    if (colors.size() == n && n > 0) result->colors.appendSelected(colors, used);
    return result;
}

void Mesh::compactVertices(const std::vector<uint8_t>& used) {
    const size_t n = vertices.size();
    std::vector<int64_t> map(n, -1);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!used[i]) continue;
        map[i] = static_cast<int64_t>(kept);
        vertices[kept++] = vertices[i];
    }
    vertices.resize(kept);
    for (FaceTypeP& f : faces)
        for (int k = 0; k < 3; ++k) f.v[k] = static_cast<uint32_t>(map[f.v[k]]);
    colors.filter(used, true);
}

void Mesh::removeFaces(const std::vector<uint8_t>& mask) {
    const bool textured = hasTexCoords();
    auto removed = [&mask](size_t i) { return i < mask.size() && mask[i] != 0; };
    const size_t n = vertices.size();
    std::vector<uint8_t> used(n, 0);
    size_t kept = 0;
    std::vector<uint8_t> keep_face(faces.size(), 0);
    // A face with an index out of range cannot stay without breaking the index invariant.
    for (size_t i = 0; i < faces.size(); ++i) {
        keep_face[i] = !removed(i) && validFace(faces[i], n);
        if (keep_face[i])
            for (int k = 0; k < 3; ++k) used[faces[i].v[k]] = 1;
    }
    for (size_t i = 0; i < faces.size(); ++i)
        if (keep_face[i]) faces[kept++] = faces[i];
    faces.resize(kept);
    if (colors.size() != n) {
        // Colours that do not match the vertices cannot be filtered by vertex: keep them aside.
        ColorArray untouched = colors;
        compactVertices(used);
        colors.swap(untouched);
    } else {
        compactVertices(used);
    }

    if (!textured) return;
    const size_t tn = texture.vertices.size();
    size_t kept_t = 0;
    std::vector<uint8_t> used_t(tn, 0);
    for (size_t i = 0; i < keep_face.size(); ++i) {
        if (!keep_face[i]) continue;
        const FaceTypeT& t = texture.faces[i];
        texture.faces[kept_t++] = t;
        for (int k = 0; k < 3; ++k)
            if (t.v[k] < tn) used_t[t.v[k]] = 1;
    }
    texture.faces.resize(kept_t);
    std::vector<uint32_t> map_t(tn, 0);
    size_t next = 0;
    for (size_t i = 0; i < tn; ++i) {
        if (!used_t[i]) continue;
        map_t[i] = static_cast<uint32_t>(next);
        texture.vertices[next++] = texture.vertices[i];
    }
    texture.vertices.resize(next);
    for (FaceTypeT& t : texture.faces)
        for (int k = 0; k < 3; ++k)
            if (t.v[k] < tn) t.v[k] = map_t[t.v[k]];
}

void Mesh::invertSelection() {
    const int64_t count = static_cast<int64_t>(faces.size());
#pragma omp parallel for
    for (int64_t i = 0; i < count; ++i)
        if (!(faces[i].flags & kFiltered)) faces[i].flags ^= kSelected;
}

namespace {

constexpr uint8_t kKept = 1;
constexpr uint8_t kCut = 2;
constexpr uint8_t kOnPlane = 4;

struct Corner {
    uint32_t vertex;
    uint32_t tex;
};

using EdgeKey = std::pair<uint32_t, uint32_t>;

EdgeKey edgeKey(uint32_t a, uint32_t b) {
    return a < b ? EdgeKey(a, b) : EdgeKey(b, a);
}

}  // namespace

void Mesh::cutByPlane(const vector3<double>& normal, double offset, double tolerance) {
    if (vertices.empty() || faces.empty()) return;
    const double band = std::max(0.0, tolerance);
    const size_t n = vertices.size();
    std::vector<float> distance(n);
    std::vector<uint8_t> cls(n);
    for (size_t i = 0; i < n; ++i) {
        const MeshVertexP& v = vertices[i];
        const double d = normal[0] * v.x + normal[1] * v.y + normal[2] * v.z - offset;
        distance[i] = static_cast<float>(d);
        cls[i] = d >= band ? kKept : d <= -band ? kCut : kOnPlane;
    }
    const bool textured = hasTexCoords() && !texture.vertices.empty();
    const size_t tn = texture.vertices.size();
    const int channels = colors.size() > 0 && colors.size() == n ? colors.channelCount() : 0;

    // New vertices are keyed by their geometric edge, new texture vertices by their texture edge:
    // across a texture seam two faces share the geometric edge but not its texture coordinates,
    // so each side gets its own interpolated texture vertex.
    std::map<EdgeKey, uint32_t> split_vertices;
    std::map<EdgeKey, uint32_t> split_tex;
    auto crossing = [&](const Corner& a, const Corner& b) {
        const float da = distance[a.vertex];
        const float db = distance[b.vertex];
        const float denominator = da - db;
        // Distances of opposite classes differ, but single precision can round both to 0.
        const float t = denominator != 0.0f ? da / denominator : 0.5f;
        Corner result{0, 0};
        const EdgeKey key = edgeKey(a.vertex, b.vertex);
        auto found = split_vertices.find(key);
        if (found != split_vertices.end()) {
            result.vertex = found->second;
        } else {
            const MeshVertexP& pa = vertices[a.vertex];
            const MeshVertexP& pb = vertices[b.vertex];
            MeshVertexP p;
            p.x = t * pb.x + (1 - t) * pa.x;
            p.y = t * pb.y + (1 - t) * pa.y;
            p.z = t * pb.z + (1 - t) * pa.z;
            result.vertex = static_cast<uint32_t>(vertices.size());
            vertices.push_back(p);
            distance.push_back(0.0f);
            cls.push_back(kOnPlane);
            split_vertices.emplace(key, result.vertex);
            if (channels > 0) {
                const uint64_t element = colors.size();
                colors.bytes().resize(colors.bytes().size() + colors.elementSize(), 0);
                for (int c = 0; c < channels; ++c) {
                    const double value = (1.0 - t) * colors.value(a.vertex, c) +
                                         static_cast<double>(t) * colors.value(b.vertex, c);
                    colors.setValue(element, c, value);
                }
            }
        }
        if (textured) {
            const EdgeKey tex_key = edgeKey(a.tex, b.tex);
            auto tex_found = split_tex.find(tex_key);
            if (tex_found != split_tex.end()) {
                result.tex = tex_found->second;
            } else {
                // The parameter runs from the texture corner of a to that of b along the same
                // edge, so it follows the geometric one.
                const MeshVertexT& ta = texture.vertices[a.tex];
                const MeshVertexT& tb = texture.vertices[b.tex];
                MeshVertexT uv;
                uv.u = t * tb.u + (1 - t) * ta.u;
                uv.v = t * tb.v + (1 - t) * ta.v;
                result.tex = static_cast<uint32_t>(texture.vertices.size());
                texture.vertices.push_back(uv);
                split_tex.emplace(tex_key, result.tex);
            }
        }
        return result;
    };

    const size_t face_count = faces.size();
    std::vector<uint8_t> remove(face_count, 0);
    for (size_t i = 0; i < face_count; ++i) {
        const MeshFaceP face = faces[i];
        if (!validFace(face, n)) {
            remove[i] = 1;
            continue;
        }
        if (textured) {
            const MeshFaceT& tf = texture.faces[i];
            if (tf.v[0] >= tn || tf.v[1] >= tn || tf.v[2] >= tn) {
                remove[i] = 1;
                continue;
            }
        }
        const uint8_t all = cls[face.v[0]] | cls[face.v[1]] | cls[face.v[2]];
        if (!(all & kKept)) {
            remove[i] = 1;
            continue;
        }
        if (!(all & kCut)) continue;
        Corner corners[3];
        for (int k = 0; k < 3; ++k) corners[k] = {face.v[k], textured ? texture.faces[i].v[k] : 0u};
        Corner polygon[4];
        int size = 0;
        for (int k = 0; k < 3; ++k) {
            const Corner& a = corners[k];
            const Corner& b = corners[(k + 1) % 3];
            const uint8_t ca = cls[a.vertex];
            const uint8_t cb = cls[b.vertex];
            const uint8_t both = ca | cb;
            if ((both & kKept) && (both & kCut)) {
                if (size < 4) polygon[size++] = crossing(a, b);
                if (ca == kCut && size < 4) polygon[size++] = b;
            } else if (both & kKept) {
                if (size < 4) polygon[size++] = b;
            } else if (cb == kOnPlane) {
                if (size < 4) polygon[size++] = b;
            }
        }
        if (size < 3) {
            remove[i] = 1;
            continue;
        }
        for (int k = 0; k < 3; ++k) faces[i].v[k] = polygon[k].vertex;
        if (textured)
            for (int k = 0; k < 3; ++k) texture.faces[i].v[k] = polygon[k].tex;
        if (size == 4) {
            MeshFaceP extra;
            extra.v[0] = polygon[0].vertex;
            extra.v[1] = polygon[2].vertex;
            extra.v[2] = polygon[3].vertex;
            extra.flags = 0;
            faces.push_back(extra);
            if (textured) {
                MeshFaceT extra_tex;
                extra_tex.v[0] = polygon[0].tex;
                extra_tex.v[1] = polygon[2].tex;
                extra_tex.v[2] = polygon[3].tex;
                extra_tex.page = texture.faces[i].page;
                texture.faces.push_back(extra_tex);
            }
        }
    }
    remove.resize(faces.size(), 0);
    removeFaces(remove);
}

void Mesh::cropToRegion(const OrientedBox& box, double tolerance) {
    for (int sign : {-1, 1}) {
        for (int i = 0; i < 3; ++i) {
            const vector3<double> axis = box.axis(i) * static_cast<double>(sign);
            cutByPlane(axis, -box.size[i] / 2 + axis.dot(box.center), tolerance);
        }
    }
}

void Mesh::cropToBoundary(const ShapeBoundaries& boundaries,
                          const CoordinateTransform& transform,
                          double tolerance) {
    if (vertices.empty()) return;
    const bbox3<float> own = boundingBox();
    bbox3<double> box;
    box.add(vector3<double>(own.min[0], own.min[1], own.min[2]));
    box.add(vector3<double>(own.max[0], own.max[1], own.max[2]));
    const bbox3<double> mapped = transform.transformBox(box);
    const BoundaryBox flat = {mapped.min[0], mapped.min[1], mapped.max[0], mapped.max[1]};
    switch (boundaries.test(flat)) {
        case BoundaryInside:
            return;
        case BoundaryOutside:
            vertices.clear();
            faces.clear();
            texture.vertices.clear();
            texture.faces.clear();
            colors.bytes().clear();
            return;
        default:
            break;
    }
    std::vector<vector2<double>> outline = boundaries.localHull(flat);
    if (outline.size() < 3) return;
    // The planes' positive sides must face the inside, which a clockwise outline (y up) gives;
    // short outlines come back in their input order, so the turn is checked here.
    double twice_area = 0;
    for (size_t i = 0; i < outline.size(); ++i) {
        const vector2<double>& a = outline[i];
        const vector2<double>& b = outline[(i + 1) % outline.size()];
        twice_area += a.x() * b.y() - b.x() * a.y();
    }
    if (twice_area > 0) std::reverse(outline.begin(), outline.end());

    const vector3<double> centre((box.min[0] + box.max[0]) / 2,
                                 (box.min[1] + box.max[1]) / 2,
                                 (box.min[2] + box.max[2]) / 2);
    const matrix4x4<double> m = transform.matrixAt(centre);
    matrix4x4<double> inverse;
    m.inverse(inverse);
    bool invertible = false;
    for (int r = 0; r < 4 && !invertible; ++r)
        for (int c = 0; c < 4; ++c) invertible = invertible || inverse(r, c) != 0.0;
    if (!invertible) return;

    for (size_t i = 0; i < outline.size(); ++i) {
        const vector2<double>& a = outline[i];
        const vector2<double>& b = outline[(i + 1) % outline.size()];
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        // Normal in mesh coordinates: the first three components of M^T (dy, -dx, 0, 0).
        vector3<double> normal;
        for (int k = 0; k < 3; ++k) normal[k] = m(0, k) * dy - m(1, k) * dx;
        const double length = std::sqrt(normal.dot(normal));
        if (!(length >= 1e-20) || !std::isfinite(length)) continue;
        normal = normal * (1.0 / length);
        double p[4];
        for (int r = 0; r < 4; ++r)
            p[r] = inverse(r, 0) * a.x() + inverse(r, 1) * a.y() + inverse(r, 3);
        if (p[3] == 0.0 || !std::isfinite(p[3])) continue;
        const vector3<double> on_plane(p[0] / p[3], p[1] / p[3], p[2] / p[3]);
        const double offset = normal.dot(on_plane);
        if (!std::isfinite(offset)) continue;
        cutByPlane(normal, offset, tolerance);
    }
}

std::shared_ptr<Mesh> Mesh::croppedCopy(const OrientedBox& box, double tolerance) const {
    const size_t n = vertices.size();
    std::vector<uint32_t> taken;
    for (size_t i = 0; i < faces.size(); ++i) {
        const MeshFaceP& f = faces[i];
        if (!validFace(f, n)) continue;
        bool overlaps = true;
        for (int axis = 0; axis < 3 && overlaps; ++axis) {
            const vector3<double> c = box.axis(axis);
            double lo = std::numeric_limits<double>::max();
            double hi = std::numeric_limits<double>::lowest();
            for (int k = 0; k < 3; ++k) {
                const MeshVertexP& v = vertices[f.v[k]];
                const double coordinate = c[0] * (v.x - box.center[0]) +
                                          c[1] * (v.y - box.center[1]) +
                                          c[2] * (v.z - box.center[2]);
                lo = std::min(lo, coordinate);
                hi = std::max(hi, coordinate);
            }
            if (hi < -box.size[axis] / 2 || lo > box.size[axis] / 2) overlaps = false;
        }
        if (overlaps) taken.push_back(static_cast<uint32_t>(i));
    }
    // extractFaces keeps source order for both vertices and the (ascending) face list.
    std::shared_ptr<Mesh> result = extractFaces(taken);
    result->cropToRegion(box, tolerance);
    return result;
}

namespace {

// Marks written by several threads, always with the same value per pass, so relaxed order is
// enough; the end of the parallel region orders them before the next pass reads them.
using MarkArray = std::vector<std::atomic<uint8_t>>;

void setMarks(MarkArray& marks, uint8_t value) {
    for (std::atomic<uint8_t>& mark : marks) mark.store(value, std::memory_order_relaxed);
}

}  // namespace

bool Mesh::growSelection(int steps) {
    if (vertices.empty() || faces.empty()) return false;
    const size_t n = vertices.size();
    const int64_t count = static_cast<int64_t>(faces.size());
    MarkArray marks(n);
    for (int step = 0; step < steps; ++step) {
        setMarks(marks, 0);
#pragma omp parallel for
        for (int64_t i = 0; i < count; ++i) {
            const FaceTypeP& f = faces[i];
            if ((f.flags & kSelected) && validFace(f, n))
                for (int k = 0; k < 3; ++k) marks[f.v[k]].store(1, std::memory_order_relaxed);
        }
#pragma omp parallel for
        for (int64_t i = 0; i < count; ++i) {
            FaceTypeP& f = faces[i];
            if ((f.flags & (kSelected | kFiltered)) || !validFace(f, n)) continue;
            for (int k = 0; k < 3; ++k) {
                if (marks[f.v[k]].load(std::memory_order_relaxed)) {
                    f.flags |= kSelected;
                    break;
                }
            }
        }
    }
    return true;
}

bool Mesh::shrinkSelection(int steps) {
    if (vertices.empty() || faces.empty()) return false;
    const size_t n = vertices.size();
    const int64_t count = static_cast<int64_t>(faces.size());
    MarkArray marks(n);
    for (int step = 0; step < steps; ++step) {
        setMarks(marks, 1);
#pragma omp parallel for
        for (int64_t i = 0; i < count; ++i) {
            const FaceTypeP& f = faces[i];
            if (!(f.flags & kSelected) && validFace(f, n))
                for (int k = 0; k < 3; ++k) marks[f.v[k]].store(0, std::memory_order_relaxed);
        }
#pragma omp parallel for
        for (int64_t i = 0; i < count; ++i) {
            FaceTypeP& f = faces[i];
            if (!(f.flags & kSelected) || (f.flags & kFiltered) || !validFace(f, n)) continue;
            for (int k = 0; k < 3; ++k) {
                if (!marks[f.v[k]].load(std::memory_order_relaxed)) {
                    f.flags &= ~kSelected;
                    break;
                }
            }
        }
    }
    return true;
}

int Mesh::pickFace(const vector3<float>& origin,
                   const vector3<float>& target,
                   vector3<float>& hit) const {
    vector3<float> direction = target - origin;
    const float length = direction.norm();
    if (length > 0) direction *= 1.0f / length;
    const size_t n = vertices.size();
    const int64_t count = static_cast<int64_t>(faces.size());
    int best_face = -1;
    float best_distance = std::numeric_limits<float>::max();
    vector3<float> best_hit;
#pragma omp parallel
    {
        int face = -1;
        float distance = std::numeric_limits<float>::max();
        vector3<float> point;
        const Range range = threadRange(count);
        for (int64_t i = range.begin; i < range.end; ++i) {
            const FaceTypeP& f = faces[i];
            if ((f.flags & kFiltered) || !validFace(f, n)) continue;
            float t = 0, u = 0, v = 0;
            if (!intersectRayTriangle(origin,
                                      direction,
                                      position(vertices[f.v[0]]),
                                      position(vertices[f.v[1]]),
                                      position(vertices[f.v[2]]),
                                      t,
                                      u,
                                      v) ||
                t < 0)
                continue;
            const vector3<float> p = origin + direction * t;
            const float d = (p - origin).dot(direction);
            if (d < distance) {
                distance = d;
                face = static_cast<int>(i);
                point = p;
            }
        }
#pragma omp critical(mesh_pick_face)
        {
            if (face >= 0 && (distance < best_distance ||
                              (distance == best_distance && (best_face < 0 || face < best_face)))) {
                best_distance = distance;
                best_face = face;
                best_hit = point;
            }
        }
    }
    if (best_face >= 0) hit = best_hit;
    return best_face;
}

}  // namespace quarvel
