#include "document/cir_calibration.h"

#include "core/parallel.h"
#include "image/data_type.h"
#include "image/typed_image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace quarvel {

namespace {

template <typename T>
void mixRows(any_image& image, const matrix3x3<double>& m) {
    const int64_t rows = static_cast<int64_t>(image.height);
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    parallelFor(rows, [&](int64_t y) {
        T* row = reinterpret_cast<T*>(image.row(static_cast<size_t>(y)));
        for (size_t x = 0; x < image.width; ++x) {
            T* p = row + x * static_cast<size_t>(image.channels);
            const double c[3] = {double(p[0]), double(p[1]), double(p[2])};
            for (int i = 0; i < 3; ++i) {
                double v = m(i, 0) * c[0] + m(i, 1) * c[1] + m(i, 2) * c[2];
                if (std::is_integral<T>::value) v = std::round(v);
                p[i] = static_cast<T>(std::min(hi, std::max(lo, v)));
            }
        }
    });
}

}  // namespace

typed_image<unsigned char> ColorTransform::render(const any_image& /*image*/) const {
    return typed_image<unsigned char>();
}

bool CirCalibration::apply(any_image& image) const {
    if (image.empty() || image.channels < 3 || image.type == kDataTypeFloat16) return false;
    switch (image.type) {
        case kDataTypeInt8:
            mixRows<signed char>(image, coefficients);
            break;
        case kDataTypeUInt8:
            mixRows<unsigned char>(image, coefficients);
            break;
        case kDataTypeInt16:
            mixRows<short>(image, coefficients);
            break;
        case kDataTypeUInt16:
            mixRows<unsigned short>(image, coefficients);
            break;
        case kDataTypeInt32:
            mixRows<int>(image, coefficients);
            break;
        case kDataTypeUInt32:
            mixRows<unsigned int>(image, coefficients);
            break;
        case kDataTypeFloat32:
            mixRows<float>(image, coefficients);
            break;
        case kDataTypeInt64:
            mixRows<long>(image, coefficients);
            break;
        case kDataTypeUInt64:
            mixRows<unsigned long>(image, coefficients);
            break;
        case kDataTypeFloat64:
            mixRows<double>(image, coefficients);
            break;
        default:
            throwUnsupportedDataType(image.type);
    }
    return true;
}

}  // namespace quarvel
