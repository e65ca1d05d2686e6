#include "align/keypoint_detector_pool.h"

#include "core/parallel.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/raster/masks.h"
#include "document/sensor.h"
#include "gpu/gpu_settings.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>

namespace quarvel {

namespace {

// The single-precision value of 0.01: progress of the photo in hand counts as a fraction of it.
constexpr double kPercentToFraction = 0.009999999776482582;
constexpr int kCoarseLimit = 2048;

// Blanks the parts of the mask outside the box the film's fiducial marks span in this photo;
// a photo without mask first gets one that masks nothing.
void applyFiducialRegion(const Camera& camera,
                         const std::shared_ptr<Camera>& shared_camera,
                         const Sensor& sensor,
                         const any_image& image,
                         typed_image<unsigned char>& mask) {
    const std::shared_ptr<Frame> frame = camera.frame();
    if (!frame) throw null_frame();
    double min_x = DBL_MAX, min_y = DBL_MAX, max_x = -DBL_MAX, max_y = -DBL_MAX;
    for (uint32_t key : sensor.fiducials()) {
        const auto marker = frame->marker(static_cast<int>(key));
        if (!marker) continue;
        const Marker::Projection p = marker->projectionByCamera(shared_camera);
        if (!p.valid) continue;
        min_x = std::min(min_x, static_cast<double>(p.x));
        min_y = std::min(min_y, static_cast<double>(p.y));
        max_x = std::max(max_x, static_cast<double>(p.x));
        max_y = std::max(max_y, static_cast<double>(p.y));
    }
    if (!(min_x <= max_x && min_y <= max_y)) return;
    if (mask.data == nullptr) {
        mask = typed_image<unsigned char>(image.width, image.height, 1);
        for (size_t j = 0; j < mask.height; ++j)
            std::memset(mask.data + j * mask.stride, 255, mask.width);
    }
    const double width = static_cast<double>(mask.width);
    for (size_t j = 0; j < mask.height; ++j) {
        unsigned char* row = mask.data + j * mask.stride;
        const double y = static_cast<double>(j);
        if (y < min_y || y > max_y) {
            std::memset(row, 0, mask.width);
            continue;
        }
        // Clamped in double before the conversion, so far-off marks cannot overflow an int.
        const double a = std::min(std::trunc(min_x), width);
        if (a > 0) std::memset(row, 0, static_cast<size_t>(a));
        const double b = std::max(0.0, std::trunc(max_x));
        if (b < width)
            std::memset(row + static_cast<size_t>(b), 0, mask.width - static_cast<size_t>(b));
    }
}

constexpr double kTwoPi = 6.283185307179586;

// Samples of `source` seen through a virtual camera: each view pixel's ray, turned by R into
// the photo camera (identity pose), lands on the photo where it is sampled bilinearly. Pixels
// whose ray leaves the photo stay 0. Keeps the source's sample type and channels.
template <class T>
void reprojectInto(const any_image& source,
                   const Calibration& photo,
                   const Calibration& view,
                   const matrix3x3<double>& R,
                   any_image& target) {
    target.allocate(view.width, view.height, source.channels, source.type);
    target.roles = source.roles;
    const int channels = source.channels;
    const int64_t rows = static_cast<int64_t>(view.height);
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t v = 0; v < rows; ++v) {
        T* out = reinterpret_cast<T*>(target.row(static_cast<size_t>(v)));
        for (size_t u = 0; u < view.width; ++u) {
            T* pixel = out + u * static_cast<size_t>(channels);
            for (int c = 0; c < channels; ++c) pixel[c] = T(0);
            const vector3<double> ray = view.unproject(vector2<double>(u + 0.5, v + 0.5));
            const vector3<double> q = R * ray;
            const vector2<double> p = photo.project(q);
            const double x = p.x() - 0.5, y = p.y() - 0.5;
            if (!(x >= 0 && y >= 0 && x < double(source.width) - 1 &&
                  y < double(source.height) - 1))
                continue;
            const size_t x0 = static_cast<size_t>(x), y0 = static_cast<size_t>(y);
            const double ax = x - double(x0), ay = y - double(y0);
            const T* r0 = reinterpret_cast<const T*>(source.row(y0)) + x0 * size_t(channels);
            const T* r1 = reinterpret_cast<const T*>(source.row(y0 + 1)) + x0 * size_t(channels);
            for (int c = 0; c < channels; ++c) {
                const double value =
                    (1 - ay) * ((1 - ax) * double(r0[c]) + ax * double(r0[channels + c])) +
                    ay * ((1 - ax) * double(r1[c]) + ax * double(r1[channels + c]));
                pixel[c] = std::is_integral<T>::value ? T(std::floor(value + 0.5)) : T(value);
            }
        }
    }
}

any_image reprojectImage(const any_image& source,
                         const Calibration& photo,
                         const Calibration& view,
                         const matrix3x3<double>& R) {
    any_image target;
    switch (source.type) {
        case kDataTypeInt8:
            reprojectInto<signed char>(source, photo, view, R, target);
            break;
        case kDataTypeUInt8:
            reprojectInto<unsigned char>(source, photo, view, R, target);
            break;
        case kDataTypeInt16:
            reprojectInto<short>(source, photo, view, R, target);
            break;
        case kDataTypeUInt16:
            reprojectInto<unsigned short>(source, photo, view, R, target);
            break;
        case kDataTypeInt32:
            reprojectInto<int32_t>(source, photo, view, R, target);
            break;
        case kDataTypeUInt32:
            reprojectInto<uint32_t>(source, photo, view, R, target);
            break;
        case kDataTypeFloat32:
            reprojectInto<float>(source, photo, view, R, target);
            break;
        case kDataTypeInt64:
            reprojectInto<int64_t>(source, photo, view, R, target);
            break;
        case kDataTypeUInt64:
            reprojectInto<uint64_t>(source, photo, view, R, target);
            break;
        case kDataTypeFloat64:
            reprojectInto<double>(source, photo, view, R, target);
            break;
        default:
            throwUnsupportedDataType(source.type);
    }
    return target;
}

// The photo mask seen through the virtual camera, nearest sample; empty for an empty mask.
typed_image<unsigned char> reprojectMask(const typed_image<unsigned char>& mask,
                                         const Calibration& photo,
                                         const Calibration& view,
                                         const matrix3x3<double>& R) {
    typed_image<unsigned char> out;
    if (mask.data == nullptr) return out;
    out = typed_image<unsigned char>(view.width, view.height, 1);
    for (size_t v = 0; v < view.height; ++v) {
        unsigned char* row = out.row(v);
        for (size_t u = 0; u < view.width; ++u) {
            const vector2<double> p =
                photo.project(R * view.unproject(vector2<double>(u + 0.5, v + 0.5)));
            const double x = std::floor(p.x()), y = std::floor(p.y());
            row[u] = (x >= 0 && y >= 0 && x < double(mask.width) && y < double(mask.height))
                         ? mask.row(size_t(y))[size_t(x) * size_t(mask.channels)]
                         : 0;
        }
    }
    return out;
}

matrix3x3<double> rows3(const double (&m)[9]) {
    matrix3x3<double> r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = m[3 * i + j];
    return r;
}

}  // namespace

