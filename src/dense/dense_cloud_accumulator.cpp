#include "dense/dense_cloud_accumulator.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "document/dense/dense_points.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace quarvel {

namespace {

// True when the oriented box and the axis-aligned bound overlap on every world axis and on
// every box axis (touching counts); an empty bound never overlaps.
bool boxMeetsBound(const oriented_bbox3<double>& box, const bbox3<double>& bound) {
    if (bound.min[0] > bound.max[0] || bound.min[1] > bound.max[1] || bound.min[2] > bound.max[2])
        return false;
    const double* r = box.rotation.m;
    bbox3<double> corners_bound;
    for (int k = 0; k < 8; ++k) {
        const double lx = (k & 1 ? 0.5 : -0.5) * box.size[0];
        const double ly = (k & 2 ? 0.5 : -0.5) * box.size[1];
        const double lz = (k & 4 ? 0.5 : -0.5) * box.size[2];
        corners_bound.add({box.center[0] + r[0] * lx + r[1] * ly + r[2] * lz,
                           box.center[1] + r[3] * lx + r[4] * ly + r[5] * lz,
                           box.center[2] + r[6] * lx + r[7] * ly + r[8] * lz});
    }
    for (int a = 0; a < 3; ++a)
        if (corners_bound.max[a] < bound.min[a] || corners_bound.min[a] > bound.max[a])
            return false;
    bbox3<double> local;
    for (int k = 0; k < 8; ++k) {
        const vector3<double> p(k & 1 ? bound.max[0] : bound.min[0],
                                k & 2 ? bound.max[1] : bound.min[1],
                                k & 4 ? bound.max[2] : bound.min[2]);
        const vector3<double> d = p - box.center;
        local.add({r[0] * d[0] + r[3] * d[1] + r[6] * d[2],
                   r[1] * d[0] + r[4] * d[1] + r[7] * d[2],
                   r[2] * d[0] + r[5] * d[1] + r[8] * d[2]});
    }
    for (int a = 0; a < 3; ++a)
        if (local.max[a] < -box.size[a] / 2 || local.min[a] > box.size[a] / 2) return false;
    return true;
}

}  // namespace

void DenseCloudAccumulator::setRegion(const oriented_bbox3<double>& box, double cell_size) {
    region = box;
    cellSize = cell_size;
    const double inverse = 1.0 / cell_size;
    int64_t largest = 0;
    for (int a = 0; a < 3; ++a) {
        const double cells = box.size[a] * inverse;
        // A cell size of 0 or a huge box would overflow the cell code; the callers keep tiles at
        // 4096 cells per edge, and anything past 2^20 is refused here rather than wrapped.
        if (!(cells >= 0) || cells > double(1 << 20))
            throw std::runtime_error("Invalid accumulation grid");
        largest = std::max<int64_t>(largest, static_cast<int64_t>(cells) + 2);
    }
    levels = 0;
    if (largest >= 2) {
        levels = 1;
        while ((int64_t(1) << levels) < largest) ++levels;
    }
    for (Bucket& b : buckets) {
        b.keyBits = 3 * levels - 6;
        b.nodes.clear();
    }
}

