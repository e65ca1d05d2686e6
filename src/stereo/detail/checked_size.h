#pragma once

#include <cstddef>
#include <initializer_list>
#include <limits>
#include <new>

namespace quarvel {
namespace detail {

// The product of the factors; std::bad_alloc when it would not fit a size_t, so a size taken
// from an image or a parameter can never wrap around into a small allocation.
inline std::size_t checkedProduct(std::initializer_list<std::size_t> factors) {
    std::size_t product = 1;
    for (std::size_t f : factors) {
        if (f != 0 && product > std::numeric_limits<std::size_t>::max() / f) {
            throw std::bad_alloc();
        }
        product *= f;
    }
    return product;
}

}  // namespace detail
}  // namespace quarvel
