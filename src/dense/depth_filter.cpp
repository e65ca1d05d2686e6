#include "dense/depth_filter.h"

#include "core/parallel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quarvel {

namespace {

struct WarpVertex {
    float u = 0, v = 0, z = 0;
    float px = 0, py = 0, pz = 0;
    float a = 0;
};

constexpr int kBlock = 32;

bool cameraHasDepthAxis(int type) {
    return type >= 0 && type <= 3;
}

// Fills the pixels of one triangle (target pixel coordinates shifted so integers are centres)
// whose depth is nearer than what the target holds; an equal depth keeps the larger weight, so
// the result does not depend on the order in which blocks are drawn.
void rasterize(const WarpVertex* t[3], DepthImage& w, typed_image<float>& v) {
    const double width = static_cast<double>(w.width), height = static_cast<double>(w.height);
    double u[3], q[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = t[k]->u - 0.5;
        q[k] = t[k]->v - 0.5;
    }
    const double umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    const double vmin = std::min({q[0], q[1], q[2]}), vmax = std::max({q[0], q[1], q[2]});
    if (umin > width || vmin > height || umax < 0 || vmax < 0) return;
    if (umax - umin > width / 4 || vmax - vmin > height / 4) return;
    const double area = (u[1] - u[0]) * (q[2] - q[0]) - (q[1] - q[0]) * (u[2] - u[0]);
    if (!(area < 0)) return;
    // Barycentric interpolation over the triangle in target pixel coordinates.
    const int64_t j0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(vmin)) + 1);
    const int64_t j1 = std::min<int64_t>(static_cast<int64_t>(w.height) - 1,
                                         static_cast<int64_t>(std::floor(vmax)));
    const int64_t i0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(umin)) + 1);
    const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(w.width) - 1,
                                         static_cast<int64_t>(std::floor(umax)));
    float* depth = w.data();
    const double inverse_area = 1.0 / area;
    for (int64_t j = j0; j <= j1; ++j) {
        for (int64_t i = i0; i <= i1; ++i) {
            const double x = static_cast<double>(i), y = static_cast<double>(j);
            const double b0 = ((u[1] - x) * (q[2] - y) - (q[1] - y) * (u[2] - x)) * inverse_area;
            const double b1 = ((u[2] - x) * (q[0] - y) - (q[2] - y) * (u[0] - x)) * inverse_area;
            const double b2 = 1 - b0 - b1;
            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
            const float z = static_cast<float>(b0 * t[0]->z + b1 * t[1]->z + b2 * t[2]->z);
            const float a = static_cast<float>(b0 * t[0]->a + b1 * t[1]->a + b2 * t[2]->a);
            float& target = depth[static_cast<size_t>(j) * w.width + static_cast<size_t>(i)];
            float& weight = v.row(static_cast<size_t>(j))[i];
            if (target == 0 || target > z || (target == z && a > weight)) {
                target = z;
                weight = a;
            }
        }
    }
}

}  // namespace

