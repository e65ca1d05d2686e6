#pragma once

#include "image/typed_image.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace quarvel {
namespace test {

// A packed image of the given samples, row after row.
template <class T>
typed_image<T> makeImage(size_t w, size_t h, int c, const std::vector<T>& samples) {
    typed_image<T> image(w, h, c);
    EXPECT_EQ(samples.size(), w * h * static_cast<size_t>(c));
    for (size_t y = 0; y < h; ++y)
        for (size_t i = 0; i < w * static_cast<size_t>(c); ++i)
            image.row(y)[i] = samples[y * w * static_cast<size_t>(c) + i];
    return image;
}

// The same samples in a wider buffer, so that rows carry padding (filled with pad).
template <class T>
typed_image<T> paddedCopy(const typed_image<T>& image, size_t extra_pixels, T pad) {
    typed_image<T> wide(image.width + extra_pixels, image.height, image.channels);
    wide.fill(pad);
    typed_image<T> view = wide.view(0, 0, image.width, image.height);
    for (size_t y = 0; y < image.height; ++y)
        for (size_t i = 0; i < image.width * static_cast<size_t>(image.channels); ++i)
            view.row(y)[i] = image.row(y)[i];
    view.roles = image.roles;
    return view;
}

// Every sample of the image, row after row, padding skipped.
template <class T>
std::vector<T> samplesOf(const typed_image<T>& image) {
    std::vector<T> out;
    for (size_t y = 0; y < image.height; ++y)
        for (size_t i = 0; i < image.width * static_cast<size_t>(image.channels); ++i)
            out.push_back(image.row(y)[i]);
    return out;
}

template <class T>
std::vector<T> samplesOf(const any_image& image) {
    return samplesOf(typed_image<T>::fromAnyImage(image));
}

template <class E, class F>
void expectThrowMessage(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// An image with pixels whose data type code is not one of the eleven.
inline any_image imageOfType(int type) {
    any_image image;
    image.allocate(2, 2, 1, kDataTypeUInt8);
    image.type = type;
    return image;
}

}  // namespace test
}  // namespace quarvel
