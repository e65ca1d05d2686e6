#include "gpu/any_image.h"

#include "image/data_type.h"
#include "image/typed_image.h"

#include <limits>
#include <new>
#include <stdexcept>

namespace quarvel {
namespace gpu {

size_t any_image::elementSize() const {
    return dataTypeSize(static_cast<int>(type));
}

size_t any_image::elementStride() const {
    const size_t size = elementSize();
    return size == 0 ? 0 : stride / size;
}

void any_image::allocate(size_t w, size_t h, int c, int data_type) {
    if (w == width && h == height && c == channels && data_type == static_cast<int>(type)) return;
    if (c < 0) throw std::runtime_error("Negative channel count");
    if (data_type < 1 || data_type > 11) throw std::runtime_error("Invalid data type");
    const size_t element = dataTypeSize(data_type);
    size_t limit = std::numeric_limits<size_t>::max() / element;
    for (size_t factor : {static_cast<size_t>(c), w, h}) {
        if (factor != 0) limit /= factor;
    }
    if (limit == 0) throw std::bad_alloc();
    const size_t row = w * static_cast<size_t>(c) * element;
    shared_device_buffer fresh(row * h);
    buffer = fresh;
    width = w;
    height = h;
    channels = c;
    stride = row;
    type = static_cast<std::uint32_t>(data_type);
}

void any_image::upload(const quarvel::any_image& host) {
    allocate(host.width, host.height, host.channels, host.type);
    const size_t element = elementSize();
    if (host.data != nullptr && width != 0 && height != 0 && channels != 0) {
        const size_t row = width * static_cast<size_t>(channels) * element;
        if (host.stride < row)
            throw std::runtime_error("Host image rows overlap: stride below row size");
        buffer.upload2D(
            stride / element * element, host.data, host.stride / element * element, row, height);
    }
    roles = host.roles;
    roles.resetOutOfRange(channels);
    value0 = host.value0;
    value1 = host.value1;
}

quarvel::any_image any_image::download() const {
    quarvel::any_image host;
    if (type == 0 && width == 0 && height == 0 && channels == 0) return host;
    host.allocate(width, height, channels, static_cast<int>(type));
    const size_t element = elementSize();
    if (!buffer.empty() && width != 0 && height != 0 && channels != 0) {
        const size_t row = width * static_cast<size_t>(channels) * element;
        buffer.download2D(stride, host.data, host.stride, row, height);
    }
    host.roles = roles;
    host.roles.resetOutOfRange(channels);
    host.value0 = value0;
    host.value1 = value1;
    return host;
}

}  // namespace gpu
}  // namespace quarvel
