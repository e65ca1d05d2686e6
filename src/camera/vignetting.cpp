#include "camera/vignetting.h"

#include "core/levenberg_marquardt.h"
#include "image/channel_layout.h"
#include "image/image_conversion.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <type_traits>

namespace quarvel {

namespace {

double polynomial(const float* k, double x, double y) {
    return k[0] + k[1] * x + k[2] * y + k[3] * x * x + k[4] * y * y + k[5] * x * y +
           k[6] * x * x * x + k[7] * y * y * y + k[8] * x * x * y + k[9] * x * y * y;
}

const float* cTerms(const Vignetting::ChannelTransform& t) {
    return &t.c0;
}
const float* dTerms(const Vignetting::ChannelTransform& t) {
    return &t.d0;
}

static_assert(sizeof(Vignetting::ChannelTransform) == 20 * sizeof(float),
              "the coefficients are read as two arrays of ten floats");

template <class T>
T storeSample(double v) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(v);
    } else {
        if (std::isnan(v)) return T(0);
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
        // The largest value as a double may round up past the type (2^63, 2^64): compare with >=.
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        if (v <= lo) return std::numeric_limits<T>::lowest();
        if (v >= hi) return std::numeric_limits<T>::max();
        return static_cast<T>(v);  // truncates toward zero
    }
}

struct FitContext {
    const std::vector<vector3<double>>* samples;
};

int fitResiduals(LmProblem* problem, const double* p, double* model) {
    const auto* context = static_cast<const FitContext*>(problem->userData);
    float k[10];
    for (int i = 0; i < 10; ++i) k[i] = static_cast<float>(p[i]);
    std::size_t i = 0;
    for (const auto& s : *context->samples)
        model[i++] = polynomial(k, s[0], s[1]) - (-std::log(s[2]));
    return 0;
}

int fitJacobian(LmProblem* problem, const double*, double* jacobian) {
    const auto* context = static_cast<const FitContext*>(problem->userData);
    double* row = jacobian;
    for (const auto& s : *context->samples) {
        const double x = s[0], y = s[1];
        const double terms[10] = {
            1, x, y, x * x, y * y, x * y, x * x * x, y * y * y, x * x * y, x * y * y};
        for (int i = 0; i < 10; ++i) row[i] = terms[i];
        row += 10;
    }
    return 0;
}

int degree(const float* k) {
    auto nonzero = [](float v) { return v != 0.0f || std::isnan(v); };
    if (nonzero(k[6]) || nonzero(k[7]) || nonzero(k[8]) || nonzero(k[9])) return 3;
    if (nonzero(k[3]) || nonzero(k[4]) || nonzero(k[5])) return 2;
    if (nonzero(k[1]) || nonzero(k[2])) return 1;
    if (nonzero(k[0])) return 0;
    return -1;
}

void writePart(std::ostream& s, const float* k, char letter) {
    static const char* const kSuffix[10] = {
        "0", "x", "y", "xx", "yy", "xy", "xxx", "yyy", "xxy", "xyy"};
    static const int kLast[4] = {0, 2, 5, 9};
    const int d = degree(k);
    if (d < 0) return;
    for (int i = 0; i <= kLast[d]; ++i) s << " " << letter << kSuffix[i] << ": " << k[i];
}

}  // namespace

double Vignetting::ChannelTransform::evaluateC(double x, double y) const {
    return polynomial(cTerms(*this), x, y);
}

double Vignetting::ChannelTransform::evaluateD(double x, double y) const {
    return polynomial(dTerms(*this), x, y);
}

