#pragma once

#include <cstdint>

namespace quarvel {

// Kernels that compute one output row of a vertical filter from already filtered input
// rows: the second pass of separable convolutions and of 8-bit pyramid downsampling. The
// caller keeps a ring of input rows and passes their pointers top to bottom; widths count
// samples (image width times channels). Input rows are ideally 16-byte aligned; any
// alignment is read correctly. Re-entrant, no state.

// out[x] = (r0 + 4 r1 + 6 r2 + 4 r3 + r4 + 128) >> 8 with the inputs narrowed to int16 with
// saturation and the sum formed in wrapping 16-bit arithmetic. Handles groups of 16, then
// of 4, and returns how many samples it wrote (a multiple of 4); the caller finishes the
// rest with scalar code.
int32_t combineRowsBinomial5(const int32_t* const* rows, uint8_t* out, int32_t width);

// out[x] = sum over j < n of taps[j] * rows[j][x], accumulated in tap order.
void combineRowsWeighted(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n);

// With h = (n - 1) / 2: out[x] = taps[h] * rows[h][x] + sum over i = 1..h of
// taps[h + i] * (rows[h + i][x] + rows[h - i][x]) for smoothing filters; the antisymmetric
// form subtracts rows[h - i] instead (derivative filters). An even n uses the lower centre
// and leaves the last tap out. n <= 0 writes zeros.
void combineRowsSymmetric(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n);
void combineRowsAntisymmetric(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n);

}  // namespace quarvel