void DenseCloudAccumulator::accumulate(const typed_image<float>& depth,
                                       const typed_image<float>& weights,
                                       const any_image& colors,
                                       const matrix4x4<double>& camera_to_world,
                                       const Calibration& calibration,
                                       PendingList* pending) const {
    const size_t w = depth.width, h = depth.height;
    if (w <= 255 && h <= 255) {
        PixelRect all;
        all.x1 = static_cast<int32_t>(w);
        all.y1 = static_cast<int32_t>(h);
        accumulateRect(depth, weights, colors, camera_to_world, calibration, all, pending);
        return;
    }
    for (size_t ty = 0; ty < h; ty += 128) {
        for (size_t tx = 0; tx < w; tx += 128) {
            const size_t tw = std::min<size_t>(128, w - tx), th = std::min<size_t>(128, h - ty);
            bbox3<double> bound;
            for (size_t by = ty; by < ty + th; by += 16) {
                for (size_t bx = tx; bx < tx + tw; bx += 16) {
                    const size_t bw = std::min<size_t>(16, tx + tw - bx);
                    const size_t bh = std::min<size_t>(16, ty + th - by);
                    float lo = FLT_MAX, hi = -FLT_MAX;
                    for (size_t y = by; y < by + bh; ++y) {
                        const float* row = depth.row(y);
                        for (size_t x = bx; x < bx + bw; ++x) {
                            const float d = row[x];
                            if (d == 0 || std::isnan(d)) continue;
                            lo = std::min(lo, d);
                            hi = std::max(hi, d);
                        }
                    }
                    if (lo > hi) continue;
                    const float margin = (hi - lo) * 0.1f;
                    const double dlo = std::max(0.0f, lo - margin), dhi = hi + margin;
                    for (int k = 0; k < 8; ++k) {
                        const double u = double(k & 1 ? bx + bw : bx) + 0.5;
                        const double v = double(k & 2 ? by + bh : by) + 0.5;
                        const double d = k & 4 ? dhi : dlo;
                        const vector3<double> ray = calibration.unproject({u, v});
                        bound.add(camera_to_world.transformPoint(ray * d));
                    }
                }
            }
            if (!boxMeetsBound(region, bound)) continue;
            PixelRect rect;
            rect.x0 = static_cast<int32_t>(tx);
            rect.y0 = static_cast<int32_t>(ty);
            rect.x1 = static_cast<int32_t>(tx + tw);
            rect.y1 = static_cast<int32_t>(ty + th);
            accumulateRect(depth, weights, colors, camera_to_world, calibration, rect, pending);
        }
    }
}

void DenseCloudAccumulator::accumulateRect(const typed_image<float>& depth,
                                           const typed_image<float>& weights,
                                           const any_image& colors,
                                           const matrix4x4<double>& camera_to_world,
                                           const Calibration& calibration,
                                           const PixelRect& rect,
                                           PendingList* pending) const {
    if (colors.empty()) {
        accumulateRectTyped<float>(
            depth, weights, colors, camera_to_world, calibration, rect, pending);
        return;
    }
    dispatchDataType(colors.type, [&](auto sample) {
        using T = decltype(sample);
        accumulateRectTyped<T>(depth, weights, colors, camera_to_world, calibration, rect, pending);
    });
}

template <class T>
void DenseCloudAccumulator::accumulateRectTyped(const typed_image<float>& depth,
                                                const typed_image<float>& weights,
                                                const any_image& colors,
                                                const matrix4x4<double>& camera_to_world,
                                                const Calibration& calibration,
                                                const PixelRect& rect,
                                                PendingList* pending) const {
    if (depth.empty() || weights.empty()) throw null_image();
    if (weights.width != depth.width || weights.height != depth.height)
        throw image_size_mismatch("Image size mismatch");
    const typed_image<T> color_view = typed_image<T>::fromAnyImage(colors);
    if (!color_view.empty() &&
        (color_view.width != depth.width || color_view.height != depth.height))
        throw image_size_mismatch("Image size mismatch");
    const int k_channels = color_view.empty() ? 0 : color_view.channels;
    const int64_t cols = rect.x1 - rect.x0, rows = rect.y1 - rect.y0;
    if (cols <= 0 || rows <= 0) return;
    // One scratch array per call; the accumulation worker calls this once per tile of an image.
    std::vector<opoint3<float>> points(static_cast<size_t>(cols * rows));
    DepthSurface().orientedPoints(depth, camera_to_world, calibration, rect, points.data(), false);

    const double* r = region.rotation.m;
    float axis[3][3], offset[3], size[3];
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < 3; ++i) axis[a][i] = static_cast<float>(r[i * 3 + a]);
        const double dot =
            r[a] * region.center[0] + r[3 + a] * region.center[1] + r[6 + a] * region.center[2];
        offset[a] = static_cast<float>(dot - region.size[a] / 2);
        size[a] = static_cast<float>(region.size[a]);
    }
    const double inverse_cell = 1.0 / cellSize;
    for (int64_t y = rect.y0; y < rect.y1; ++y) {
        const float* weight_row = weights.row(static_cast<size_t>(y));
        for (int64_t x = rect.x0; x < rect.x1; ++x) {
            const opoint3<float>& p = points[(y - rect.y0) * cols + (x - rect.x0)];
            if (p.nx * p.nx + p.ny * p.ny + p.nz * p.nz == 0.0f) continue;
            if (!(std::fabs(p.x) <= FLT_MAX) || !(std::fabs(p.y) <= FLT_MAX) ||
                !(std::fabs(p.z) <= FLT_MAX))
                continue;
            float local[3];
            bool inside = true;
            for (int a = 0; a < 3 && inside; ++a) {
                local[a] = axis[a][0] * p.x + axis[a][1] * p.y + axis[a][2] * p.z - offset[a];
                inside = local[a] >= 0 && local[a] <= size[a];
            }
            if (!inside) continue;
            int32_t e[3];
            for (int a = 0; a < 3; ++a)
                e[a] = static_cast<int32_t>(static_cast<double>(local[a]) * inverse_cell);
            int64_t code = 0;
            for (int b = levels - 1; b >= 0; --b)
                code = code * 8 + ((e[0] >> b) & 1) + 2 * ((e[1] >> b) & 1) + 4 * ((e[2] >> b) & 1);
            PendingList& list = pending[code & 63];
            const float w = weight_row[x];
            list.entries.push_back({code >> 6, VertexType{p.x, p.y, p.z, p.nx, p.ny, p.nz, w}});
            if (k_channels > 0) {
                const T* c = color_view.pixel(static_cast<size_t>(x), static_cast<size_t>(y));
                for (int j = 0; j < k_channels; ++j)
                    list.attributes.push_back(static_cast<float>(c[j]) * w);
            }
            list.attributes.push_back(w);
        }
    }
}

