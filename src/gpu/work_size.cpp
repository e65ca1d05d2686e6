#include "gpu/work_size.h"

namespace quarvel {
namespace gpu {

WorkSize::WorkSize(std::uint32_t bx, std::uint32_t nx) : dims(1) {
    setDimension(0, bx, nx);
}

WorkSize::WorkSize(std::uint32_t bx, std::uint32_t by, std::uint32_t nx, std::uint32_t ny)
    : dims(2) {
    setDimension(0, bx, nx);
    setDimension(1, by, ny);
}

WorkSize::WorkSize(std::uint32_t bx,
                   std::uint32_t by,
                   std::uint32_t bz,
                   std::uint32_t nx,
                   std::uint32_t ny,
                   std::uint32_t nz)
    : dims(3) {
    setDimension(0, bx, nx);
    setDimension(1, by, ny);
    setDimension(2, bz, nz);
}

void WorkSize::setDimension(int i, std::uint32_t b, std::uint32_t n) {
    const std::uint32_t blocks = divup(n, b);
    local[i] = b;
    global[i] = static_cast<size_t>(b) * blocks;
    std::uint32_t* block_field[3] = {&block.x, &block.y, &block.z};
    std::uint32_t* grid_field[3] = {&grid.x, &grid.y, &grid.z};
    *block_field[i] = b;
    *grid_field[i] = blocks;
}

}  // namespace gpu
}  // namespace quarvel
