#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "core/utf8_fstream.h"
#include "document/camera.h"
#include "document/meta_data.h"
#include "document/raster/encoded_images.h"
#include "document/raster/thumbnail.h"
#include "image/formats/image_format.h"
#include "image/resize_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace quarvel {

namespace {

// Guards the meta handle of every photo. Held only to copy or replace the handle.
Mutex& photoLock() {
    static Mutex lock;
    return lock;
}

std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The header of one image of a file; false when the file cannot be opened or read, which for a
// photo only means it is missing or unreadable.
bool readHeader(const std::string& path, int layer, ImageInfo& info) {
    try {
        utf8::ifstream stream(path, std::ios::in | std::ios::binary);
        return stream && readImageInfo(stream, 0, layer, info);
    } catch (const file_io_error&) {
        return false;
    }
}

}  // namespace

void Photo::setPath(const std::string& new_path) {
    path = forwardSlashes(new_path);
}

MetaData Photo::metaData() const {
    std::shared_ptr<MetaData> handle;
    {
        MutexLock lock(photoLock());
        handle = meta;
    }
    return handle ? MetaData(*handle) : MetaData();
}

void Photo::setMeta(const MetaData& new_meta) {
    auto handle = std::make_shared<MetaData>(new_meta);
    MutexLock lock(photoLock());
    meta.swap(handle);
}

void Photo::setFileInfo(const FileInfo& info) {
    MetaData copy = metaData();
    copy.setFileInfo(info);
    setMeta(copy);
}

void Photo::readImageMeta(const MetadataMap& tags) {
    MetaData copy = metaData();
    copy.readImageMeta(tags, false);
    setMeta(copy);
}

bool Photo::open(const std::string& new_path,
                 int layer,
                 const ImageInfo& header,
                 const FileInfo& info) {
    path = forwardSlashes(canonicalPath(new_path));
    layer_index = layer;
    ImageInfo image_info = header;
    if (image_info.channels == 0) {
        if (!readHeader(path, layer_index, image_info)) return false;
    }
    FileInfo file_info = info;
    if (file_info.size == 0 && !fileInfo(path, file_info)) return false;
    MetaData copy = metaData();
    copy.setImageInfo(image_info, false);
    copy.setFileInfo(file_info);
    setMeta(copy);
    return true;
}

ImageInfo Photo::readImageInfo() const {
    ImageInfo info;
    if (readHeader(path, layer_index, info)) return info;
    return ImageInfo();
}

MetadataMap Photo::imageTags() const {
    return readImageInfo().metadata;
}

namespace {

any_image decode(const Photo& photo,
                 const ChannelLayout& layout,
                 int data_type,
                 const MetadataMap& options,
                 const ProgressCallback& progress) {
    const ImageProgress report = [&progress](double percent) { progress.progress(percent); };
    if (!photo.image_data.empty()) {
        std::istringstream stream(photo.image_data);
        return readImage(stream, 0, layout, data_type, 0, options, report);
    }
    try {
        utf8::ifstream stream(photo.path, std::ios::in | std::ios::binary);
        if (!stream) return any_image();
        return readImage(stream, 0, layout, data_type, photo.layer_index, options, report);
    } catch (const file_io_error&) {
        // A missing or unreadable file decodes to no pixels, like a damaged one.
        return any_image();
    }
}

}  // namespace

any_image Photo::image(const ChannelLayout& layout,
                       int data_type,
                       const ProgressCallback& progress) const {
    return decode(*this, layout, data_type, MetadataMap(), progress);
}

any_image Photo::previewImage(const ChannelLayout& layout,
                              int data_type,
                              const ProgressCallback& progress) const {
    MetadataMap options;
    options[MetaTag::ReadScale] = Variant(8);
    return decode(*this, layout, data_type, options, progress);
}

void Photo::setImage(const typed_image<unsigned char>& image) {
    image_data.clear();
    if (image.data == nullptr) return;
    std::ostringstream stream;
    if (writeImage(stream, ImageFormatPNG, any_image::fromTypedImage(image), MetadataMap()))
        image_data = stream.str();
}

int Photo::orientation() const {
    return parseInt(metaData().value("Exif/Orientation", "0"));
}

std::string Photo::defaultLabel() const {
    const std::string p = forwardSlashes(path);
    const size_t slash = p.rfind('/');
    std::string label = slash == std::string::npos ? p : p.substr(slash + 1);
    if (layer_index > 0) label += " [" + formatInt(layer_index + 1) + "]";
    return label;
}

int Photo::imageWidth() const {
    const uint64_t width = metaData().imageWidth();
    return width <= INT32_MAX ? static_cast<int>(width) : 0;
}

int Photo::imageHeight() const {
    const uint64_t height = metaData().imageHeight();
    return height <= INT32_MAX ? static_cast<int>(height) : 0;
}

double Photo::focalLength() const {
    return metaData().focalLength();
}

bool Photo::hasFocalLength() const {
    return metaData().hasFocalLength();
}

std::pair<double, double> Photo::pixelSize() const {
    return metaData().pixelSize();
}

Calibration Photo::calibration() const {
    return metaData().calibration();
}

std::shared_ptr<Thumbnail> makeThumbnail(const Photo& photo, int max_width, int max_height) {
    any_image image = photo.previewImage(ChannelLayout(), 0, ProgressCallback());
    if (image.data == nullptr || max_width <= 0 || max_height <= 0) return nullptr;
    const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
    const double scale = std::min({1.0, max_width / w, max_height / h});
    if (scale < 1.0) {
        const auto width = static_cast<size_t>(std::max(1.0, std::floor(w * scale + 0.5)));
        const auto height = static_cast<size_t>(std::max(1.0, std::floor(h * scale + 0.5)));
        image = resizeImage(image, width, height, true);
        if (image.data == nullptr) return nullptr;
    }
    auto thumbnail = std::make_shared<Thumbnail>();
    encodeThumbnail(thumbnail->data, image);
    return thumbnail;
}

}  // namespace quarvel