void warpDepthBlock(const DepthImage& s,
                    const typed_image<float>& a,
                    DepthImage& w,
                    typed_image<float>& v,
                    uint64_t x0,
                    uint64_t y0,
                    uint64_t x1,
                    uint64_t y1,
                    std::mutex& target_lock) {
    if (x1 > s.width || y1 > s.height || x1 < x0 || y1 < y0 || x1 - x0 > kBlock || y1 - y0 > kBlock)
        throw std::runtime_error("Out of bounds block size");
    if (a.width != s.width || a.height != s.height || v.width != w.width || v.height != w.height ||
        w.data() == nullptr || s.data() == nullptr)
        throw std::runtime_error("Image size mismatch");
    matrix4x4<double> target_inverse;
    w.transform.inverse(target_inverse);
    const matrix4x4<double> relative = target_inverse * s.transform;
    const Calibration& ks = s.calibration;
    const Calibration& kw = w.calibration;
    const bool pinhole = ks.type == kCameraFrameNoDistortion && kw.type == kCameraFrameNoDistortion;
    matrix3x3<double> ks_inverse;
    ks.cameraMatrix().inverse(ks_inverse);
    const matrix3x3<double> kw_matrix = kw.cameraMatrix();
    const double target_w = static_cast<double>(w.width), target_h = static_cast<double>(w.height);

    WarpVertex vertices[kBlock * kBlock];
    const size_t bw = static_cast<size_t>(x1 - x0);
    const float* source = s.data();
    for (uint64_t y = y0; y < y1; ++y) {
        for (uint64_t x = x0; x < x1; ++x) {
            WarpVertex& out = vertices[(y - y0) * bw + (x - x0)];
            out = WarpVertex();
            const double d = source[y * s.width + x];
            if (d == 0 || !std::isfinite(d)) continue;
            vector3<double> p;
            if (pinhole) {
                const double* ki = ks_inverse.m;
                const double u = (x + 0.5) * d, vv = (y + 0.5) * d;
                p = {ki[0] * u + ki[1] * vv + ki[2] * d,
                     ki[3] * u + ki[4] * vv + ki[5] * d,
                     ki[6] * u + ki[7] * vv + ki[8] * d};
            } else {
                p = ks.unproject({x + 0.5, y + 0.5}) * d;
            }
            const vector3<double> q = relative.transformPoint(p);
            double u, vv, z;
            if (pinhole) {
                z = q[2];
                if (!(z > 0)) continue;
                const double* k = kw_matrix.m;
                u = (k[0] * q[0] + k[1] * q[1] + k[2] * q[2]) / z;
                vv = (k[3] * q[0] + k[4] * q[1] + k[5] * q[2]) / z;
            } else {
                const bool axis = cameraHasDepthAxis(kw.type);
                if (axis && !(q[2] > 0)) continue;
                const vector2<double> pixel = kw.project(q);
                u = pixel[0];
                vv = pixel[1];
                z = axis ? q[2] : q.norm();
            }
            if (!(u >= 0 && u <= target_w && vv >= 0 && vv <= target_h)) continue;
            out.u = static_cast<float>(u);
            out.v = static_cast<float>(vv);
            out.z = static_cast<float>(z);
            out.px = static_cast<float>(p[0]);
            out.py = static_cast<float>(p[1]);
            out.pz = static_cast<float>(p[2]);
            out.a = a.row(static_cast<size_t>(y))[x];
        }
    }

    std::lock_guard<std::mutex> lock(target_lock);
    for (uint64_t y = y0; y + 1 < y1; ++y) {
        for (uint64_t x = x0; x + 1 < x1; ++x) {
            const WarpVertex* tl = &vertices[(y - y0) * bw + (x - x0)];
            const WarpVertex* tr = tl + 1;
            const WarpVertex* bl = tl + bw;
            const WarpVertex* br = bl + 1;
            const bool vtl = tl->z != 0, vtr = tr->z != 0, vbl = bl->z != 0, vbr = br->z != 0;
            const int valid = vtl + vtr + vbl + vbr;
            const WarpVertex* triangles[2][3];
            int count = 0;
            if (valid == 3) {
                const WarpVertex* t[3] = {tl, bl, tr};
                if (!vtl) {
                    t[0] = tr, t[1] = bl, t[2] = br;
                } else if (!vbl) {
                    t[0] = tl, t[1] = br, t[2] = tr;
                } else if (!vtr) {
                    t[0] = tl, t[1] = bl, t[2] = br;
                }
                std::copy(t, t + 3, triangles[count++]);
            } else if (valid == 4) {
                if (std::fabs(tl->z - br->z) > std::fabs(tr->z - bl->z)) {
                    const WarpVertex* t0[3] = {tl, bl, tr};
                    const WarpVertex* t1[3] = {tr, bl, br};
                    std::copy(t0, t0 + 3, triangles[count++]);
                    std::copy(t1, t1 + 3, triangles[count++]);
                } else {
                    const WarpVertex* t0[3] = {tl, br, tr};
                    const WarpVertex* t1[3] = {tl, bl, br};
                    std::copy(t0, t0 + 3, triangles[count++]);
                    std::copy(t1, t1 + 3, triangles[count++]);
                }
            }
            for (int k = 0; k < count; ++k) {
                const WarpVertex** t = triangles[k];
                const float cx = (t[0]->px + t[1]->px + t[2]->px) * 0.33333334f;
                const float cy = (t[0]->py + t[1]->py + t[2]->py) * 0.33333334f;
                const float cz = (t[0]->pz + t[1]->pz + t[2]->pz) * 0.33333334f;
                const float ax = t[1]->px - t[0]->px, ay = t[1]->py - t[0]->py,
                            az = t[1]->pz - t[0]->pz;
                const float bx = t[2]->px - t[0]->px, by = t[2]->py - t[0]->py,
                            bz = t[2]->pz - t[0]->pz;
                const double nx = ay * bz - az * by, ny = az * bx - ax * bz, nz = ax * by - ay * bx;
                const double cn = cx * nx + cy * ny + cz * nz;
                if (cn > 0) continue;
                const double c2 = double(cx) * cx + double(cy) * cy + double(cz) * cz;
                const double n2 = nx * nx + ny * ny + nz * nz;
                if (c2 * n2 * 0.0025 > cn * cn) continue;
                rasterize(t, w, v);
            }
        }
    }
}