void DenseCloudAccumulator::flush(PendingList* pending) {
    for (;;) {
        bool merged = false;
        for (int i = 0; i < kBuckets; ++i) {
            if (pending[i].entries.empty()) continue;
            if (!buckets[i].mutex.tryLock()) continue;
            try {
                buckets[i].merge(pending[i]);
            } catch (...) {
                buckets[i].mutex.unlock();
                throw;
            }
            buckets[i].mutex.unlock();
            pending[i] = PendingList();
            merged = true;
            break;
        }
        if (merged) continue;
        int next = -1;
        for (int i = 0; i < kBuckets && next < 0; ++i)
            if (!pending[i].entries.empty()) next = i;
        if (next < 0) return;
        MutexLock lock(buckets[next].mutex);
        buckets[next].merge(pending[next]);
        pending[next] = PendingList();
    }
}

void DenseCloudAccumulator::mergeInOrder(std::vector<std::vector<PendingList>>& pending) {
    parallelFor(kBuckets, [&](int64_t b) {
        Bucket& bucket = buckets[static_cast<size_t>(b)];
        MutexLock lock(bucket.mutex);
        for (std::vector<PendingList>& lists : pending) {
            if (lists.size() != kBuckets) continue;
            bucket.merge(lists[static_cast<size_t>(b)]);
            lists[static_cast<size_t>(b)] = PendingList();
        }
    });
}

void DenseCloudAccumulator::Bucket::merge(PendingList& pending) {
    if (pending.entries.empty()) return;
    const size_t m = pending.attributes.size() / pending.entries.size();
    for (size_t e = 0; e < pending.entries.size(); ++e) {
        const size_t n = vertices.size();
        if (n > 2147483647u) throw std::runtime_error("Index overflow");
        const int i = findOrInsert(pending.entries[e].first, static_cast<int>(n));
        const VertexType& v = pending.entries[e].second;
        const float* values = pending.attributes.data() + e * m;
        if (static_cast<size_t>(i) == n) {
            vertices.push_back(v);
            attributes.insert(attributes.end(), values, values + m);
            continue;
        }
        VertexType& stored = vertices[static_cast<size_t>(i)];
        if (v.weight > stored.weight) stored = v;
        float* sums = attributes.data() + static_cast<size_t>(i) * m;
        for (size_t j = 0; j < m; ++j) sums[j] += values[j];
    }
}

int DenseCloudAccumulator::Bucket::findOrInsert(int64_t key, int new_index) {
    bool appended = false;
    if (nodes.empty()) {
        nodes.push_back(Node());
        appended = keyBits <= 0;
    }
    size_t at = 0;
    for (int i = 0; i < keyBits; ++i) {
        const int bit = static_cast<int>((key >> (keyBits - 1 - i)) & 1);
        if (nodes[at].child[bit] < 0) {
            nodes[at].child[bit] = static_cast<int>(nodes.size());
            nodes.push_back(Node());
            appended = true;
        }
        at = static_cast<size_t>(nodes[at].child[bit]);
    }
    if (appended) {
        nodes[at].value = new_index;
        return new_index;
    }
    return nodes[at].value;
}

