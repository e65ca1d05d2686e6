#include "mesh/geometry/qopt.h"

#include <algorithm>
#include <cmath>

namespace quarvel {
namespace QOpt {

namespace {

int cornerOf(const Face& f, uint32_t v) {
    return f.v[0] == v ? 0 : (f.v[1] == v ? 1 : 2);
}

void faceNormal(const float* p0, const float* p1, const float* p2, double n[3]) {
    const double e1[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    const double e2[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
}

}  // namespace

Mesh::Mesh(uint32_t vertex_count, uint32_t face_count, uint32_t attribute_count)
    : vertices(vertex_count),
      faces(face_count),
      attributeCount(attribute_count),
      attributes(size_t(vertex_count) * attribute_count, 0.0f) {}

void Mesh::buildAdjacency() {
    const uint32_t vertex_count = uint32_t(vertices.size());
    for (Vertex& v : vertices) {
        v.flags = 1;
        v.firstFace = kNone;
    }
    for (uint32_t f = 0; f < faces.size(); ++f) {
        Face& face = faces[f];
        face.flags = 1;
        const uint32_t* v = face.v;
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2] || v[0] >= vertex_count ||
            v[1] >= vertex_count || v[2] >= vertex_count) {
            face.flags = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            face.next[k] = vertices[v[k]].firstFace;
            vertices[v[k]].firstFace = f;
        }
    }
}

void Mesh::compact() {
    std::vector<uint32_t> remap(vertices.size(), kNone);
    uint32_t count = 0;
    for (uint32_t i = 0; i < vertices.size(); ++i) {
        if (!(vertices[i].flags & 1)) continue;
        remap[i] = count;
        if (count != i) {
            vertices[count] = vertices[i];
            std::copy(attribute(i), attribute(i) + attributeCount, attribute(count));
        }
        ++count;
    }
    vertices.resize(count);
    attributes.resize(size_t(count) * attributeCount);
    for (Face& face : faces) {
        if (!(face.flags & 1)) continue;
        for (uint32_t& v : face.v) v = remap[v];
    }
    // The face lists referred to old positions; rebuild them for the live faces.
    for (Vertex& v : vertices) v.firstFace = kNone;
    for (uint32_t f = 0; f < faces.size(); ++f) {
        Face& face = faces[f];
        if (!(face.flags & 1)) continue;
        for (int k = 0; k < 3; ++k) {
            face.next[k] = vertices[face.v[k]].firstFace;
            vertices[face.v[k]].firstFace = f;
        }
    }
}

void Processor::Quadric::addPlane(double nx, double ny, double nz, double d, double w) {
    a[0] += w * nx * nx;
    a[1] += w * nx * ny;
    a[2] += w * nx * nz;
    a[3] += w * ny * ny;
    a[4] += w * ny * nz;
    a[5] += w * nz * nz;
    a[6] += w * nx * d;
    a[7] += w * ny * d;
    a[8] += w * nz * d;
    a[9] += w * d * d;
}

double Processor::Quadric::eval(double x, double y, double z) const {
    return a[0] * x * x + 2 * a[1] * x * y + 2 * a[2] * x * z + a[3] * y * y + 2 * a[4] * y * z +
           a[5] * z * z + 2 * (a[6] * x + a[7] * y + a[8] * z) + a[9];
}

Processor::Processor(Mesh& mesh) : mesh_(mesh) {
    for (const Face& f : mesh_.faces)
        if (f.flags & 1) ++liveFaces;
    for (const Vertex& v : mesh_.vertices)
        if (v.flags & 1) ++liveVertices;
}

void Processor::neighbours(uint32_t v, std::vector<uint32_t>& out) const {
    out.clear();
    for (uint32_t f = mesh_.vertices[v].firstFace; f != kNone;) {
        const Face& face = mesh_.faces[f];
        const int k = cornerOf(face, v);
        if (face.flags & 1) {
            out.push_back(face.v[(k + 1) % 3]);
            out.push_back(face.v[(k + 2) % 3]);
        }
        f = face.next[k];
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void Processor::initialize() {
    quadrics_.assign(mesh_.vertices.size(), Quadric());
    const auto position = [&](uint32_t v) { return &mesh_.vertices[v].x; };
    for (const Face& face : mesh_.faces) {
        if (!(face.flags & 1)) continue;
        double n[3];
        faceNormal(position(face.v[0]), position(face.v[1]), position(face.v[2]), n);
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(len > 0) || !std::isfinite(len)) continue;
        const double area = len / 2;
        for (double& c : n) c /= len;
        const float* p0 = position(face.v[0]);
        const double d = -(n[0] * p0[0] + n[1] * p0[1] + n[2] * p0[2]);
        const double w = quadricWeighting == 1 ? area : 1.0;
        for (uint32_t v : face.v) quadrics_[v].addPlane(n[0], n[1], n[2], d, w);
        if (boundaryWeight <= 0) continue;
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = face.v[k], b = face.v[(k + 1) % 3];
            int shared = 0;
            for (uint32_t f = mesh_.vertices[a].firstFace; f != kNone;) {
                const Face& g = mesh_.faces[f];
                if ((g.flags & 1) && (g.v[0] == b || g.v[1] == b || g.v[2] == b)) ++shared;
                f = g.next[cornerOf(g, a)];
            }
            if (shared != 1) continue;
            const float* pa = position(a);
            const float* pb = position(b);
            const double e[3] = {
                double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
            double m[3] = {
                e[1] * n[2] - e[2] * n[1], e[2] * n[0] - e[0] * n[2], e[0] * n[1] - e[1] * n[0]};
            const double ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            if (!(ml > 0)) continue;
            for (double& c : m) c /= ml;
            const double md = -(m[0] * pa[0] + m[1] * pa[1] + m[2] * pa[2]);
            const double el2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
            const double bw = boundaryWeight * (quadricWeighting == 1 ? el2 : 1.0);
            quadrics_[a].addPlane(m[0], m[1], m[2], md, bw);
            quadrics_[b].addPlane(m[0], m[1], m[2], md, bw);
        }
    }
    heap_ = std::priority_queue<Candidate>();
    for (uint32_t a = 0; a < mesh_.vertices.size(); ++a) {
        if (!(mesh_.vertices[a].flags & 1)) continue;
        neighbours(a, scratch_a_);
        for (uint32_t b : scratch_a_)
            if (b > a) pushCandidate(a, b);
    }
}

void Processor::pushCandidate(uint32_t a, uint32_t b) {
    Quadric q = quadrics_[a];
    q.add(quadrics_[b]);
    const float* pa = &mesh_.vertices[a].x;
    const float* pb = &mesh_.vertices[b].x;
    const double* A = q.a;
    double best[3];
    double cost;
    // Optimal point: solve A p = -b by Cramer's rule when the system is well conditioned.
    const double m00 = A[0], m01 = A[1], m02 = A[2], m11 = A[3], m12 = A[4], m22 = A[5];
    const double c00 = m11 * m22 - m12 * m12, c01 = m02 * m12 - m01 * m22,
                 c02 = m01 * m12 - m02 * m11;
    const double det = m00 * c00 + m01 * c01 + m02 * c02;
    const double scale = m00 + m11 + m22;
    bool solved = false;
    if (std::fabs(det) > 1e-10 * scale * scale * scale && scale > 0) {
        const double c11 = m00 * m22 - m02 * m02, c12 = m01 * m02 - m00 * m12,
                     c22 = m00 * m11 - m01 * m01;
        const double r[3] = {-A[6], -A[7], -A[8]};
        best[0] = (c00 * r[0] + c01 * r[1] + c02 * r[2]) / det;
        best[1] = (c01 * r[0] + c11 * r[1] + c12 * r[2]) / det;
        best[2] = (c02 * r[0] + c12 * r[1] + c22 * r[2]) / det;
        solved = std::isfinite(best[0]) && std::isfinite(best[1]) && std::isfinite(best[2]);
    }
    if (!solved) {
        const double d[3] = {double(pb[0]) - pa[0], double(pb[1]) - pa[1], double(pb[2]) - pa[2]};
        const double Ad[3] = {m00 * d[0] + m01 * d[1] + m02 * d[2],
                              m01 * d[0] + m11 * d[1] + m12 * d[2],
                              m02 * d[0] + m12 * d[1] + m22 * d[2]};
        const double dAd = d[0] * Ad[0] + d[1] * Ad[1] + d[2] * Ad[2];
        const double lin =
            Ad[0] * pa[0] + Ad[1] * pa[1] + Ad[2] * pa[2] + A[6] * d[0] + A[7] * d[1] + A[8] * d[2];
        if (dAd > 1e-30) {
            const double t = std::min(1.0, std::max(0.0, -lin / dAd));
            for (int k = 0; k < 3; ++k) best[k] = pa[k] + t * d[k];
            solved = true;
        }
    }
    if (solved) {
        cost = q.eval(best[0], best[1], best[2]);
    } else {
        const double mid[3] = {
            (double(pa[0]) + pb[0]) / 2, (double(pa[1]) + pb[1]) / 2, (double(pa[2]) + pb[2]) / 2};
        const double ca = q.eval(pa[0], pa[1], pa[2]);
        const double cb = q.eval(pb[0], pb[1], pb[2]);
        const double cm = q.eval(mid[0], mid[1], mid[2]);
        cost = ca;
        for (int k = 0; k < 3; ++k) best[k] = pa[k];
        if (cb < cost) {
            cost = cb;
            for (int k = 0; k < 3; ++k) best[k] = pb[k];
        }
        if (cm < cost) {
            cost = cm;
            for (int k = 0; k < 3; ++k) best[k] = mid[k];
        }
    }
    if (!std::isfinite(cost)) return;
    Candidate c;
    c.cost = std::max(0.0, cost);
    c.v0 = a;
    c.v1 = b;
    c.stamp0 = mesh_.vertices[a].stamp;
    c.stamp1 = mesh_.vertices[b].stamp;
    c.x = float(best[0]);
    c.y = float(best[1]);
    c.z = float(best[2]);
    heap_.push(c);
}

bool Processor::collapseValid(uint32_t v0, uint32_t v1, float x, float y, float z) {
    // Link condition: the common neighbours of the two ends must be exactly the third corners
    // of the faces on the edge, otherwise the collapse pinches the surface.
    neighbours(v0, scratch_a_);
    neighbours(v1, scratch_b_);
    size_t common = 0;
    for (size_t i = 0, j = 0; i < scratch_a_.size() && j < scratch_b_.size();) {
        if (scratch_a_[i] < scratch_b_[j]) {
            ++i;
        } else if (scratch_a_[i] > scratch_b_[j]) {
            ++j;
        } else {
            ++common;
            ++i;
            ++j;
        }
    }
    size_t shared = 0;
    for (uint32_t f = mesh_.vertices[v0].firstFace; f != kNone;) {
        const Face& face = mesh_.faces[f];
        const int k = cornerOf(face, v0);
        if ((face.flags & 1) && (face.v[0] == v1 || face.v[1] == v1 || face.v[2] == v1)) ++shared;
        f = face.next[k];
    }
    if (shared == 0 || shared > 2 || common != shared) return false;
    // A closed tetrahedron would fold onto itself.
    if (shared == 2 && scratch_a_.size() <= 3 && scratch_b_.size() <= 3) return false;
    // No remaining face may turn over.
    const float p[3] = {x, y, z};
    for (uint32_t v : {v0, v1}) {
        for (uint32_t f = mesh_.vertices[v].firstFace; f != kNone;) {
            const Face& face = mesh_.faces[f];
            const int k = cornerOf(face, v);
            f = face.next[k];
            if (!(face.flags & 1)) continue;
            if (face.v[0] == (v == v0 ? v1 : v0) || face.v[1] == (v == v0 ? v1 : v0) ||
                face.v[2] == (v == v0 ? v1 : v0))
                continue;
            const float* q[3] = {&mesh_.vertices[face.v[0]].x,
                                 &mesh_.vertices[face.v[1]].x,
                                 &mesh_.vertices[face.v[2]].x};
            double before[3];
            faceNormal(q[0], q[1], q[2], before);
            q[k] = p;
            double after[3];
            faceNormal(q[0], q[1], q[2], after);
            if (before[0] * after[0] + before[1] * after[1] + before[2] * after[2] < 0)
                return false;
        }
    }
    return true;
}

void Processor::relinkFaces(uint32_t v) {
    // Collects the live faces of v (whose corner lists were merged) into a fresh list.
    scratch_a_.clear();
    for (uint32_t f = mesh_.vertices[v].firstFace; f != kNone;) {
        const Face& face = mesh_.faces[f];
        const int k = cornerOf(face, v);
        if (face.flags & 1) scratch_a_.push_back(f);
        f = face.next[k];
    }
    uint32_t head = kNone;
    for (auto it = scratch_a_.rbegin(); it != scratch_a_.rend(); ++it) {
        Face& face = mesh_.faces[*it];
        face.next[cornerOf(face, v)] = head;
        head = *it;
    }
    mesh_.vertices[v].firstFace = head;
}

void Processor::collapse(uint32_t v0, uint32_t v1, float x, float y, float z) {
    Vertex& a = mesh_.vertices[v0];
    Vertex& b = mesh_.vertices[v1];
    const double da2 =
        double(x - a.x) * (x - a.x) + double(y - a.y) * (y - a.y) + double(z - a.z) * (z - a.z);
    const double db2 =
        double(x - b.x) * (x - b.x) + double(y - b.y) * (y - b.y) + double(z - b.z) * (z - b.z);
    float* attr_a = mesh_.attribute(v0);
    const float* attr_b = mesh_.attribute(v1);
    for (uint32_t k = 0; k < mesh_.attributeCount; ++k) {
        attr_a[k] = da2 + db2 > 0 ? float((attr_a[k] * db2 + attr_b[k] * da2) / (da2 + db2))
                                  : float((double(attr_a[k]) + attr_b[k]) / 2);
    }
    a.x = x;
    a.y = y;
    a.z = z;
    // Faces on the edge die; the other faces of v1 move to v0 and join its list.
    std::vector<uint32_t> moved;
    moved.swap(scratch_b_);
    moved.clear();
    for (uint32_t f = b.firstFace; f != kNone;) {
        Face& face = mesh_.faces[f];
        const int k = cornerOf(face, v1);
        const uint32_t next = face.next[k];
        if (face.flags & 1) {
            if (face.v[0] == v0 || face.v[1] == v0 || face.v[2] == v0) {
                face.flags = 0;
                --liveFaces;
            } else {
                moved.push_back(f);
            }
        }
        f = next;
    }
    for (uint32_t f : moved) {
        Face& face = mesh_.faces[f];
        const int k = cornerOf(face, v1);
        face.v[k] = v0;
        face.next[k] = a.firstFace;
        a.firstFace = f;
    }
    moved.swap(scratch_b_);
    b.flags = 0;
    b.firstFace = kNone;
    --liveVertices;
    quadrics_[v0].add(quadrics_[v1]);
    ++a.stamp;
    relinkFaces(v0);
    neighbours(v0, scratch_b_);
    const std::vector<uint32_t> around = scratch_b_;
    for (uint32_t n : around) pushCandidate(std::min(v0, n), std::max(v0, n));
}

bool Processor::run(uint64_t face_target, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t steps = 0;
    while (liveFaces > face_target) {
        if (heap_.empty()) return false;
        if (++steps % 1024 == 0) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
            if (spent.count() >= seconds) return true;
        }
        const Candidate c = heap_.top();
        heap_.pop();
        const Vertex& a = mesh_.vertices[c.v0];
        const Vertex& b = mesh_.vertices[c.v1];
        if (!(a.flags & 1) || !(b.flags & 1) || a.stamp != c.stamp0 || b.stamp != c.stamp1)
            continue;
        if (!collapseValid(c.v0, c.v1, c.x, c.y, c.z)) continue;
        collapse(c.v0, c.v1, c.x, c.y, c.z);
    }
    return true;
}

}  // namespace QOpt
}  // namespace quarvel