void KeypointDetectorPool::mapViewKeypoints(Keypoints& points,
                                            const matrix3x3<double>& rotation,
                                            const Calibration& view,
                                            const Calibration& photo) {
    for (Keypoints::Point& p : points.points) {
        const vector3<double> q = rotation * view.unproject(vector2<double>(p.x, p.y));
        const vector2<double> mapped = photo.project(q);
        p.x = static_cast<float>(mapped.x());
        p.y = static_cast<float>(mapped.y());
    }
}

// A spherical photo is detected through three views that a frame detector handles well: the
// cylinder around the horizon and two pinhole views along the poles (the photo camera's +y and
// -y axes); their keypoints are mapped back into the photo.
void KeypointDetectorPool::detectSpherical(KeypointDetector& detector,
                                           const Sensor& sensor,
                                           const any_image& image,
                                           const typed_image<unsigned char>& mask,
                                           Keypoints& keypoints,
                                           Keypoints& coarse) {
    keypoints.clear();
    coarse.clear();
    keypoints.width = coarse.width = image.width;
    keypoints.height = coarse.height = image.height;
    const Calibration K = sensor.initialCalibration();
    const double f = static_cast<double>(K.width) / kTwoPi;

    Calibration cylinder;
    cylinder.type = kCameraCylindrical;
    cylinder.width = K.width;
    cylinder.height = K.height;
    cylinder.f = f;
    Calibration pole;
    pole.type = kCameraFrameNoDistortion;
    const uint64_t s = static_cast<uint64_t>(static_cast<int>(2 * f) + 4);
    pole.width = pole.height = s;
    pole.f = f;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double up[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};
    const double down[9] = {-1, 0, 0, 0, 0, -1, 0, -1, 0};
    struct View {
        const Calibration* calibration;
        matrix3x3<double> R;
        int limit;
        int coarse_limit;
        bool is_cylinder;
    };
    const View views[] = {
        {&cylinder, rows3(identity), pointLimit / 2, 1024, true},
        {&pole, rows3(up), pointLimit / 4, 512, false},
        {&pole, rows3(down), pointLimit / 4, 512, false},
    };
    const bool no_photo_mask = mask.data == nullptr;
    for (const View& view : views) {
        const Calibration& V = *view.calibration;
        const any_image view_image = reprojectImage(image, K, V, view.R);
        typed_image<unsigned char> view_mask = reprojectMask(mask, K, V, view.R);
        if (view_mask.data == nullptr) view_mask = typed_image<unsigned char>(V.width, V.height, 1);
        for (size_t j = 0; j < view_mask.height; ++j) {
            unsigned char* row = view_mask.row(j);
            if (view.is_cylinder) {
                const vector3<double> ray =
                    V.unproject(vector2<double>(double(V.width) * 0.5, double(j) + 0.5));
                const double n =
                    std::sqrt(ray.x() * ray.x() + ray.y() * ray.y() + ray.z() * ray.z());
                const double vertical = n < 1e-20 ? 0.0 : ray.y() / n;
                if (std::fabs(vertical) > 0.7071067811865476) {
                    std::memset(row, 0, view_mask.width);
                } else if (no_photo_mask) {
                    std::memset(row, 255, view_mask.width);
                }
            } else {
                if (no_photo_mask) std::memset(row, 255, view_mask.width);
                const double half = double(s) / 2;
                const double d = double(j) + 0.5 - half;
                const double h = std::sqrt(std::max(0.0, half * half - d * d));
                for (size_t l = 0; l < view_mask.width; ++l)
                    if (std::fabs(double(l) + 0.5 - half) > h) row[l] = 0;
            }
        }
        Keypoints points, coarse_points;
        detector.detect(
            view_image, view_mask, points, coarse_points, view.limit, view.coarse_limit);
        mapViewKeypoints(points, view.R, V, K);
        mapViewKeypoints(coarse_points, view.R, V, K);
        keypoints.merge(points);
        coarse.merge(coarse_points);
    }
}