void DenseCloudAccumulator::Bucket::release() {
    std::vector<VertexType>().swap(vertices);
    std::vector<Node>().swap(nodes);
}

void DenseCloudAccumulator::build(DensePoints& target, const matrix4x4<double>& m) {
    std::array<uint64_t, kBuckets> offsets{};
    uint64_t total = 0;
    for (int i = 0; i < kBuckets; ++i) {
        offsets[i] = total;
        total += buckets[i].vertices.size();
    }
    const ColorArray& target_colors = target.data.colors;
    const int k_channels = target_colors.channelCount();
    DensePointsList list;
    list.hasNormals = true;
    list.resize(total);
    std::vector<float> colors(total * static_cast<uint64_t>(std::max(k_channels, 0)), 0.0f);
    parallelFor(kBuckets, [&](int64_t b) {
        Bucket& bucket = buckets[static_cast<size_t>(b)];
        const size_t n = bucket.vertices.size();
        const size_t per = static_cast<size_t>(k_channels) + 1;
        for (size_t i = 0; i < n; ++i) {
            const VertexType& v = bucket.vertices[i];
            DensePointsList::VertexType& out = list.vertices[offsets[b] + i];
            out.x = v.x;
            out.y = v.y;
            out.z = v.z;
            out.nx = v.nx;
            out.ny = v.ny;
            out.nz = v.nz;
            if (k_channels > 0 && bucket.attributes.size() >= (i + 1) * per) {
                const float* sums = bucket.attributes.data() + i * per;
                const float s = sums[k_channels];
                const float inverse = s != 0 ? 1.0f / s : 0.0f;
                float* c = colors.data() + (offsets[b] + i) * static_cast<size_t>(k_channels);
                for (int j = 0; j < k_channels; ++j) c[j] = s != 0 ? sums[j] * inverse : 0.0f;
            }
        }
        bucket.release();
    });
    matrix4x4<double> inverse;
    m.inverse(inverse);
    if (inverse != matrix4x4<double>::identityMatrix()) {
        parallelFor(static_cast<int64_t>(total), [&](int64_t i) {
            DensePointsList::VertexType& v = list.vertices[static_cast<size_t>(i)];
            const vector3<double> p = inverse.transformPoint(vector3<double>(v.x, v.y, v.z));
            const double n[3] = {v.nx, v.ny, v.nz};
            v.x = static_cast<float>(p[0]);
            v.y = static_cast<float>(p[1]);
            v.z = static_cast<float>(p[2]);
            v.nx = static_cast<float>(inverse(0, 0) * n[0] + inverse(0, 1) * n[1] +
                                      inverse(0, 2) * n[2]);
            v.ny = static_cast<float>(inverse(1, 0) * n[0] + inverse(1, 1) * n[1] +
                                      inverse(1, 2) * n[2]);
            v.nz = static_cast<float>(inverse(2, 0) * n[0] + inverse(2, 1) * n[1] +
                                      inverse(2, 2) * n[2]);
        });
    }
    const auto start = std::chrono::steady_clock::now();
    if (total > 0 && k_channels > 0) {
        any_image image;
        image.type = kDataTypeFloat32;
        image.width = static_cast<size_t>(total);
        image.height = 1;
        image.channels = k_channels;
        image.stride = static_cast<size_t>(total) * static_cast<size_t>(k_channels) * 4;
        image.data = reinterpret_cast<unsigned char*>(colors.data());
        ChannelLayout layout;
        layout.count = k_channels;
        layout.roles = target_colors.roles();
        image.setChannelLayout(layout);
        any_image converted = target_colors.dataType() == kDataTypeFloat32
                                  ? image
                                  : convertImage(image, layout, target_colors.dataType(), false);
        list.colors.copyFormat(target_colors);
        list.colors.assign(converted);
    } else {
        list.colors.copyFormat(target_colors);
        list.colors.resize(total, target_colors.channelLayout(), target_colors.dataType());
        list.hasNormals = target.data.hasNormals;
    }
    std::cout << "building point cloud... " << std::flush;
    target.append(list);
    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::cout << "done in " << seconds << " sec" << std::endl;
}

template void DenseCloudAccumulator::accumulateRectTyped<float>(const typed_image<float>&,
                                                                const typed_image<float>&,
                                                                const any_image&,
                                                                const matrix4x4<double>&,
                                                                const Calibration&,
                                                                const PixelRect&,
                                                                PendingList*) const;

}  // namespace quarvel
