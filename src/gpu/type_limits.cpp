#include "gpu/type_limits.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"

#include <limits>

namespace quarvel {
namespace gpu {
namespace {

void requireContext() {
    const int backend = Context().type();
    if (backend != kBackendOpenCL && backend != kBackendCuda) {
        throw gpu_exception("No GPU active context!");
    }
}

}  // namespace

template <class T>
T type_min() {
    requireContext();
    return std::numeric_limits<T>::min();
}

template <class T>
T type_max() {
    requireContext();
    return std::numeric_limits<T>::max();
}

template <class T>
size_t type_size() {
    requireContext();
    return sizeof(T);
}

template double type_min<double>();
template float type_min<float>();
template unsigned int type_min<unsigned int>();
template unsigned short type_min<unsigned short>();
template unsigned char type_min<unsigned char>();
template int type_min<int>();
template short type_min<short>();
template signed char type_min<signed char>();
template double type_max<double>();
template float type_max<float>();
template unsigned int type_max<unsigned int>();
template unsigned short type_max<unsigned short>();
template unsigned char type_max<unsigned char>();
template int type_max<int>();
template short type_max<short>();
template signed char type_max<signed char>();
template size_t type_size<double>();
template size_t type_size<float>();
template size_t type_size<unsigned int>();
template size_t type_size<unsigned short>();
template size_t type_size<unsigned char>();
template size_t type_size<int>();
template size_t type_size<short>();
template size_t type_size<signed char>();

}  // namespace gpu
}  // namespace quarvel
