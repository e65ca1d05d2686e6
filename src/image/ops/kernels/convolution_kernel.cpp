#include "image/ops/kernels/convolution_kernel.h"

#include <cmath>
#include <stdexcept>

namespace quarvel {

namespace {

void checkSigma(float sigma) {
    if (!(sigma > 0.0f) || !std::isfinite(sigma))
        throw std::runtime_error("Invalid Gaussian sigma");
}

}  // namespace

basic_kernel::basic_kernel(int size) : size_(size) {
    if (size < 1 || size % 2 == 0) throw std::runtime_error("Invalid kernel size");
    if (size > kInlineTaps) heap_ = new float[static_cast<size_t>(size)];
}

basic_kernel::~basic_kernel() {
    delete[] heap_;
}

int gaussian_kernel::tapCount(int size, float sigma) {
    checkSigma(sigma);
    if (size != 0) return size;
    const double n = static_cast<double>(sigma) * 8.0 + 1.5;
    if (n > 1e6) throw std::runtime_error("Invalid Gaussian sigma");
    return static_cast<int>(n) | 1;
}

gaussian_kernel::gaussian_kernel(int size, float sigma) : basic_kernel(tapCount(size, sigma)) {
    const int r = this->size() / 2;
    float* t = taps();
    const double s2 = static_cast<double>(sigma) * sigma;
    double sides = 0.0;
    for (int i = 0; i <= r; ++i) {
        const float w = static_cast<float>(std::exp(-0.5 / s2 * static_cast<double>(i) * i));
        t[r + i] = w;
        if (i > 0) sides += static_cast<double>(w);
    }
    const double scale = 1.0 / (static_cast<double>(t[r]) + 2.0 * sides);
    for (int i = 0; i <= r; ++i) {
        const float w = static_cast<float>(t[r + i] * scale);
        t[r + i] = w;
        t[r - i] = w;
    }
}

deriv_kernel::deriv_kernel(int size, float sigma) : basic_kernel(size) {
    checkSigma(sigma);
    const int r = this->size() / 2;
    float* t = taps();
    const double s = sigma;
    const double norm = 2.5066282746310002 * (s * s * s);
    t[r] = 0.0f;
    for (int i = 1; i <= r; ++i) {
        const double v = i * std::exp(-static_cast<double>(i) * i / (2.0 * s * s)) / norm;
        t[r + i] = static_cast<float>(v);
        t[r - i] = -static_cast<float>(v);
    }
}

}  // namespace quarvel
