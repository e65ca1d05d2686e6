#include "stereo/stereo_dump.h"

#include "image/channel_layout.h"
#include "image/formats/image_format.h"
#include "stereo/false_colour.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <type_traits>

namespace quarvel {
namespace {

bool writeDumpFile(const std::string& path, const any_image& image, int format) {
    const std::string temporary = path + ".tmp";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        written = writeImage(out, format, image, MetadataMap());
        out.close();
        written = written && !out.fail();
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
    std::remove(temporary.c_str());
    return false;
}

// Integer value images form the numerator and denominator in integer arithmetic (int, or
// unsigned for unsigned int) before the float division, so that the ramp position matches the
// stored values exactly.
template <class T>
struct RampArithmetic {
    using type = int;
};
template <>
struct RampArithmetic<std::uint32_t> {
    using type = unsigned;
};
template <>
struct RampArithmetic<float> {
    using type = float;
};

template <class T>
T startingMaximum() {
    if constexpr (std::is_same<T, float>::value || std::is_same<T, std::int32_t>::value ||
                  std::is_same<T, std::int16_t>::value) {
        return static_cast<T>(-std::numeric_limits<T>::max());
    } else {
        return 0;
    }
}

template <class T>
bool dumpColoredImpl(const typed_image<T>& image, const std::string& path, T invalid) {
    T lowest = std::numeric_limits<T>::max();
    T highest = startingMaximum<T>();
    for (std::size_t y = 0; y < image.height; ++y) {
        const T* row = image.row(y);
        for (std::size_t x = 0; x < image.width; ++x) {
            const T v = row[x];
            if (v == invalid) continue;
            if (v < lowest) lowest = v;
            if (v > highest) highest = v;
        }
    }
    typed_image<std::uint8_t> out(image.width, image.height, ChannelLayout(ChannelLayout::RGB));
    using A = typename RampArithmetic<T>::type;
    const float range = static_cast<float>(static_cast<A>(highest) - static_cast<A>(lowest));
    for (std::size_t y = 0; y < image.height; ++y) {
        const T* row = image.row(y);
        std::uint8_t* o = out.row(y);
        for (std::size_t x = 0; x < image.width; ++x, o += 3) {
            if (row[x] == invalid) {
                o[0] = o[1] = o[2] = 0;
                continue;
            }
            const float t =
                static_cast<float>(static_cast<A>(row[x]) - static_cast<A>(lowest)) / range;
            const auto rgb = falseColour(t);
            o[0] = rgb[0];
            o[1] = rgb[1];
            o[2] = rgb[2];
        }
    }
    return writeDumpFile(path, any_image::fromTypedImage(out), ImageFormatPNG);
}

}  // namespace

bool dumpImage(const any_image& image, const std::string& path) {
    any_image view = image;
    if (view.channels == 3) view.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    return writeDumpFile(path, view, ImageFormatPNG);
}

bool dumpColored(const typed_image<float>& image, const std::string& path, float invalid) {
    return dumpColoredImpl(image, path, invalid);
}
bool dumpColored(const typed_image<std::int32_t>& image,
                 const std::string& path,
                 std::int32_t invalid) {
    return dumpColoredImpl(image, path, invalid);
}
bool dumpColored(const typed_image<std::uint16_t>& image,
                 const std::string& path,
                 std::uint16_t invalid) {
    return dumpColoredImpl(image, path, invalid);
}
bool dumpColored(const typed_image<std::uint32_t>& image,
                 const std::string& path,
                 std::uint32_t invalid) {
    return dumpColoredImpl(image, path, invalid);
}
bool dumpColored(const typed_image<std::int16_t>& image,
                 const std::string& path,
                 std::int16_t invalid) {
    return dumpColoredImpl(image, path, invalid);
}
bool dumpColored(const typed_image<float>& image, const std::string& path) {
    return dumpColoredImpl(image, path, std::numeric_limits<float>::max());
}
bool dumpColored(const typed_image<std::int32_t>& image, const std::string& path) {
    return dumpColoredImpl(image, path, std::numeric_limits<std::int32_t>::max());
}
bool dumpColored(const typed_image<std::uint16_t>& image, const std::string& path) {
    return dumpColoredImpl(image, path, std::numeric_limits<std::uint16_t>::max());
}
bool dumpColored(const typed_image<std::uint32_t>& image, const std::string& path) {
    return dumpColoredImpl(image, path, std::numeric_limits<std::uint32_t>::max());
}
bool dumpColored(const typed_image<std::int16_t>& image, const std::string& path) {
    return dumpColoredImpl(image, path, std::numeric_limits<std::int16_t>::max());
}

bool dumpGray(const typed_image<float>& image, const std::string& path) {
    typed_image<std::uint8_t> out(image.width, image.height, image.empty() ? 0 : 1);
    if (image.empty() || image.width == 0 || image.height == 0)
        return writeDumpFile(path, any_image(), ImageFormatPNG);
    float lowest = image.row(0)[0];
    float highest = lowest;
    for (std::size_t y = 0; y < image.height; ++y) {
        const float* row = image.row(y);
        for (std::size_t x = 0; x < image.width; ++x) {
            if (row[x] < lowest) lowest = row[x];
            if (row[x] > highest) highest = row[x];
        }
    }
    const float range = highest == lowest ? 1.0f : highest - lowest;
    for (std::size_t y = 0; y < image.height; ++y) {
        const float* row = image.row(y);
        std::uint8_t* o = out.row(y);
        for (std::size_t x = 0; x < image.width; ++x) {
            const float scaled = (row[x] - lowest) / range * 255.0f;
            // Low 8 bits of the truncated value; NaN and out-of-range values give 0.
            const double v = std::trunc(static_cast<double>(scaled));
            o[x] = std::isfinite(v) && std::fabs(v) < 2147483648.0
                       ? static_cast<std::uint8_t>(static_cast<std::int64_t>(v) & 0xFF)
                       : 0;
        }
    }
    return dumpImage(any_image::fromTypedImage(out), path);
}

bool dumpFloatTiff(const typed_image<float>& image, const std::string& path) {
    typed_image<float> copy(image.width, image.height, image.channels);
    std::uint32_t nanBits = 0x7FC00000u;
    float nan = 0.0f;
    std::memcpy(&nan, &nanBits, sizeof(nan));
    for (std::size_t y = 0; y < image.height; ++y) {
        const float* row = image.row(y);
        float* out = copy.row(y);
        const std::size_t samples = image.width * static_cast<std::size_t>(image.channels);
        std::memcpy(out, row, samples * sizeof(float));
        for (std::size_t x = 0; x < image.width; ++x) {
            out[x] = out[x] == std::numeric_limits<float>::max() ? nan : -out[x];
        }
    }
    copy.roles = image.roles;
    return writeDumpFile(path, any_image::fromTypedImage(copy), ImageFormatTIFF);
}

}  // namespace quarvel
