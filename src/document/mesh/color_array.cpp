#include "document/mesh/color_array.h"

#include "core/exceptions.h"
#include "image/data_type.h"
#include "image/image_conversion.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quarvel {

namespace {

template <class T>
T fromDouble(double x) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(x);
    } else if constexpr (std::is_same_v<T, half>) {
        return half(static_cast<float>(x));
    } else {
        // Saturate instead of letting an out-of-range cast become undefined behaviour.
        if (std::isnan(x)) return T(0);
        const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        if (x <= lo) return std::numeric_limits<T>::lowest();
        if (x >= hi) return std::numeric_limits<T>::max();
        return static_cast<T>(x);
    }
}

template <class T>
double toDouble(T v) {
    if constexpr (std::is_same_v<T, half>) {
        return static_cast<double>(static_cast<float>(v));
    } else {
        return static_cast<double>(v);
    }
}

// The byte that represents a sample in 8-bit RGB: the top bits of an integer, or a [0, 1]
// float scaled to 255.
template <class T>
uint8_t sampleToByte(T v) {
    if constexpr (std::is_same_v<T, half> || std::is_same_v<T, float>) {
        const float f = static_cast<float>(v);
        if (!(f >= 0.0f)) return 0;
        if (f > 1.0f) return 255;
        return static_cast<uint8_t>(f * 255.0f);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!(v >= 0.0)) return 0;
        if (v > 1.0) return 255;
        return static_cast<uint8_t>(v * 255.0);
    } else if constexpr (std::is_signed_v<T>) {
        if (v < 0) return 0;
        constexpr int shift = static_cast<int>(sizeof(T) * 8) - 9;
        if constexpr (shift < 0) {
            return static_cast<uint8_t>(v * 2);
        } else {
            return static_cast<uint8_t>(v >> shift);
        }
    } else {
        constexpr int shift = static_cast<int>(sizeof(T) * 8) - 8;
        return static_cast<uint8_t>(v >> shift);
    }
}

template <class T>
T byteToSample(uint8_t b) {
    if constexpr (std::is_same_v<T, half>) {
        return half(static_cast<float>(b / 255.0));
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(b / 255.0);
    } else if constexpr (std::is_signed_v<T>) {
        constexpr int shift = static_cast<int>(sizeof(T) * 8) - 9;
        if constexpr (shift < 0) {
            return static_cast<T>(b >> 1);
        } else {
            return static_cast<T>(static_cast<T>(b) << shift);
        }
    } else {
        constexpr int shift = static_cast<int>(sizeof(T) * 8) - 8;
        return static_cast<T>(static_cast<T>(b) << shift);
    }
}

bool validType(int type) {
    return type >= kDataTypeInt8 && type <= kDataTypeFloat64;
}

}  // namespace

ColorArray::ColorArray() : data_type_(kDataTypeUInt8), channels_(3) {
    roles_.red = 0;
    roles_.green = 1;
    roles_.blue = 2;
}

size_t ColorArray::sampleSize() const {
    return dataTypeSize(data_type_);
}

size_t ColorArray::elementSize() const {
    return channels_ > 0 ? static_cast<size_t>(channels_) * sampleSize() : 0;
}

uint64_t ColorArray::size() const {
    const size_t element = elementSize();
    return element == 0 ? 0 : bytes_.size() / element;
}

char* ColorArray::at(uint64_t i) {
    return bytes_.data() + i * elementSize();
}

const char* ColorArray::at(uint64_t i) const {
    return bytes_.data() + i * elementSize();
}

void ColorArray::swap(ColorArray& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(data_type_, other.data_type_);
    std::swap(channels_, other.channels_);
    std::swap(roles_, other.roles_);
}

void ColorArray::copyFormat(const ColorArray& other) {
    data_type_ = other.data_type_;
    channels_ = other.channels_;
    roles_ = other.roles_;
}

ChannelLayout ColorArray::channelLayout() const {
    ChannelLayout layout;
    layout.count = channels_;
    layout.roles = roles_;
    return layout;
}

void ColorArray::setChannelLayout(const ChannelLayout& layout) {
    if (layout.count != channels_) return;
    roles_ = layout.roles;
    roles_.resetOutOfRange(channels_);
}

void ColorArray::resize(uint64_t n, const ChannelLayout& layout, int data_type) {
    data_type_ = data_type;
    channels_ = layout.count;
    setChannelLayout(layout);
    bytes_.resize(n * elementSize(), 0);
}