KeypointDetectorThread::~KeypointDetectorThread() {
    detector.reset();
}

void KeypointDetectorThread::run() {
    const bool set_threads = detector && detector->isCPU() && pool->processorThreads() != 0;
    if (set_threads) setThreadCount(pool->processorThreads());
    int done = 0;
    size_t index = 0;
    while (pool->nextIndex(index)) {
        try {
            pool->reportProgress(*this, done, 0.0);
            auto keypoints = std::make_shared<Keypoints>();
            auto coarse = std::make_shared<Keypoints>();
            pool->detectPhoto(*detector, pool->camera(index), *keypoints, *coarse);
            pool->storeResult(index, keypoints, coarse);
            pool->reportProgress(*this, done, 100.0);
            ++done;
        } catch (const std::exception& e) {
            pool->fail(&e);
        } catch (...) {
            pool->fail(nullptr);
        }
    }
    if (set_threads) setThreadCount(processorCount());
}

KeypointDetectorPool::KeypointDetectorPool() = default;

KeypointDetectorPool::~KeypointDetectorPool() {
    // Workers are joined inside detect(); joining again here covers a pool left by an
    // exception between start and join, so no thread outlives the state it reads.
    for (auto& worker : workers_)
        if (worker) worker->join();
}

void KeypointDetectorPool::detect(const std::vector<std::shared_ptr<Camera>>& cameras,
                                  std::vector<std::shared_ptr<Keypoints>>& keypoints,
                                  std::vector<std::shared_ptr<Keypoints>>& coarseKeypoints,
                                  const ProgressCallback* progress) {
    devices_ = params.binary ? gpu::selectDevices(gpuMask.load()) : std::vector<gpu::Device>();
    const int device_count = static_cast<int>(devices_.size());
    processor_threads_ =
        device_count == 0 ? 0 : processorWorkerCount(processorCount(), device_count);
    const bool processor_worker = device_count == 0 || processor_threads_ > 0;
    const size_t worker_count = static_cast<size_t>(device_count) + (processor_worker ? 1 : 0);

    workers_.clear();
    for (size_t w = 0; w < worker_count; ++w) {
        auto worker = std::make_unique<KeypointDetectorThread>();
        worker->pool = this;
        worker->detector = std::make_shared<KeypointDetector>(params);
        const size_t first_gpu = processor_worker ? 1 : 0;
        if (w >= first_gpu) (void)worker->detector->setDevice(devices_[w - first_gpu]);
        workers_.push_back(std::move(worker));
    }

    queue_.clear();
    for (size_t i = 0; i < cameras.size(); ++i) queue_.push_back(i);
    photo_count_ = static_cast<int>(cameras.size());
    cameras_ = cameras;
    keypoints_.assign(cameras.size(), nullptr);
    coarse_.assign(cameras.size(), nullptr);
    progress_ = progress;
    failure_.clear();

    for (auto& worker : workers_) worker->start();
    for (auto& worker : workers_) worker->join();
    failure_.rethrow();

    keypoints.insert(keypoints.end(), keypoints_.begin(), keypoints_.end());
    coarseKeypoints.insert(coarseKeypoints.end(), coarse_.begin(), coarse_.end());
}

