#pragma once

#include "core/shared_buffer.h"
#include "core/variant.h"
#include "image/channel_layout.h"
#include "image/data_type.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace quarvel {

class any_image;

namespace detail {

// Throws std::bad_alloc when width * height * channels samples of sample_bytes each exceed the
// largest size_t. Divides instead of multiplying, so no product can overflow on the way.
inline void checkImageSize(size_t width, size_t height, int channels, size_t sample_bytes) {
    size_t limit = std::numeric_limits<size_t>::max() / sample_bytes;
    for (size_t factor : {static_cast<size_t>(channels), width, height}) {
        if (factor != 0) limit /= factor;
    }
    if (limit == 0) throw std::bad_alloc();
}

template <class T>
T* bufferData(const SharedBuffer& buffer) {
    return static_cast<T*>(static_cast<void*>(buffer.data()));
}

}  // namespace detail

// An image whose samples have the element type T: interleaved channels, rows top to bottom,
// sample c of pixel (x, y) at data[y * stride + x * channels + c]. A value type: copies, views
// and the type-erased form share the pixel buffer (no copy on write); only allocation makes new
// pixels. Not locked: concurrent writers keep to disjoint rows.
template <class T>
class typed_image {
public:
    size_t width = 0;
    size_t height = 0;
    int channels = 0;
    size_t stride = 0;  // in elements of T
    T* data = nullptr;
    SharedBuffer buffer;  // empty when the image shows memory owned elsewhere
    double value0 = 0.0;
    double value1 = 0.0;
    ChannelRoles roles;

    typed_image() = default;
    // New packed pixels, not initialised. All three sizes 0 give the empty image.
    // Throws std::runtime_error "Negative channel count", std::bad_alloc when too large.
    typed_image(size_t w, size_t h, int c) { allocateNew(w, h, c); }
    typed_image(size_t w, size_t h, const ChannelLayout& layout) : typed_image(w, h, layout.count) {
        setChannelLayout(layout);
    }

    // Reallocates unless the sizes are unchanged; old pixels are not kept. Roles and the two
    // carried values stay. Leaves the image unchanged when it throws.
    void resize(size_t w, size_t h, int c) {
        if (w == width && h == height && c == channels) return;
        typed_image fresh;
        fresh.allocateNew(w, h, c, true);
        width = fresh.width;
        height = fresh.height;
        channels = fresh.channels;
        stride = fresh.stride;
        data = fresh.data;
        buffer = fresh.buffer;
    }

    // Stores value in every sample of every row; row padding is left alone. Writes through to
    // every image that shares the pixels.
    void fill(const T& value) {
        if (data == nullptr || height == 0) return;
        const size_t row_samples = width * static_cast<size_t>(channels);
        for (size_t y = 0; y < height; ++y) {
            T* r = data + y * stride;
            for (size_t i = 0; i < row_samples; ++i) r[i] = value;
        }
    }

    // Clears every sample to all bits zero (+0 for the float types); one block clear when the rows
    // are packed, else one per row so that padding is left alone.
    void setZero() {
        if (data == nullptr) return;
        const size_t row_samples = width * static_cast<size_t>(channels);
        if (stride == row_samples) {
            std::memset(static_cast<void*>(data), 0, row_samples * height * sizeof(T));
            return;
        }
        for (size_t y = 0; y < height; ++y) {
            std::memset(static_cast<void*>(data + y * stride), 0, row_samples * sizeof(T));
        }
    }

    // The typed view of a type-erased image; std::bad_cast when it has pixels of another type.
    static typed_image fromAnyImage(const any_image& source);
    explicit typed_image(const any_image& source);

    // The w x h rectangle at (x0, y0), sharing the pixels. The caller keeps it inside the image.
    typed_image view(size_t x0, size_t y0, size_t w, size_t h) const {
        typed_image v(*this);
        v.data = data + y0 * stride + x0 * static_cast<size_t>(channels);
        v.width = w;
        v.height = h;
        return v;
    }