void ColorArray::assignRGB(const std::vector<vector3<unsigned char>>& colors) {
    resize(colors.size(), ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    for (size_t i = 0; i < colors.size(); ++i) {
        bytes_[3 * i] = static_cast<char>(colors[i].x());
        bytes_[3 * i + 1] = static_cast<char>(colors[i].y());
        bytes_[3 * i + 2] = static_cast<char>(colors[i].z());
    }
}

any_image ColorArray::toImage(uint64_t first, uint64_t count) const {
    any_image image;
    if (bytes_.empty()) return image;
    const size_t element = elementSize();
    image.type = data_type_;
    image.channels = channels_;
    image.width = count;
    image.height = 1;
    image.stride = element == 0 ? 0 : bytes_.size() / element * element;
    // The view never writes through data; any_image simply has no const pixel pointer.
    image.data =
        reinterpret_cast<unsigned char*>(const_cast<char*>(bytes_.data())) + first * element;
    image.roles = roles_;
    image.roles.resetOutOfRange(channels_);
    return image;
}

void ColorArray::assign(const any_image& image) {
    if (image.data == nullptr) {
        bytes_.clear();
        return;
    }
    data_type_ = image.type;
    channels_ = image.channels;
    setChannelLayout(image.channelLayout());
    const size_t count = image.width * elementSize();
    const char* source = reinterpret_cast<const char*>(image.data);
    bytes_.assign(source, source + count);
}

void ColorArray::set(uint64_t i, const void* source) {
    const size_t element = elementSize();
    if (!validType(data_type_) || element == 0) return;
    if (source == nullptr) throw std::runtime_error("Null color data");
    std::memcpy(at(i), source, element);
}

void ColorArray::append(const void* source, uint64_t n) {
    const size_t element = elementSize();
    if (n == 0 || !validType(data_type_) || element == 0) return;
    if (source == nullptr) throw std::runtime_error("Null color data");
    const char* begin = static_cast<const char*>(source);
    bytes_.insert(bytes_.end(), begin, begin + n * element);
}

void ColorArray::appendRange(const ColorArray& other, uint64_t first, uint64_t count) {
    if (other.bytes_.empty()) return;
    if (bytes_.empty()) copyFormat(other);
    any_image view = other.toImage(first, count);
    if (view.type != data_type_ || view.channels != channels_)
        view = convertImageScaled(view, channelLayout(), data_type_, false);
    if (view.data == nullptr) throw null_image();
    const char* source = reinterpret_cast<const char*>(view.data);
    bytes_.insert(bytes_.end(), source, source + count * elementSize());
}

void ColorArray::appendSelected(const ColorArray& other, const std::vector<uint8_t>& mask) {
    if (other.bytes_.empty()) return;
    if (bytes_.empty()) copyFormat(other);
    any_image view = other.toImage();
    if (view.type != data_type_ || view.channels != channels_)
        view = convertImageScaled(view, channelLayout(), data_type_, false);
    if (view.data == nullptr) throw null_image();
    const size_t n = std::min<size_t>(view.width, mask.size());
    size_t selected = 0;
    for (size_t i = 0; i < n; ++i) selected += mask[i] != 0;
    const size_t element = elementSize();
    bytes_.reserve(bytes_.size() + selected * element);
    const char* source = reinterpret_cast<const char*>(view.data);
    for (size_t i = 0; i < n; ++i) {
        if (mask[i] != 0)
            bytes_.insert(bytes_.end(), source + i * element, source + (i + 1) * element);
    }
}

void ColorArray::filter(const std::vector<uint8_t>& mask, bool keep_marked) {
    const size_t element = elementSize();
    if (element == 0) return;
    const uint64_t n = size();
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const bool marked = i < mask.size() && mask[i] != 0;
        if (marked != keep_marked) continue;
        if (kept != i) std::memmove(at(kept), at(i), element);
        ++kept;
    }
    bytes_.resize(kept * element);
}

double ColorArray::value(uint64_t i, int channel) const {
    return dispatchDataType(data_type_, [&](auto zero) {
        using T = decltype(zero);
        T v;
        std::memcpy(&v, bytes_.data() + (i * channels_ + channel) * sizeof(T), sizeof(T));
        return toDouble(v);
    });
}

void ColorArray::setValue(uint64_t i, int channel, double x) {
    if (!validType(data_type_)) return;
    dispatchDataType(data_type_, [&](auto zero) {
        using T = decltype(zero);
        const T v = fromDouble<T>(x);
        std::memcpy(bytes_.data() + (i * channels_ + channel) * sizeof(T), &v, sizeof(T));
    });
}

uint32_t ColorArray::rgbAt(uint64_t i) const {
    if (roles_.red < 0 || roles_.green < 0 || roles_.blue < 0) return 0;
    return dispatchDataType(data_type_, [&](auto zero) {
        using T = decltype(zero);
        const char* element = bytes_.data() + i * channels_ * sizeof(T);
        uint32_t packed = 0;
        const int channels[3] = {roles_.red, roles_.green, roles_.blue};
        for (int k = 0; k < 3; ++k) {
            T v;
            std::memcpy(&v, element + channels[k] * sizeof(T), sizeof(T));
            packed |= static_cast<uint32_t>(sampleToByte(v)) << (8 * k);
        }
        return packed;
    });
}

void ColorArray::setRgb(uint64_t i, uint8_t red, uint8_t green, uint8_t blue) {
    if (roles_.red < 0 || roles_.green < 0 || roles_.blue < 0) return;
    dispatchDataType(data_type_, [&](auto zero) {
        using T = decltype(zero);
        char* element = bytes_.data() + i * channels_ * sizeof(T);
        const int channels[3] = {roles_.red, roles_.green, roles_.blue};
        const uint8_t values[3] = {red, green, blue};
        for (int k = 0; k < 3; ++k) {
            const T v = byteToSample<T>(values[k]);
            std::memcpy(element + channels[k] * sizeof(T), &v, sizeof(T));
        }
    });
}

}  // namespace quarvel
