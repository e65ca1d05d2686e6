#include "image/ops/warp_image.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "image/channel_layout.h"
#include "image/detail/image_ops_support.h"
#include "image/image_conversion.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quarvel {

namespace {

struct Cell {
    double u, v;
    int64_t a, b;
};

// Position to bilinear cell: indices truncated toward zero, inside when a full 2 x 2 cell of the
// photo exists; coordinates that are not finite count as outside.
bool cellOf(const vector2<double>& p, size_t width, size_t height, Cell& cell) {
    cell.u = p[0] - 0.5;
    cell.v = p[1] - 0.5;
    if (!std::isfinite(cell.u) || !std::isfinite(cell.v)) return false;
    // Positions far outside cannot be inside; keep the truncation within int64.
    if (std::fabs(cell.u) > 9e15 || std::fabs(cell.v) > 9e15) return false;
    cell.a = static_cast<int64_t>(cell.u);
    cell.b = static_cast<int64_t>(cell.v);
    return cell.a >= 0 && cell.b >= 0 && cell.a < static_cast<int64_t>(width) - 1 &&
           cell.b < static_cast<int64_t>(height) - 1;
}

size_t halfUp(size_t n) {
    return (n + 1) / 2;
}

}  // namespace

template <class T>
typed_image<T> warpImage(const typed_image<T>& image,
                         const ImageWarpSource& source,
                         const matrix4x4<double>& target_transform,
                         const ImageWarpTarget& target,
                         const typed_image<float>& depth_map,
                         bool depth_in_target,
                         bool parallel) {
    if (image.empty()) return typed_image<T>();
    const size_t wt = target.width(), ht = target.height();
    const size_t ws = image.width, hs = image.height;
    const size_t c = static_cast<size_t>(image.channels);
    typed_image<T> out(wt, ht, image.channels);
    detail::copyRoles(image, out);

    // Rotation with the scale of each column removed, and the centre.
    double rotation[9];
    for (int col = 0; col < 3; ++col) {
        double len = 0.0;
        for (int row = 0; row < 3; ++row)
            len += target_transform(row, col) * target_transform(row, col);
        len = std::sqrt(len);
        for (int row = 0; row < 3; ++row)
            rotation[row * 3 + col] = len > 0.0 ? target_transform(row, col) / len : 0.0;
    }
    const bool use_depth = !source.rollingShutterIsZero() && !depth_map.empty();
    vector3<double> centre;
    if (use_depth) {
        // The centre is only needed to place depths; a transform without a finite centre has none.
        const double wcoord = target_transform(3, 3);
        if (wcoord == 0.0 || !std::isfinite(wcoord))
            throw std::runtime_error("Invalid target transform");
        centre = vector3<double>(target_transform(0, 3) / wcoord,
                                 target_transform(1, 3) / wcoord,
                                 target_transform(2, 3) / wcoord);
        const size_t gw = depth_in_target ? wt : ws, gh = depth_in_target ? ht : hs;
        if (depth_map.width != halfUp(gw) || depth_map.height != halfUp(gh))
            throw image_size_mismatch(
                "Wrong depth map size: calib=" + std::to_string(wt) + "x" + std::to_string(ht) +
                ", image=" + std::to_string(ws) + "x" + std::to_string(hs) +
                ", depth_map=" + std::to_string(depth_map.width) + "x" +
                std::to_string(depth_map.height) + " (line " + std::to_string(__LINE__));
    }
    auto rotate = [&](const vector3<double>& r) {
        return vector3<double>(rotation[0] * r[0] + rotation[1] * r[1] + rotation[2] * r[2],
                               rotation[3] * r[0] + rotation[4] * r[1] + rotation[5] * r[2],
                               rotation[6] * r[0] + rotation[7] * r[1] + rotation[8] * r[2]);
    };

    StoredException failure;
    const int64_t rows = static_cast<int64_t>(ht);
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t l = 0; l < rows; ++l) {
        if (failure.hasException()) continue;
        try {
            T* dst = out.row(static_cast<size_t>(l));
            for (size_t i = 0; i < wt; ++i) {
                T* px = dst + i * c;
                const vector3<double> ray =
                    target.unproject(vector2<double>(i + 0.5, static_cast<double>(l) + 0.5));
                const vector3<double> direction = rotate(ray);
                vector2<double> projected;
                Cell cell;
                bool ok = source.projectHomogeneous(
                              vector4<double>(direction[0], direction[1], direction[2], 0.0),
                              projected) &&
                          cellOf(projected, ws, hs, cell);
                if (ok && use_depth) {
                    const size_t dx = depth_in_target ? i / 2 : static_cast<size_t>(cell.a) / 2;
                    const size_t dy = depth_in_target ? static_cast<size_t>(l) / 2
                                                      : static_cast<size_t>(cell.b) / 2;
                    const double d = depth_map.row(dy)[dx];
                    const double len = ray.norm();
                    const vector3<double> unit =
                        len < 1e-20 ? vector3<double>() : ray * (1.0 / len);
                    const vector3<double> along = rotate(unit);
                    const vector4<double> point(centre[0] + d * along[0],
                                                centre[1] + d * along[1],
                                                centre[2] + d * along[2],
                                                1.0);
                    ok = source.projectHomogeneous(point, projected) &&
                         cellOf(projected, ws, hs, cell);
                }
                if (!ok) {
                    for (size_t k = 0; k < c; ++k) px[k] = T(0);
                    continue;
                }
                const double fx = cell.u - static_cast<double>(cell.a);
                const double fy = cell.v - static_cast<double>(cell.b);
                const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy);
                const double w01 = (1 - fx) * fy, w11 = fx * fy;
                const T* s0 = image.pixel(static_cast<size_t>(cell.a), static_cast<size_t>(cell.b));
                const T* s1 = s0 + image.stride;
                for (size_t k = 0; k < c; ++k) {
                    const double v =
                        w00 * static_cast<double>(s0[k]) + w10 * static_cast<double>(s0[c + k]) +
                        w01 * static_cast<double>(s1[k]) + w11 * static_cast<double>(s1[c + k]);
                    px[k] = detail::sampleFromDouble<T>(v);
                }
            }
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    return out;
}

