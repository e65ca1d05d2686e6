#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// The colour code (0, 1 = green, 2) of each site of the 2 x 2 cell, one byte each from the most
// significant: (even row, even column), (even row, odd column), (odd row, even column), (odd
// row, odd column). 0x00010102 is red-green-green-blue, the usual raw-photo layout.
using BayerCfaCode = uint32_t;

// True when the code describes a Bayer cell: green on one diagonal, 0 and 2 on the other.
bool isValidBayerCfaCode(BayerCfaCode code);

// Demosaics a 16-bit mosaic into 16-bit three-channel pixels (channel = colour code) by
// homogeneity-directed interpolation: each pixel takes its horizontal or vertical candidate,
// whichever has the more homogeneous neighbourhood. Strides are in samples. Rows are split over
// the OpenMP threads when parallel is set; the output does not depend on the thread count.
// Throws std::runtime_error "Invalid Bayer pattern code" for a code that is not a Bayer cell.
bool demosaicBayer(const uint16_t* mosaic,
                   size_t mosaic_stride,
                   uint16_t* output,
                   size_t output_stride,
                   int width,
                   int height,
                   BayerCfaCode code,
                   bool parallel);

// One output row (width three-sample pixels) of an 8-bit or 16-bit mosaic by neighbour
// averaging that drops one outlier out of four. pattern (1 to 7, else the default) says where
// the two colours sit in the cell; see the implementation for the table.
bool demosaicBayerRowSimple(const uint8_t* mosaic,
                            size_t mosaic_stride,
                            int width,
                            int height,
                            int pattern,
                            uint8_t* output_row,
                            int y);
bool demosaicBayerRowSimple(const uint16_t* mosaic,
                            size_t mosaic_stride,
                            int width,
                            int height,
                            int pattern,
                            uint16_t* output_row,
                            int y);

}  // namespace quarvel
