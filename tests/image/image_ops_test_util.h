#pragma once

#include "image/typed_image.h"

#include <initializer_list>
#include <vector>

namespace quarvel::test {

// A typed image of w x h pixels and c channels filled from a list in row order.
template <class T>
typed_image<T> makeImage(size_t w, size_t h, int c, std::initializer_list<T> values) {
    typed_image<T> image(w, h, c);
    size_t i = 0;
    for (T v : values) image.data[i++] = v;
    return image;
}

template <class T>
std::vector<T> samples(const typed_image<T>& image) {
    std::vector<T> out;
    for (size_t y = 0; y < image.height; ++y)
        out.insert(out.end(), image.row(y), image.row(y) + image.width * size_t(image.channels));
    return out;
}

}  // namespace quarvel::test