bool Vignetting::ChannelTransform::init(const std::vector<vector3<double>>& samples, bool verbose) {
    bool usable = !samples.empty();
    for (const auto& s : samples)
        usable =
            usable && std::isfinite(s[0]) && std::isfinite(s[1]) && std::isfinite(s[2]) && s[2] > 0;
    double p[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double cov[100];
    FitContext context{&samples};
    int status = 1;
    if (usable) {
        LmProblem problem;
        problem.parameterCount = 10;
        problem.residualCount = samples.size();
        problem.jacobianByResidual = 1;
        problem.parameters = p;
        problem.residualFunction = fitResiduals;
        problem.jacobianFunction = fitJacobian;
        problem.userData = &context;
        problem.verbosity = verbose ? 1 : 0;
        problem.maxIterations = 5;
        status = solveLevenbergMarquardt(problem);
        if (status == 0) status = problem.covariance(cov);
        for (double v : p)
            if (!std::isfinite(v)) status = 1;
    }
    if (status != 0) {
        std::cerr << "Calibration initialization failed" << std::endl;
        return false;
    }
    for (int i = 0; i < 10; ++i)
        if (0.001 * std::sqrt(std::max(0.0, cov[i * 10 + i])) > std::abs(p[i])) p[i] = 0;
    float* c = &c0;
    for (int i = 0; i < 10; ++i) c[i] = static_cast<float>(p[i]);
    if (verbose) {
        double sum = 0, worst = 0;
        for (const auto& s : samples) {
            const double e = std::exp(-evaluateC(s[0], s[1])) - s[2];
            sum += e * e;
            worst = std::max(worst, e * e);
        }
        std::cout << "Vignetting initialized, mean error = " << std::sqrt(sum / samples.size())
                  << ", max error = " << std::sqrt(worst) << std::endl;
    }
    return true;
}

Vignetting::Vignetting(const Vignetting& other, std::size_t first, std::size_t count)
    : floatOutput(other.floatOutput) {
    if (first <= other.channels.size() && count <= other.channels.size() - first)
        channels.assign(other.channels.begin() + static_cast<std::ptrdiff_t>(first),
                        other.channels.begin() + static_cast<std::ptrdiff_t>(first + count));
}

template <class T>
void Vignetting::apply(typed_image<T>& image, bool parallel, double offset_scale) const {
    const std::size_t n = channels.size();
    if (n == 0 || image.data == nullptr) return;
    const int ch = image.channels;
    const bool per_channel = n == static_cast<std::size_t>(ch);
    const std::int64_t rows = static_cast<std::int64_t>(image.height);
    const std::size_t w = image.width;
    const double half_w = 0.5 * static_cast<double>(image.width);
    const double half_h = 0.5 * static_cast<double>(image.height);
#pragma omp parallel for schedule(static) if (parallel)
    for (std::int64_t i = 0; i < rows; ++i) {
        T* row = image.row(static_cast<std::size_t>(i));
        const double y = (static_cast<double>(i) + 0.5 - half_h) / half_h;
        for (std::size_t j = 0; j < w; ++j) {
            const double x = (static_cast<double>(j) + 0.5 - half_w) / half_w;
            T* px = row + j * static_cast<std::size_t>(ch);
            if (per_channel) {
                for (int k = 0; k < ch; ++k) {
                    const ChannelTransform& t = channels[k];
                    const double g = std::exp(-t.evaluateC(x, y));
                    const double o = t.evaluateD(x, y) * offset_scale;
                    px[k] = storeSample<T>((static_cast<double>(px[k]) - o) * g);
                }
            } else {
                const ChannelTransform& t = channels[0];
                const double g = std::exp(-t.evaluateC(x, y));
                const double o = t.evaluateD(x, y) * offset_scale;
                for (int k = 0; k < ch; ++k)
                    px[k] = storeSample<T>((static_cast<double>(px[k]) - o) * g);
            }
        }
    }
}

template void Vignetting::apply(typed_image<signed char>&, bool, double) const;
template void Vignetting::apply(typed_image<unsigned char>&, bool, double) const;
template void Vignetting::apply(typed_image<short>&, bool, double) const;
template void Vignetting::apply(typed_image<unsigned short>&, bool, double) const;
template void Vignetting::apply(typed_image<int>&, bool, double) const;
template void Vignetting::apply(typed_image<unsigned int>&, bool, double) const;
template void Vignetting::apply(typed_image<long>&, bool, double) const;
template void Vignetting::apply(typed_image<unsigned long>&, bool, double) const;
template void Vignetting::apply(typed_image<float>&, bool, double) const;
template void Vignetting::apply(typed_image<double>&, bool, double) const;

namespace {

template <class T>
void applyTyped(const Vignetting& v, any_image& image, bool parallel, double offset_scale) {
    typed_image<T> view = typed_image<T>::fromAnyImage(image);
    v.apply(view, parallel, offset_scale);
}

// Largest value of an integer sample type, as the float conversion scales it.
double integerScale(int type) {
    switch (type) {
        case kDataTypeInt8:
            return 127.0;
        case kDataTypeUInt8:
            return 255.0;
        case kDataTypeInt16:
            return 32767.0;
        case kDataTypeUInt16:
            return 65535.0;
        case kDataTypeInt32:
            return 2147483647.0;
        case kDataTypeUInt32:
            return 4294967295.0;
        case kDataTypeInt64:
            return 9223372036854775808.0;
        case kDataTypeUInt64:
            return 18446744073709551616.0;
        default:
            return 1.0;
    }
}

}  // namespace

void Vignetting::apply(any_image& image, bool parallel) const {
    if (image.data == nullptr) return;
    const int type = image.type;
    if (floatOutput) {
        if (type == kDataTypeFloat16) return;
        if (type > kDataTypeFloat64 || type < 0) throw std::runtime_error("Incorrect data type");
        if (type == kDataTypeUndefined) return;
        if (type != kDataTypeFloat32 && type != kDataTypeFloat64) {
            const double m = integerScale(type);
            image = convertImageScaled(image, image.channelLayout(), kDataTypeFloat32, false);
            applyTyped<float>(*this, image, parallel, 1.0 / m);
            return;
        }
    }
    switch (type) {
        case kDataTypeInt8:
            return applyTyped<signed char>(*this, image, parallel, 1.0);
        case kDataTypeUInt8:
            return applyTyped<unsigned char>(*this, image, parallel, 1.0);
        case kDataTypeInt16:
            return applyTyped<short>(*this, image, parallel, 1.0);
        case kDataTypeUInt16:
            return applyTyped<unsigned short>(*this, image, parallel, 1.0);
        case kDataTypeInt32:
            return applyTyped<int>(*this, image, parallel, 1.0);
        case kDataTypeUInt32:
            return applyTyped<unsigned int>(*this, image, parallel, 1.0);
        case kDataTypeFloat32:
            return applyTyped<float>(*this, image, parallel, 1.0);
        case kDataTypeInt64:
            return applyTyped<long>(*this, image, parallel, 1.0);
        case kDataTypeUInt64:
            return applyTyped<unsigned long>(*this, image, parallel, 1.0);
        case kDataTypeFloat64:
            return applyTyped<double>(*this, image, parallel, 1.0);
        default:
            return;  // float16 and undefined types are not corrected
    }
}

std::ostream& operator<<(std::ostream& stream, const Vignetting::ChannelTransform& transform) {
    writePart(stream, cTerms(transform), 'c');
    writePart(stream, dTerms(transform), 'd');
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const Vignetting& vignetting) {
    stream << "[";
    for (const auto& t : vignetting.channels) stream << "\n  " << t;
    stream << "\n]";
    return stream;
}

}  // namespace quarvel
