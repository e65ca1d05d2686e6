#pragma once

#include "image/typed_image.h"

#include <cstdint>
#include <string>

namespace quarvel {

// Writers of the stereo debug dumps. Each writes its file beside the target under a temporary
// name and moves it into place when complete; they answer whether the file was written and never
// change the image they are given.

// PNG of the image as it is; three channels are written in memory order as red, green, blue.
bool dumpImage(const any_image& image, const std::string& path);

// 8-bit RGB PNG of a one-channel value image: the valid values are spread over the false-colour
// ramp from their smallest (blue) to their largest (red); pixels equal to `invalid` are black.
// The overloads without a marker use the largest value of the sample type.
bool dumpColored(const typed_image<float>& image, const std::string& path, float invalid);
bool dumpColored(const typed_image<std::int32_t>& image,
                 const std::string& path,
                 std::int32_t invalid);
bool dumpColored(const typed_image<std::uint16_t>& image,
                 const std::string& path,
                 std::uint16_t invalid);
bool dumpColored(const typed_image<std::uint32_t>& image,
                 const std::string& path,
                 std::uint32_t invalid);
bool dumpColored(const typed_image<std::int16_t>& image,
                 const std::string& path,
                 std::int16_t invalid);
bool dumpColored(const typed_image<float>& image, const std::string& path);
bool dumpColored(const typed_image<std::int32_t>& image, const std::string& path);
bool dumpColored(const typed_image<std::uint16_t>& image, const std::string& path);
bool dumpColored(const typed_image<std::uint32_t>& image, const std::string& path);
bool dumpColored(const typed_image<std::int16_t>& image, const std::string& path);

// 8-bit grey PNG of a one-channel float image stretched from its smallest to its largest value.
bool dumpGray(const typed_image<float>& image, const std::string& path);

// 32-bit float TIFF of a disparity map: invalid pixels become NaN and every other value is
// negated.
bool dumpFloatTiff(const typed_image<float>& image, const std::string& path);

}  // namespace quarvel