any_image warpImage(const any_image& image,
                    const ImageWarpSource& source,
                    const matrix4x4<double>& target_transform,
                    const ImageWarpTarget& target,
                    const typed_image<float>& depth_map,
                    bool depth_in_target,
                    bool parallel) {
    if (image.empty()) return any_image();
    if (image.type == kDataTypeFloat16) {
        const any_image wide =
            convertImageScaled(image, image.channelLayout(), kDataTypeFloat32, parallel);
        const any_image warped =
            any_image::fromTypedImage(warpImage(typed_image<float>::fromAnyImage(wide),
                                                source,
                                                target_transform,
                                                target,
                                                depth_map,
                                                depth_in_target,
                                                parallel));
        return convertImageScaled(warped, image.channelLayout(), kDataTypeFloat16, parallel);
    }
    return detail::dispatchImageType(image.type, [&](auto tag) {
        using T = decltype(tag);
        return any_image::fromTypedImage(warpImage(typed_image<T>::fromAnyImage(image),
                                                   source,
                                                   target_transform,
                                                   target,
                                                   depth_map,
                                                   depth_in_target,
                                                   parallel));
    });
}

template typed_image<signed char> warpImage(const typed_image<signed char>&,
                                            const ImageWarpSource&,
                                            const matrix4x4<double>&,
                                            const ImageWarpTarget&,
                                            const typed_image<float>&,
                                            bool,
                                            bool);
template typed_image<unsigned char> warpImage(const typed_image<unsigned char>&,
                                              const ImageWarpSource&,
                                              const matrix4x4<double>&,
                                              const ImageWarpTarget&,
                                              const typed_image<float>&,
                                              bool,
                                              bool);
template typed_image<short> warpImage(const typed_image<short>&,
                                      const ImageWarpSource&,
                                      const matrix4x4<double>&,
                                      const ImageWarpTarget&,
                                      const typed_image<float>&,
                                      bool,
                                      bool);
template typed_image<unsigned short> warpImage(const typed_image<unsigned short>&,
                                               const ImageWarpSource&,
                                               const matrix4x4<double>&,
                                               const ImageWarpTarget&,
                                               const typed_image<float>&,
                                               bool,
                                               bool);
template typed_image<int> warpImage(const typed_image<int>&,
                                    const ImageWarpSource&,
                                    const matrix4x4<double>&,
                                    const ImageWarpTarget&,
                                    const typed_image<float>&,
                                    bool,
                                    bool);
template typed_image<unsigned int> warpImage(const typed_image<unsigned int>&,
                                             const ImageWarpSource&,
                                             const matrix4x4<double>&,
                                             const ImageWarpTarget&,
                                             const typed_image<float>&,
                                             bool,
                                             bool);
template typed_image<long> warpImage(const typed_image<long>&,
                                     const ImageWarpSource&,
                                     const matrix4x4<double>&,
                                     const ImageWarpTarget&,
                                     const typed_image<float>&,
                                     bool,
                                     bool);
template typed_image<unsigned long> warpImage(const typed_image<unsigned long>&,
                                              const ImageWarpSource&,
                                              const matrix4x4<double>&,
                                              const ImageWarpTarget&,
                                              const typed_image<float>&,
                                              bool,
                                              bool);
template typed_image<float> warpImage(const typed_image<float>&,
                                      const ImageWarpSource&,
                                      const matrix4x4<double>&,
                                      const ImageWarpTarget&,
                                      const typed_image<float>&,
                                      bool,
                                      bool);
template typed_image<double> warpImage(const typed_image<double>&,
                                       const ImageWarpSource&,
                                       const matrix4x4<double>&,
                                       const ImageWarpTarget&,
                                       const typed_image<float>&,
                                       bool,
                                       bool);

}  // namespace quarvel