void warpDepthBlocks(const std::vector<WarpBlock>& blocks,
                     const std::vector<std::shared_ptr<DepthImage>>& sources,
                     const std::vector<typed_image<float>>& source_weights,
                     const std::vector<std::shared_ptr<DepthImage>>& warped_depth,
                     const std::vector<typed_image<float>>& warped_weights) {
    const size_t entries = sources.size();
    std::vector<std::mutex> locks(entries);
    parallelFor(static_cast<int64_t>(blocks.size()), [&](int64_t i) {
        const WarpBlock& b = blocks[static_cast<size_t>(i)];
        if (b.entry >= entries || b.entry >= source_weights.size() ||
            b.entry >= warped_depth.size() || b.entry >= warped_weights.size() ||
            !sources[b.entry] || !warped_depth[b.entry])
            throw std::runtime_error("Out of bounds depth map index");
        typed_image<float> v = warped_weights[b.entry];
        warpDepthBlock(*sources[b.entry],
                       source_weights[b.entry],
                       *warped_depth[b.entry],
                       v,
                       b.x0,
                       b.y0,
                       b.x1,
                       b.y1,
                       locks[b.entry]);
    });
}

namespace {

// Per-entry constants of the filter.
struct FilterEntry {
    const DepthImage* source = nullptr;
    const typed_image<float>* weights = nullptr;
    const DepthImage* warped = nullptr;
    const typed_image<float>* warped_weights = nullptr;
    matrix3x3<double> rotation;
    matrix3x3<double> axes;  // upper 3x3 of the source transform, not normalised
    vector3<double> translation;
    // The source's surface normal at every pixel, computed once per reference rather than at
    // every test of every candidate.
    std::vector<vector3<double>> normals;
    std::vector<vector3<double>> rays;
};

vector3<double> rotate(const matrix3x3<double>& r, const vector3<double>& p) {
    const double* m = r.m;
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2],
            m[3] * p[0] + m[4] * p[1] + m[5] * p[2],
            m[6] * p[0] + m[7] * p[1] + m[8] * p[2]};
}

// The rotated viewing rays of every pixel centre of a depth image: the normals below need the
// rays of a pixel's four neighbours, and looking them up beats four unprojections per test.
std::vector<vector3<double>> pixelRays(const DepthImage& image, const matrix3x3<double>& rotation) {
    std::vector<vector3<double>> rays(image.width * image.height);
    for (size_t y = 0; y < image.height; ++y)
        for (size_t x = 0; x < image.width; ++x)
            rays[y * image.width + x] =
                rotate(rotation, image.calibration.unproject({x + 0.5, y + 0.5}));
    return rays;
}

