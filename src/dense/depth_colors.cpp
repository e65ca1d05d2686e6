#include "dense/depth_colors.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "document/camera.h"
#include "image/channel_composition.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace quarvel {

template <class T>
typed_image<T> sampleColors(const typed_image<T>& photo,
                            const CameraTransform& photo_transform,
                            const matrix4x4<double>& pose,
                            const Calibration& depth_calibration,
                            typed_image<float>& depth,
                            bool parallel) {
    if (photo.empty()) return typed_image<T>();
    const size_t w = depth_calibration.width, h = depth_calibration.height;
    const int c = photo.channels;
    typed_image<T> out(w, h, c);
    if (depth.width != w || depth.height != h) throw std::runtime_error("Wrong depth map size");
    const matrix3x3<double> r = pose.rotation();
    const vector3<double> t =
        vector3<double>(pose(0, 3), pose(1, 3), pose(2, 3)) * (1.0 / pose(3, 3));
    const int64_t photo_w = static_cast<int64_t>(photo.width);
    const int64_t photo_h = static_cast<int64_t>(photo.height);
    const int threads = parallel ? maxThreadCount() : 1;
    const int64_t block = (static_cast<int64_t>(h) + threads - 1) / threads;
    auto rows = [&](int64_t part) {
        const int64_t y_end = std::min<int64_t>(static_cast<int64_t>(h), (part + 1) * block);
        for (int64_t i = part * block; i < y_end; ++i) {
            float* depth_row = depth.row(static_cast<size_t>(i));
            T* out_row = out.row(static_cast<size_t>(i));
            for (size_t j = 0; j < w; ++j) {
                const double d = depth_row[j];
                T* o = out_row + j * static_cast<size_t>(c);
                const vector3<double> ray = depth_calibration.unproject({j + 0.5, i + 0.5});
                const double n = ray.norm();
                const vector3<double> u = n < 1e-20 ? vector3<double>() : ray * (d / n);
                const vector4<double> x(r.m[0] * u[0] + r.m[1] * u[1] + r.m[2] * u[2] + t[0],
                                        r.m[3] * u[0] + r.m[4] * u[1] + r.m[5] * u[2] + t[1],
                                        r.m[6] * u[0] + r.m[7] * u[1] + r.m[8] * u[2] + t[2],
                                        1.0);
                vector2<double> pixel;
                const bool projected = photo_transform.projectHomogeneous(x, pixel);
                const double px = pixel[0] - 0.5, py = pixel[1] - 0.5;
                // Truncation toward zero lets points within half a pixel left of or above the
                // first sample through; they extrapolate from the first two samples.
                const bool finite = std::isfinite(px) && std::isfinite(py) &&
                                    std::fabs(px) < 1e15 && std::fabs(py) < 1e15;
                const int64_t x0 = finite ? static_cast<int64_t>(px) : -1;
                const int64_t y0 = finite ? static_cast<int64_t>(py) : -1;
                if (!projected || !finite || x0 < 0 || y0 < 0 || x0 >= photo_w - 1 ||
                    y0 >= photo_h - 1) {
                    depth_row[j] = 0;
                    for (int k = 0; k < c; ++k) o[k] = T(0);
                    continue;
                }
                const double fx = px - static_cast<double>(x0), fy = py - static_cast<double>(y0);
                const T* p00 = photo.pixel(static_cast<size_t>(x0), static_cast<size_t>(y0));
                const T* p10 = p00 + c;
                const T* p01 = photo.pixel(static_cast<size_t>(x0), static_cast<size_t>(y0 + 1));
                const T* p11 = p01 + c;
                for (int k = 0; k < c; ++k) {
                    const double v = double(p00[k]) * (1 - fx) * (1 - fy) +
                                     double(p10[k]) * fx * (1 - fy) +
                                     double(p01[k]) * (1 - fx) * fy + double(p11[k]) * fx * fy;
                    o[k] = static_cast<T>(v);
                }
            }
        }
    };
    if (threads == 1) {
        rows(0);
    } else {
        parallelFor(threads, rows);
    }
    out.setChannelLayout(photo.channelLayout());
    return out;
}

any_image sampleColorsTyped(const any_image& photo,
                            const CameraTransform& photo_transform,
                            const matrix4x4<double>& pose,
                            const Calibration& depth_calibration,
                            typed_image<float>& depth,
                            bool parallel) {
    if (photo.empty()) return any_image();
    return dispatchDataType<false>(photo.type, [&](auto sample) {
        using T = decltype(sample);
        return any_image::fromTypedImage(sampleColors<T>(typed_image<T>::fromAnyImage(photo),
                                                         photo_transform,
                                                         pose,
                                                         depth_calibration,
                                                         depth,
                                                         parallel));
    });
}

any_image sampleLayerColors(const Camera& camera,
                            typed_image<float>& depth,
                            const Calibration& depth_calibration,
                            const ChannelLayout& layout,
                            int data_type,
                            bool parallel) {
    const int target_type = data_type == kDataTypeFloat16 ? kDataTypeFloat32 : data_type;
    const matrix4x4<double> pose = camera.base()->transform();
    any_image result;
    for (int layer : camera.layerIndices()) {
        const std::vector<std::shared_ptr<Camera>> cameras = camera.layerPlaneCameras(layer);
        if (cameras.empty() || !cameras.front()) continue;
        const Camera& layer_camera = *cameras.front();
        if (!layer_camera.photo()) throw null_photo();
        any_image pixels = layer_camera.image(255, ProgressCallback());
        pixels = convertImageScaled(pixels, pixels.channelLayout(), target_type, false);
        any_image sampled = sampleColorsTyped(
            pixels, layer_camera.cameraTransform(), pose, depth_calibration, depth, parallel);
        if (sampled.empty()) throw null_image();
        result = result.empty() ? sampled : appendImageChannels(result, sampled);
    }
    if (result.channels == layout.count) result.setChannelLayout(layout);
    if (result.channelLayout() != layout)
        result = convertImageScaled(result, layout, result.type, false);
    return result;
}

}  // namespace quarvel
