#pragma once

#include "image/formats/codec_stream.h"

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace quarvel {

// The DNG tags of one file that raw development needs. Matrices are 3 x 3 in row order.
// Absent tags keep the defaults the DNG format documents where one exists (identity camera
// calibration, unit analog balance); values that are absent without a documented default are
// flagged so development can fall back instead of dividing by zero.
struct DngInfo {
    uint32_t version = 0;  // DNGVersion bytes, first in the most significant position; 0: no DNG
    float black_level = 0.0f;
    uint32_t white_level = 0;  // 0 when absent: development uses 2^bits - 1
    uint16_t illuminant2 = 0;
    float color_matrix1[9] = {};
    float color_matrix2[9] = {};
    float camera_calibration1[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float camera_calibration2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float forward_matrix1[9] = {};
    float forward_matrix2[9] = {};
    float analog_balance[3] = {1, 1, 1};
    float as_shot_neutral[3] = {0, 0, 0};
    uint32_t cfa_pattern = 0;
    int32_t active_top = 0;
    int32_t active_left = 0;
    int32_t active_bottom = 0;
    int32_t active_right = 0;
    int32_t crop_x = 0;
    int32_t crop_y = 0;
    int32_t crop_width = 0;
    int32_t crop_height = 0;
    uint32_t image_width = 0;
    uint32_t image_length = 0;
    uint16_t bits_per_sample = 0;
    uint16_t samples_per_pixel = 1;
    std::vector<uint16_t> linearization;
    std::vector<float> black_delta_h;
    std::vector<float> black_delta_v;
    uint32_t hue_divisions = 0;
    uint32_t saturation_divisions = 0;
    uint32_t value_divisions = 0;
    std::vector<float> hue_sat_map1;
    std::vector<float> hue_sat_map2;
};

// Reads DNGVersion and, for a DNG, the colour tags of the handle's current directory.
void readDngColorTags(TIFF* tiff, DngInfo& dng);
// Reads the raw-data tags (pattern, levels, areas, linearization) of the current directory and
// checks the areas against the image: false when the active area or the crop does not lie
// inside the sensor.
[[nodiscard]] bool readDngRawTags(TIFF* tiff, DngInfo& dng);

// Develops the raw data of the current directory into image_width x image_length 16-bit sRGB
// pixels (zero outside the active area). photometric is 32803 (colour filter array) or 34892
// (linear raw). False when the data cannot be read or developed; a stream exception kept during
// a libtiff read is thrown again.
[[nodiscard]] bool developDngRaw(TIFF* tiff,
                                 CodecStream& stream,
                                 const DngInfo& dng,
                                 uint16_t photometric,
                                 uint16_t compression,
                                 std::vector<uint16_t>& developed);

// The 65536-entry sRGB transfer table on 16-bit values, linear up to the threshold.
std::vector<uint16_t> srgbTransferTable(double linear_threshold);

}  // namespace quarvel