// The surface normal of a depth map at a pixel from its four neighbours; zero when one of them
// has no depth or lies outside the image. rays are the image grid's pixelRays.
vector3<double> depthNormal(const DepthImage& image,
                            const std::vector<vector3<double>>& rays,
                            int64_t x,
                            int64_t y) {
    const int64_t w = static_cast<int64_t>(image.width), h = static_cast<int64_t>(image.height);
    if (x < 1 || y < 1 || x + 1 >= w || y + 1 >= h) return {};
    const float* d = image.data();
    const double dr = d[y * w + x + 1], du = d[(y - 1) * w + x], dl = d[y * w + x - 1],
                 dd = d[(y + 1) * w + x];
    if (!(dr > 0 && du > 0 && dl > 0 && dd > 0)) return {};
    const vector3<double> hv = rays[y * w + x + 1] * dr - rays[y * w + x - 1] * dl;
    const vector3<double> vv = rays[(y - 1) * w + x] * du - rays[(y + 1) * w + x] * dd;
    vector3<double> n = hv.cross(vv);
    const double len = n.norm();
    if (!(len >= 1e-20)) return {};
    return n * (1.0 / len);
}

}  // namespace

void filterDepthPixels(const std::vector<std::shared_ptr<DepthImage>>& sources,
                       const std::vector<typed_image<float>>& source_weights,
                       const std::vector<std::shared_ptr<DepthImage>>& warped_depth,
                       const std::vector<typed_image<float>>& warped_weights,
                       DepthImage& output) {
    const size_t n = std::min(
        {sources.size(), source_weights.size(), warped_depth.size(), warped_weights.size()});
    if (n == 0 || !sources[0]) return;
    const DepthImage& reference = *sources[0];
    const int64_t width = static_cast<int64_t>(reference.width);
    const int64_t height = static_cast<int64_t>(reference.height);
    std::vector<FilterEntry> entries;
    for (size_t e = 0; e < n; ++e) {
        if (!sources[e] || !warped_depth[e]) continue;
        const DepthImage& s = *sources[e];
        const DepthImage& w = *warped_depth[e];
        if (w.width != reference.width || w.height != reference.height ||
            warped_weights[e].width != reference.width ||
            warped_weights[e].height != reference.height || source_weights[e].width != s.width ||
            source_weights[e].height != s.height || s.data() == nullptr || w.data() == nullptr)
            throw std::runtime_error("Image size mismatch");
        FilterEntry f;
        f.source = &s;
        f.weights = &source_weights[e];
        f.warped = &w;
        f.warped_weights = &warped_weights[e];
        f.rotation = s.transform.rotation();
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) f.axes.m[i * 3 + k] = s.transform(i, k);
        f.translation = vector3<double>(s.transform(0, 3), s.transform(1, 3), s.transform(2, 3));
        entries.push_back(f);
    }
    const Calibration& k_ref = reference.calibration;
    const double t = transformScale(reference.transform) * k_ref.inverseFocal();
    const matrix3x3<double> r_ref = reference.transform.rotation();
    const vector3<double> c_ref = transformCenter(reference.transform);
    parallelFor(static_cast<int64_t>(entries.size()), [&](int64_t e) {
        FilterEntry& f = entries[static_cast<size_t>(e)];
        const int64_t sw = static_cast<int64_t>(f.source->width);
        const int64_t sh = static_cast<int64_t>(f.source->height);
        f.rays = pixelRays(*f.source, f.rotation);
        f.normals.resize(static_cast<size_t>(sw * sh));
        for (int64_t y = 0; y < sh; ++y)
            for (int64_t x = 0; x < sw; ++x)
                f.normals[static_cast<size_t>(y * sw + x)] = depthNormal(*f.source, f.rays, x, y);
    });
    const std::vector<vector3<double>> reference_rays = pixelRays(reference, r_ref);
    float* out = output.data();
    if (out == nullptr || output.width != reference.width || output.height != reference.height)
        throw std::runtime_error("Image size mismatch");

    parallelFor(height, [&](int64_t y) {
        std::vector<DepthCandidate> candidates;
        candidates.reserve(entries.size());
        for (int64_t x = 0; x < width; ++x) {
            float& result = out[y * width + x];
            result = 0;
            candidates.clear();
            float d_ref = 0;
            vector3<double> n_ref;
            bool stop = false;
            for (size_t e = 0; e < entries.size() && !stop; ++e) {
                const float d = entries[e].warped->data()[y * width + x];
                const vector3<double> normal =
                    d == 0 ? vector3<double>()
                           : depthNormal(*entries[e].warped, reference_rays, x, y);
                if (d == 0 || normal.squaredNorm() == 0) {
                    stop = e == 0;
                    continue;
                }
                DepthCandidate c;
                c.depth = d;
                c.weight = entries[e].warped_weights->row(static_cast<size_t>(y))[x];
                c.nx = static_cast<float>(normal[0]);
                c.ny = static_cast<float>(normal[1]);
                c.nz = static_cast<float>(normal[2]);
                if (e == 0) {
                    d_ref = d;
                    n_ref = normal;
                }
                candidates.push_back(c);
            }
            if (stop || candidates.empty()) continue;
            std::sort(candidates.begin(),
                      candidates.end(),
                      [](const DepthCandidate& a, const DepthCandidate& b) {
                          return a.depth < b.depth || (a.depth == b.depth && a.weight > b.weight);
                      });
            const vector3<double>& c = reference_rays[static_cast<size_t>(y * width + x)];
            int accepted = -1;
            for (size_t j = 0; j < candidates.size() && accepted < 0; ++j) {
                const double b = candidates[j].depth;
                float support = 0;
                for (const DepthCandidate& other : candidates)
                    if (other.depth < b + 2 * t * b) support += other.weight;
                const vector3<double> point = c_ref + c * b;
                const vector3<double> n_j(candidates[j].nx, candidates[j].ny, candidates[j].nz);
                float aligned = 0, opposed = 0;
                for (const FilterEntry& f : entries) {
                    const vector3<double> q =
                        rotate(f.axes.transposedCopy(), point - f.translation);
                    const Calibration& k = f.source->calibration;
                    const double distance = cameraHasDepthAxis(k.type) ? q[2] : q.norm();
                    if (!(distance > 0)) continue;
                    const vector2<double> uv = k.project(q);
                    const double sw = static_cast<double>(f.source->width);
                    const double sh = static_cast<double>(f.source->height);
                    if (!(uv[0] >= 0 && uv[1] >= 0 && uv[0] <= sw && uv[1] <= sh)) continue;
                    const int64_t col = std::min<int64_t>(
                        static_cast<int64_t>(uv[0]), static_cast<int64_t>(f.source->width) - 1);
                    const int64_t row = std::min<int64_t>(
                        static_cast<int64_t>(uv[1]), static_cast<int64_t>(f.source->height) - 1);
                    const float ds =
                        f.source->data()[row * static_cast<int64_t>(f.source->width) + col];
                    if (ds == 0 || distance > ds) continue;
                    const vector3<double>& n_s = f.normals[static_cast<size_t>(
                        row * static_cast<int64_t>(f.source->width) + col)];
                    const float weight = f.weights->row(static_cast<size_t>(row))[col];
                    const float dot = static_cast<float>(n_s.dot(n_j));
                    if (distance > ds - 2 * t * b && dot > 0.9f) continue;
                    if (dot <= 0) {
                        opposed += weight;
                    } else {
                        const vector3<double>& r = f.rays[static_cast<size_t>(
                            row * static_cast<int64_t>(f.source->width) + col)];
                        if (r.dot(c) > 0) {
                            aligned += weight;
                        } else {
                            opposed += weight;
                        }
                    }
                }
                if (support - aligned >= 0 && aligned >= opposed) accepted = static_cast<int>(j);
            }
            if (accepted < 0) continue;
            const DepthCandidate& chosen = candidates[static_cast<size_t>(accepted)];
            const double b = chosen.depth;
            if (std::fabs(d_ref - b) > 10 * t * d_ref) continue;
            const vector3<double> n_j(chosen.nx, chosen.ny, chosen.nz);
            if (n_ref.dot(n_j) < 0.9) continue;
            size_t lo = static_cast<size_t>(accepted), hi = lo;
            while (lo > 0 && candidates[lo - 1].depth > b - 5 * t * b) --lo;
            while (hi + 1 < candidates.size() && candidates[hi + 1].depth < b + 5 * t * b) ++hi;
            double sum = 0, weight_sum = 0;
            for (size_t i = lo; i <= hi; ++i) {
                sum += static_cast<double>(candidates[i].depth * candidates[i].weight);
                weight_sum += candidates[i].weight;
            }
            result = weight_sum != 0 ? static_cast<float>(sum / weight_sum) : static_cast<float>(b);
        }
    });
}

}  // namespace quarvel
