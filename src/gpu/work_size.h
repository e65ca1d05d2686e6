#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {
namespace gpu {

// Blocks of size b that cover a items: (a + b - 1) / b in 32-bit unsigned arithmetic, 0 for
// a = 0. b must be positive.
inline std::uint32_t divup(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

// Three unsigned extents of a CUDA launch; the CUDA modules turn it into the runtime's own type.
struct dim3 {
    std::uint32_t x = 1;
    std::uint32_t y = 1;
    std::uint32_t z = 1;
};

// The launch geometry of one kernel for both backends: the OpenCL launch reads local and global,
// CUDA host code reads block and grid. global[i] = local[i] * grid[i]; the problem size is
// rounded up to whole blocks, so kernels receive the exact sizes as arguments and skip the work
// items beyond them. Dimensions not given are 1. Block and problem sizes must be at least 1 and
// n + b - 1 must fit in 32 bits.
struct WorkSize {
    size_t local[3] = {1, 1, 1};
    size_t global[3] = {1, 1, 1};
    int dims = 0;
    dim3 block;
    dim3 grid;

    WorkSize(std::uint32_t bx, std::uint32_t nx);
    WorkSize(std::uint32_t bx, std::uint32_t by, std::uint32_t nx, std::uint32_t ny);
    WorkSize(std::uint32_t bx,
             std::uint32_t by,
             std::uint32_t bz,
             std::uint32_t nx,
             std::uint32_t ny,
             std::uint32_t nz);

    const dim3& cuBlockSize() const { return block; }
    const dim3& cuGridSize() const { return grid; }

private:
    void setDimension(int i, std::uint32_t b, std::uint32_t n);
};

}  // namespace gpu
}  // namespace quarvel
