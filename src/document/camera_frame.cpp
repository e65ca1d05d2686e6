#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "core/transform_fit.h"
#include "core/utf8_fstream.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "document/raster/masks.h"
#include "document/sensor.h"
#include "document/sensor_lookup.h"
#include "image/channel_composition.h"
#include "image/formats/image_format.h"
#include "image/image_conversion.h"
#include "image/ops/scale_image_values.h"
#include "image/ops/tone_map.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace quarvel {

namespace {

void padTo(std::vector<Vignetting::ChannelTransform>& list, size_t n) {
    if (list.size() < n) list.resize(n);
}

Vignetting::ChannelTransform sum(const Vignetting::ChannelTransform& a,
                                 const Vignetting::ChannelTransform& b) {
    Vignetting::ChannelTransform out;
    const float* pa = &a.c0;
    const float* pb = &b.c0;
    float* po = &out.c0;
    // The twenty coefficients are consecutive floats.
    static_assert(sizeof(Vignetting::ChannelTransform) == 20 * sizeof(float),
                  "a channel transform is twenty floats");
    for (int i = 0; i < 20; ++i) po[i] = pa[i] + pb[i];
    return out;
}

// A positive finite number, or 0 for anything a lying tag can produce.
double positive(double value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

}  // namespace

Camera::Camera(const std::shared_ptr<Frame>& frame, const std::shared_ptr<CameraBase>& base)
    : FrameObject(kType, base ? base->key() : -1, frame), base_(base) {}

std::shared_ptr<Photo> Camera::photo() const {
    MutexLock lock(mutex());
    return photo_;
}

void Camera::setPhoto(const std::shared_ptr<Photo>& photo) {
    {
        MutexLock lock(mutex());
        photo_ = photo;
    }
    setModified(true, 0x800);
}

Vignetting Camera::vignetting() const {
    MutexLock lock(mutex());
    return vignetting_;
}

void Camera::setVignetting(const Vignetting& vignetting) {
    {
        MutexLock lock(mutex());
        vignetting_ = vignetting;
    }
    setModified(true, 0x10000);
}

void Camera::setVignetting(const std::vector<Vignetting::ChannelTransform>& channels) {
    Vignetting v;
    v.channels = channels;
    setVignetting(v);
}

void Camera::resetVignetting() {
    {
        MutexLock lock(mutex());
        if (vignetting_.channels.empty()) return;
        vignetting_.channels.clear();
        vignetting_.floatOutput = false;
    }
    setModified(true, 0x10000);
}

bool Camera::hasVignetting() const {
    MutexLock lock(mutex());
    return !vignetting_.channels.empty();
}

std::shared_ptr<Sensor> Camera::sensor() const {
    return base_ ? base_->sensor() : nullptr;
}

int Camera::layerIndex() const {
    return base_->layerIndex();
}

std::set<int> Camera::layerIndices() const {
    return base_->layerIndices();
}

int Camera::planeIndex() const {
    return base_->planeIndex();
}

KeySet Camera::planeKeys() const {
    return base_->planeKeys();
}

KeySet Camera::layerPlaneKeys(int layer) const {
    return base_->layerPlaneKeys(layer);
}

void Camera::setMaster(const std::shared_ptr<Camera>& master) {
    base_->setMaster(master ? master->base() : nullptr);
}

bool Camera::open(const std::string& path, int layer) {
    ImageInfo header;
    try {
        utf8::ifstream stream(path, std::ios::in | std::ios::binary);
        if (!stream || !readImageInfo(stream, 0, layer, header)) return false;
    } catch (const file_io_error&) {
        return false;
    }
    FileInfo info;
    if (!fileInfo(path, info)) return false;
    auto photo = std::make_shared<Photo>();
    if (!photo->open(path, layer, header, info)) return false;
    setPhoto(photo);
    std::shared_ptr<Sensor> s = sensor();
    if (s) {
        if (s->width() == 0 && s->height() == 0) {
            SensorLookup lookup;
            lookup.load_xmp_calibration = true;
            lookup.load_xmp_antenna = true;
            lookup.initSensorFromImage(*s, header);
        }
    }
    if (base_ && base_->label().empty()) base_->setLabel(fileName(path));
    return true;
}

uint64_t Camera::imageWidth() const {
    std::shared_ptr<Sensor> s = sensor();
    if (s && !s->film()) return s->width();
    std::shared_ptr<Photo> p = photo();
    return p ? static_cast<uint64_t>(p->imageWidth()) : 0;
}

uint64_t Camera::imageHeight() const {
    std::shared_ptr<Sensor> s = sensor();
    if (s && !s->film()) return s->height();
    std::shared_ptr<Photo> p = photo();
    return p ? static_cast<uint64_t>(p->imageHeight()) : 0;
}

void Camera::photoChannelLayout(ChannelLayout& layout, int& data_type) const {
    std::shared_ptr<Photo> p = photo();
    if (!p) throw null_photo();
    const ImageInfo header = p->readImageInfo();
    if (header.data_type == 0) throw file_io_error("Can't open image: " + p->path);
    layout = header.channelLayout();
    layout.removeAlpha();
    const ChannelRoles& r = layout.roles;
    if (layout.count == 3 && r.red >= 0 && r.red <= 2 && r.green >= 0 && r.green <= 2 &&
        r.blue >= 0 && r.blue <= 2)
        layout = ChannelLayout(ChannelLayout::RGB);
    if (layout.count == 1) {
        const std::vector<std::string> names = p->metaData().bandNames();
        const std::string name = names.empty() ? std::string() : names.front();
        if (name == "Red") layout.roles.red = 0;
        if (name == "Green") layout.roles.green = 0;
        if (name == "Blue") layout.roles.blue = 0;
        if (name == "NIR") layout.roles.nir = 0;
    }
    data_type = header.data_type;
    std::shared_ptr<Sensor> s = sensor();
    if (s && s->normalizeSensitivity() && s->normalizeToFloat()) data_type = kDataTypeFloat32;
}

Vignetting Camera::radiometricCorrection(int flags) const {
    if (flags == 0) return Vignetting();
    std::shared_ptr<Sensor> s = sensor();
    if (!s) throw null_sensor();
    const Sensor::Radiometry radiometry = s->radiometry();
    const bool normalize = radiometry.normalize_sensitivity;

    std::vector<double> black, sensitivity, reflectance;
    if (flags & 2) black = radiometry.black_level;
    if ((flags & 4) && normalize) sensitivity = radiometry.sensitivity;
    if ((flags & 8) && normalize) {
        std::shared_ptr<MetaData> own = meta();
        if (own && own->contains("ReflectanceFactor"))
            reflectance = parseDoubleValues(own->value("ReflectanceFactor"));
    }

    std::vector<Vignetting::ChannelTransform> transforms;
    if (flags & 1) {
        std::vector<Vignetting::ChannelTransform> a = radiometry.vignetting.channels;
        std::vector<Vignetting::ChannelTransform> b = vignetting().channels;
        const size_t n = std::max(a.size(), b.size());
        padTo(a, n);
        padTo(b, n);
        transforms.resize(n);
        for (size_t i = 0; i < n; ++i) transforms[i] = sum(a[i], b[i]);
    }

    const size_t n =
        std::max({transforms.size(), black.size(), sensitivity.size(), reflectance.size()});
    std::vector<double> log_offsets(n, 0.0);
    bool to_float = false;
    if ((flags & 4) && normalize) {
        double a = 1;
        std::shared_ptr<Photo> p = photo();
        const MetaData m = p ? p->metaData() : MetaData();
        if (m.size() != 0) {
            const double t = positive(parseDouble(m.value("Exif/ExposureTime", "0")));
            const double f_number = positive(parseDouble(m.value("Exif/FNumber", "1")));
            const double iso = positive(parseDouble(m.value("Exif/ISOSpeedRatings", "100")) * 0.01);
            // Missing or zero exposure values leave the factor at 1; so does a quotient that
            // overflows.
            if (t > 0 && f_number > 0 && iso > 0) {
                const double factor = f_number * f_number / (t * iso);
                if (positive(factor) > 0) a = factor;
            }
        }
        to_float = true;
        if ((flags & 8) && !radiometry.normalize_to_float) {
            a *= 0.5;
            to_float = false;
        }
        for (size_t i = 0; i < n; ++i) {
            double d = i < reflectance.size() && reflectance[i] != 0 ? reflectance[i] * a : a;
            if (i < sensitivity.size() && sensitivity[i] != 0) d /= sensitivity[i];
            // A negative or overflowing factor from a damaged setting is skipped rather than
            // installed as an infinite or NaN gain.
            log_offsets[i] = positive(d) > 0 ? -std::log(d) : 0;
        }
    }

    padTo(transforms, n);
    black.resize(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        transforms[i].c0 += static_cast<float>(log_offsets[i]);
        if (std::isfinite(black[i])) transforms[i].d0 += static_cast<float>(black[i]);
    }
    Vignetting out;
    out.channels = std::move(transforms);
    out.floatOutput = to_float;
    return out;
}

any_image Camera::image(int flags, const ProgressCallback& progress) const {
    std::shared_ptr<Photo> p = photo();
    if (!p) return any_image();
    any_image img = p->image(ChannelLayout(), 0, progress);
    if (img.data == nullptr) throw file_io_error("Can't load image: " + p->path);
    if (img.width != imageWidth() || img.height != imageHeight())
        throw image_size_mismatch("Image size mismatch: " + p->path);
    if (img.type == kDataTypeFloat16)
        img = convertImageScaled(img, img.channelLayout(), kDataTypeFloat32);
    img = removeAlphaChannel(img);
    if (flags != 0) radiometricCorrection(flags).apply(img, true);
    return img;
}

typed_image<unsigned char> Camera::image8(const ChannelLayout& layout,
                                          bool display,
                                          const ProgressCallback& progress) const {
    std::shared_ptr<Frame> f = frame();
    std::shared_ptr<Chunk> owner = f ? f->chunk() : nullptr;
    if (!owner) return typed_image<unsigned char>();
    any_image img = image(255, progress);
    if (img.data == nullptr) return typed_image<unsigned char>();
    if (display && layerIndices().size() == 1) {
        img = any_image::fromTypedImage(Chunk::convertImage(owner, img));
    } else {
        std::shared_ptr<Sensor> s = sensor();
        if (!s) return typed_image<unsigned char>();
        const std::pair<int, int> primary = s->primaryLayer();
        ChannelLayout wanted = layout;
        if (wanted.count >= 1 && primary.first == layerIndex() && primary.second >= 0)
            wanted.sources.gray = primary.second;
        img = convertImageScaled(img, wanted, img.type, false);
        if (display && owner->imageBrightness() != 1.0)
            img = scaleImageValues(img, owner->imageBrightness());
        if (img.type == kDataTypeFloat32 || img.type == kDataTypeFloat64)
            img = any_image::fromTypedImage(toneMapTo8Bit(img, 0.18));
    }
    const any_image out = convertImageScaled(img, layout, kDataTypeUInt8, false);
    return typed_image<unsigned char>::fromAnyImage(out);
}

std::vector<std::shared_ptr<Camera>> Camera::planeCameras() const {
    std::shared_ptr<Frame> f = frame();
    if (!f) throw null_frame();
    return f->camerasOf(base_->planeCameras());
}

std::vector<std::shared_ptr<Camera>> Camera::layerPlaneCameras(int layer) const {
    std::shared_ptr<Frame> f = frame();
    if (!f) throw null_frame();
    return f->camerasOf(base_->layerPlaneCameras(layer));
}

std::vector<std::shared_ptr<Camera>> Camera::primaryLayerCameras() const {
    return layerPlaneCameras(base_->primaryLayer());
}

std::shared_ptr<Camera> Camera::master() const {
    std::shared_ptr<Frame> f = frame();
    if (!f) throw null_frame();
    std::shared_ptr<CameraBase> m = base_->master();
    return m ? f->camera(m->key()) : nullptr;
}

KeySet Camera::planeKeys(const std::shared_ptr<Frame>& frame, const KeySet& keys) {
    if (!frame) throw null_frame();
    return CameraBase::planeKeys(frame->chunk(), keys);
}

std::vector<std::shared_ptr<Camera>> Camera::planeCameras(const std::shared_ptr<Frame>& frame,
                                                          const KeySet& keys) {
    const KeySet rig = planeKeys(frame, keys);
    std::vector<std::shared_ptr<Camera>> out;
    for (uint32_t key : rig) {
        std::shared_ptr<Camera> c = frame->camera(static_cast<int>(key));
        if (c) out.push_back(std::move(c));
    }
    return out;
}

void Camera::planesChannelLayout(ChannelLayout& layout, int& data_type) const {
    std::map<int, ChannelLayout> by_layer;
    data_type = 0;
    for (const auto& camera : planeCameras()) {
        ChannelLayout plane;
        camera->photoChannelLayout(plane, data_type);
        by_layer[camera->layerIndex()] = plane;
    }
    layout = ChannelLayout();
    layout.count = 0;
    for (const auto& entry : by_layer) layout.append(entry.second);
}

void Camera::copyFrom(const Camera& other) {
    copyMeta(other);
    std::shared_ptr<Photo> p = other.photo();
    if (p) setPhoto(p->clone());
    std::shared_ptr<Mask> m = other.mask();
    if (m) setMask(std::make_shared<Mask>(*m));
    const Vignetting v = other.vignetting();
    if (!v.channels.empty()) setVignetting(v);
}

std::shared_ptr<Mask> Camera::mask() const {
    std::shared_ptr<Frame> f = frame();
    if (!f) return nullptr;
    auto masks = std::dynamic_pointer_cast<Masks>(f->masks());
    return masks ? masks->mask(static_cast<unsigned int>(key()), false) : nullptr;
}

typed_image<unsigned char> Camera::maskImage() const {
    std::shared_ptr<Mask> m = mask();
    return m ? decodeImageU8(m->data) : typed_image<unsigned char>();
}

void Camera::setMask(const std::shared_ptr<Mask>& m) {
    std::shared_ptr<Frame> f = frame();
    if (!f) return;
    auto masks = std::dynamic_pointer_cast<Masks>(f->masks());
    const auto own = static_cast<unsigned int>(key());
    if (masks) {
        if (m) {
            masks->setMask(own, m);
        } else {
            masks->removeCameras(KeySet{own}, ProgressCallback());
        }
    } else {
        if (!m) return;
        masks = std::make_shared<Masks>();
        masks->setMask(own, m);
        f->setMasks(masks);
    }
    notifyModified(0x1000);
}

namespace {

// The film positions (reference x, -y) and scan pixels of the camera's usable fiducials.
void fiducialPairs(const Camera& camera,
                   std::vector<vector2<double>>& film,
                   std::vector<vector2<double>>& pixels) {
    std::shared_ptr<Sensor> s = camera.sensor();
    if (!s) throw null_sensor();
    std::shared_ptr<Frame> f = camera.frame();
    if (!f) throw null_frame();
    const auto own = static_cast<uint32_t>(camera.key());
    for (const auto& marker : f->markersByKeys(s->fiducials())) {
        const Marker::Projection p = marker->projection(own);
        std::shared_ptr<MarkerBase> base = marker->base();
        if (!p.valid || !base) continue;
        const MarkerBase::Reference r = base->reference();
        if (!r.location_set) continue;
        film.emplace_back(r.location[0], -r.location[1]);
        pixels.emplace_back(p.x, p.y);
    }
}

}  // namespace

matrix3x3<double> Camera::fiducialTransform() const {
    std::vector<vector2<double>> film, pixels;
    fiducialPairs(*this, film, pixels);
    matrix3x3<double> h = matrix3x3<double>::identityMatrix();
    if (film.size() == 1) {
        h(0, 2) = pixels[0][0] - film[0][0];
        h(1, 2) = pixels[0][1] - film[0][1];
    } else if (film.size() >= 2) {
        double fit[9];
        if (fitSimilarity2D(
                fit, film.data(), pixels.data(), static_cast<int>(film.size()), nullptr)) {
            bool finite = true;
            for (double v : fit) finite = finite && std::isfinite(v);
            if (finite)
                h = matrix3x3<double>(
                    fit[0], fit[1], fit[2], fit[3], fit[4], fit[5], fit[6], fit[7], fit[8]);
        }
    }
    return h;
}

bool Camera::hasFiducialTransform() const {
    std::vector<vector2<double>> film, pixels;
    fiducialPairs(*this, film, pixels);
    return film.size() > 1;
}

CameraTransform Camera::cameraTransform() const {
    std::shared_ptr<Sensor> s = sensor();
    if (!s || !s->film()) return base_->cameraTransform();
    const vector4<double> r = base_->imageRegion();
    const double region[4] = {r[0], r[1], r[2], r[3]};
    return CameraTransform(base_->transform(),
                           base_->calibration(),
                           base_->rollingShutter(),
                           region,
                           fiducialTransform(),
                           imageWidth(),
                           imageHeight());
}

bool Camera::project(const vector4<double>& point, vector2<double>& pixel) const {
    return cameraTransform().projectHomogeneous(point, pixel);
}

vector3<double> Camera::unproject(const vector2<double>& pixel) const {
    return cameraTransform().unproject(pixel);
}

vector2<double> Camera::reprojectionError(const vector4<double>& point,
                                          const vector2<double>& observed) const {
    return cameraTransform().reprojectionError(point, observed);
}

}  // namespace quarvel
