#include "stereo/hierarchy_levels.h"

#include "image/data_type.h"

namespace quarvel {

int half_down(int a) {
    return a >= 0 ? a / 2 : -((1 - a) / 2);
}

int half_up(int a) {
    return (a + 1) / 2;
}

vector2<int> half_size(const vector2<int>& size) {
    return vector2<int>(half_up(size.x()), half_up(size.y()));
}

int hierarchy_levels(int width, int height, int dmin, int dnum) {
    int count = 1;
    long long w = width;
    long long h = height;
    long long mn = dmin;
    long long num = dnum;
    do {
        ++count;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        const long long half_min = mn >= 0 ? mn / 2 : -((1 - mn) / 2);
        num = (mn + num) / 2 - half_min + 1;
        mn = half_min;
    } while (!(w <= 512 && h <= 512 && num <= 64));
    return count;
}

int hierarchy_levels(int width, int height, int dnum) {
    int count = 1;
    long long w = width;
    long long h = height;
    long long num = dnum;
    do {
        ++count;
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        num = (num + 1) / 2 + 1;
    } while (!(w <= 512 && h <= 512 && num <= 64));
    return count;
}

std::uint64_t pyramid_bytes(int width, int height, int levels, int channels, int type1, int type2) {
    std::uint64_t total = 0;
    std::uint64_t w = static_cast<std::uint64_t>(width > 0 ? width : 0);
    std::uint64_t h = static_cast<std::uint64_t>(height > 0 ? height : 0);
    const std::uint64_t sample = dataTypeSize(type1) + dataTypeSize(type2);
    for (int l = 0; l < levels; ++l) {
        total += sample * w * h * static_cast<std::uint64_t>(channels > 0 ? channels : 0);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return total;
}

}  // namespace quarvel