bool KeypointDetectorPool::nextIndex(size_t& index) {
    if (failure_.hasException()) return false;
    MutexLock lock(queue_lock_);
    if (queue_.empty()) return false;
    index = queue_.front();
    queue_.pop_front();
    return true;
}

void KeypointDetectorPool::reportProgress(KeypointDetectorThread& worker,
                                          int finished,
                                          double current) {
    MutexLock lock(progress_lock_);
    worker.finished = finished;
    worker.current = current;
    double sum = 0.0;
    for (const auto& w : workers_) sum += w->finished + w->current * kPercentToFraction;
    if (progress_ && photo_count_ > 0) progress_->progress(sum * 100.0 / photo_count_);
}

void KeypointDetectorPool::storeResult(size_t index,
                                       const std::shared_ptr<Keypoints>& keypoints,
                                       const std::shared_ptr<Keypoints>& coarse) {
    keypoints_[index] = keypoints;
    coarse_[index] = coarse;
}

void KeypointDetectorPool::fail(const std::exception* error) {
    if (error) {
        failure_.store(*error);
    } else {
        failure_.storeUnknown();
    }
}

void KeypointDetectorPool::detectPhoto(KeypointDetector& detector,
                                       const std::shared_ptr<Camera>& camera,
                                       Keypoints& keypoints,
                                       Keypoints& coarse) {
    if (!camera) throw null_camera();
    const std::shared_ptr<Frame> owner = camera->frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    if (!chunk) throw null_chunk();
    const std::shared_ptr<CameraBase> base = camera->base();
    const std::shared_ptr<Sensor> sensor = base ? base->sensor() : nullptr;
    if (!sensor) throw null_sensor();
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo) throw null_photo();

    any_image image = camera->image(0, ProgressCallback());

    // The chunk's primary channel becomes the gray role the detector reads.
    const int primary = chunk->primaryChannel();
    if (base->layerIndex() == 0 && primary >= 0) {
        for (int k = 0; k < ChannelRoles::kRoleCount; ++k) image.roles[k] = -1;
        image.roles.gray = primary;
        image.roles.resetOutOfRange(image.channels);
    }

    typed_image<unsigned char> mask;
    if (useMasks) {
        const std::shared_ptr<Frame> frame = camera->frame();
        const auto masks =
            frame ? std::dynamic_pointer_cast<Masks>(frame->activeAsset(AssetType::Masks))
                  : nullptr;
        if (masks && masks->hasMask(static_cast<unsigned>(camera->key())))
            mask = masks->maskImage(static_cast<unsigned>(camera->key()));
    }
    if (sensor->film()) applyFiducialRegion(*camera, camera, *sensor, image, mask);

    if (sensor->record().type == kCameraSpherical) {
        detectSpherical(detector, *sensor, image, mask, keypoints, coarse);
    } else {
        detector.detect(image, mask, keypoints, coarse, pointLimit, kCoarseLimit);
    }

    coarse.colors = convertImageScaled(coarse.colors, colorLayout, colorDataType, false);
    keypoints.colors = convertImageScaled(keypoints.colors, colorLayout, colorDataType, false);

    std::cout << (detector.isCPU() ? "[CPU] " : "[GPU] ") << "photo " << camera->key() << ": "
              << keypoints.points.size() << " points" << std::endl;
}

}  // namespace quarvel
