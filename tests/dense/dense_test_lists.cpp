#include "dense_test_lists.h"

#include "image/data_type.h"

#include <cmath>

namespace quarvel {
namespace test {
namespace {

// A small linear congruential generator: the same numbers on every platform.
class Numbers {
public:
    explicit Numbers(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
    double uniform() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state_ >> 11) / 9007199254740992.0;
    }

private:
    uint64_t state_;
};

}  // namespace

DensePointsList makePointList(uint64_t n,
                              const vector3<double>& lo,
                              double size,
                              const vector3<double>& list_origin,
                              uint32_t seed) {
    Numbers numbers(seed);
    DensePointsList list;
    list.origin = list_origin;
    list.hasNormals = true;
    list.colors.resize(0, ChannelLayout(ChannelLayout::RGB), kDataTypeUInt8);
    list.vertices.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        DensePointsList::VertexType v;
        v.x = static_cast<float>(lo[0] + numbers.uniform() * size - list_origin[0]);
        v.y = static_cast<float>(lo[1] + numbers.uniform() * size - list_origin[1]);
        v.z = static_cast<float>(lo[2] + numbers.uniform() * size - list_origin[2]);
        double nx = numbers.uniform() - 0.5, ny = numbers.uniform() - 0.5,
               nz = numbers.uniform() - 0.5;
        const double length = std::sqrt(nx * nx + ny * ny + nz * nz) + 1e-9;
        v.nx = static_cast<float>(nx / length);
        v.ny = static_cast<float>(ny / length);
        v.nz = static_cast<float>(nz / length);
        v.cls = static_cast<uint8_t>(i % 64);
        const unsigned char rgb[3] = {static_cast<unsigned char>(i & 255),
                                      static_cast<unsigned char>((i >> 8) & 255),
                                      static_cast<unsigned char>((i >> 16) & 255)};
        list.pushBack(v, rgb);
    }
    return list;
}

uint64_t colorTag(const ColorArray& colors, uint64_t i) {
    const unsigned char* rgb = reinterpret_cast<const unsigned char*>(colors.at(i));
    return rgb[0] + 256u * rgb[1] + 65536u * rgb[2];
}

DensePoints makeGrid(int levels, const vector3<double>& origin, double size) {
    DensePoints block;
    block.index.levels = levels;
    block.index.origin = {origin[0], origin[1], origin[2]};
    block.index.size = {size, size, size};
    return block;
}

}  // namespace test
}  // namespace quarvel
