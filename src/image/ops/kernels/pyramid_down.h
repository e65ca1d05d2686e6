#pragma once

#include <cstdint>

namespace quarvel {

// Border rules of borderIndex.
enum : unsigned {
    kBorderReplicate = 0,
    kBorderConstant = 1,
    kBorderMirror = 2,
    kBorderMirror101 = 3,
    kBorderWrap = 5,
};

// Maps index p of a line of n samples into the line by a border rule; an index inside is returned
// unchanged, the constant rule gives -1 and an unknown rule 0.
int borderIndex(int p, int n, unsigned rule);

// Halves an 8-bit interleaved image with the binomial kernel (1 4 6 4 1) / 16 in both directions:
// destination (x, y) is the rounded weighted mean of the 5 x 5 source block centred on (2x, 2y),
// the border mirrored without repeating the edge sample. Steps count bytes. The destination is
// normally ((w + 1) / 2) x ((h + 1) / 2). Throws std::bad_alloc when its work rows cannot be had.
void pyramidDown8u(const uint8_t* src,
                   int src_step,
                   int src_width,
                   int src_height,
                   uint8_t* dst,
                   int dst_step,
                   int dst_width,
                   int dst_height,
                   int channels,
                   bool allow_vector);

}  // namespace quarvel