    ChannelLayout channelLayout() const {
        ChannelLayout layout;
        layout.count = channels;
        layout.roles = roles;
        return layout;
    }
    // Takes the layout's roles when its count matches the image's channels; else no change.
    void setChannelLayout(const ChannelLayout& layout) {
        if (layout.count != channels) return;
        roles = layout.roles;
        roles.resetOutOfRange(channels);
    }

    bool empty() const { return data == nullptr; }
    T* row(size_t y) const { return data + y * stride; }
    T* pixel(size_t x, size_t y) const { return row(y) + x * static_cast<size_t>(channels); }

private:
    void allocateNew(size_t w, size_t h, int c, bool always = false) {
        if (!always && w == 0 && h == 0 && c == 0) return;
        if (c < 0) throw std::runtime_error("Negative channel count");
        detail::checkImageSize(w, h, c, sizeof(T));
        buffer = SharedBuffer(w * h * static_cast<size_t>(c) * sizeof(T));
        width = w;
        height = h;
        channels = c;
        stride = w * static_cast<size_t>(c);
        data = detail::bufferData<T>(buffer);
    }
};

// An image whose sample type is a run-time DataType code; byte stride. Converts to and from
// typed_image<T> without copying pixels.
class any_image {
public:
    DataType type = kDataTypeUndefined;
    size_t width = 0;
    size_t height = 0;
    int channels = 0;
    size_t stride = 0;  // in bytes
    unsigned char* data = nullptr;
    SharedBuffer buffer;
    double value0 = 0.0;
    double value1 = 0.0;
    ChannelRoles roles;

    any_image() = default;

    // New packed pixels of the given type unless nothing changes. Throws std::runtime_error
    // "Negative channel count" or "Invalid data type", std::bad_alloc when too large; the image
    // stays unchanged when it throws.
    void allocate(size_t w, size_t h, int c, int t);

    template <class T>
    static any_image fromTypedImage(const typed_image<T>& source) {
        any_image result;
        if (source.data == nullptr) return result;
        result.type = DataTypeOf<T>::code;
        result.width = source.width;
        result.height = source.height;
        result.channels = source.channels;
        result.stride = source.stride * sizeof(T);
        result.data = static_cast<unsigned char*>(static_cast<void*>(source.data));
        result.buffer = source.buffer;
        result.value0 = source.value0;
        result.value1 = source.value1;
        result.setChannelLayout(source.channelLayout());
        return result;
    }

    ChannelLayout channelLayout() const {
        ChannelLayout layout;
        layout.count = channels;
        layout.roles = roles;
        return layout;
    }
    void setChannelLayout(const ChannelLayout& layout) {
        if (layout.count != channels) return;
        roles = layout.roles;
        roles.resetOutOfRange(channels);
    }

    // Clears every sample in place through the typed view of its data type. Nothing happens
    // without pixels; an image with pixels and a type outside 1 to 11 throws "Unsupported data
    // type: <name>".
    void setZero();

    bool empty() const { return data == nullptr; }
    size_t sampleSize() const { return dataTypeSize(type); }
    unsigned char* row(size_t y) const { return data + y * stride; }
};

// The samples of pixel (x, y) as a Variant array of the image's element type; empty for float16
// and undefined images. The caller passes a pixel inside the image.
Variant imagePixelToVariant(const any_image& image, size_t x, size_t y);

template <class T>
typed_image<T> typed_image<T>::fromAnyImage(const any_image& source) {
    typed_image result;
    if (source.data == nullptr) return result;
    if (source.type != DataTypeOf<T>::code) throw std::bad_cast();
    result.width = source.width;
    result.height = source.height;
    result.channels = source.channels;
    result.stride = source.stride / sizeof(T);
    result.data = static_cast<T*>(static_cast<void*>(source.data));
    result.buffer = source.buffer;
    result.value0 = source.value0;
    result.value1 = source.value1;
    result.setChannelLayout(source.channelLayout());
    return result;
}

template <class T>
typed_image<T>::typed_image(const any_image& source) : typed_image(fromAnyImage(source)) {}

}  // namespace quarvel
