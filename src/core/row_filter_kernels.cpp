#include "core/row_filter_kernels.h"

#include <emmintrin.h>

namespace quarvel {

namespace {

// Eight int32 samples at p narrowed to int16 with signed saturation.
inline __m128i load8(const int32_t* p) {
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)));
}

// Four int32 samples at p narrowed into the low four int16 lanes.
inline __m128i load4(const int32_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_packs_epi32(v, v);
}

inline __m128i binomial(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e) {
    // a + 4 (b + d) + 6 c + 128, all wrapping in 16 bits, then a logical shift by 8.
    const __m128i bd = _mm_slli_epi16(_mm_add_epi16(b, d), 2);
    const __m128i c6 = _mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(c, 1));
    __m128i sum = _mm_add_epi16(_mm_add_epi16(a, e), _mm_add_epi16(bd, c6));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(128));
    return _mm_srli_epi16(sum, 8);
}

enum class Symmetry { Symmetric, Antisymmetric };

template <Symmetry kind>
inline __m128 pairTerm(__m128 upper, __m128 lower) {
    return kind == Symmetry::Symmetric ? _mm_add_ps(upper, lower) : _mm_sub_ps(upper, lower);
}

template <Symmetry kind>
inline float pairTerm(float upper, float lower) {
    return kind == Symmetry::Symmetric ? upper + lower : upper - lower;
}

template <Symmetry kind>
void combineCentred(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n) {
    if (width <= 0) return;
    if (n <= 0) {
        for (int32_t x = 0; x < width; ++x) out[x] = 0.0f;
        return;
    }
    const int32_t h = (n - 1) / 2;
    const float* centre = rows[h];
    int32_t x = 0;
    for (; x < width - 15; x += 16) {
        const __m128 tc = _mm_set1_ps(taps[h]);
        __m128 s0 = _mm_mul_ps(tc, _mm_loadu_ps(centre + x));
        __m128 s1 = _mm_mul_ps(tc, _mm_loadu_ps(centre + x + 4));
        __m128 s2 = _mm_mul_ps(tc, _mm_loadu_ps(centre + x + 8));
        __m128 s3 = _mm_mul_ps(tc, _mm_loadu_ps(centre + x + 12));
        for (int32_t i = 1; i <= h; ++i) {
            const __m128 t = _mm_set1_ps(taps[h + i]);
            const float* up = rows[h + i] + x;
            const float* dn = rows[h - i] + x;
            s0 = _mm_add_ps(s0, _mm_mul_ps(t, pairTerm<kind>(_mm_loadu_ps(up), _mm_loadu_ps(dn))));
            s1 = _mm_add_ps(
                s1, _mm_mul_ps(t, pairTerm<kind>(_mm_loadu_ps(up + 4), _mm_loadu_ps(dn + 4))));
            s2 = _mm_add_ps(
                s2, _mm_mul_ps(t, pairTerm<kind>(_mm_loadu_ps(up + 8), _mm_loadu_ps(dn + 8))));
            s3 = _mm_add_ps(
                s3, _mm_mul_ps(t, pairTerm<kind>(_mm_loadu_ps(up + 12), _mm_loadu_ps(dn + 12))));
        }
        _mm_storeu_ps(out + x, s0);
        _mm_storeu_ps(out + x + 4, s1);
        _mm_storeu_ps(out + x + 8, s2);
        _mm_storeu_ps(out + x + 12, s3);
    }
    for (; x < width - 3; x += 4) {
        __m128 s = _mm_mul_ps(_mm_set1_ps(taps[h]), _mm_loadu_ps(centre + x));
        for (int32_t i = 1; i <= h; ++i) {
            const __m128 pair =
                pairTerm<kind>(_mm_loadu_ps(rows[h + i] + x), _mm_loadu_ps(rows[h - i] + x));
            s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(taps[h + i]), pair));
        }
        _mm_storeu_ps(out + x, s);
    }
    for (; x < width; ++x) {
        float s = taps[h] * centre[x];
        for (int32_t i = 1; i <= h; ++i) {
            s += taps[h + i] * pairTerm<kind>(rows[h + i][x], rows[h - i][x]);
        }
        out[x] = s;
    }
}

}  // namespace

int32_t combineRowsBinomial5(const int32_t* const* rows, uint8_t* out, int32_t width) {
    const int32_t *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3], *r4 = rows[4];
    int32_t x = 0;
    for (; x < width - 15; x += 16) {
        const __m128i lo =
            binomial(load8(r0 + x), load8(r1 + x), load8(r2 + x), load8(r3 + x), load8(r4 + x));
        const __m128i hi = binomial(load8(r0 + x + 8),
                                    load8(r1 + x + 8),
                                    load8(r2 + x + 8),
                                    load8(r3 + x + 8),
                                    load8(r4 + x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
    for (; x < width - 3; x += 4) {
        const __m128i v =
            binomial(load4(r0 + x), load4(r1 + x), load4(r2 + x), load4(r3 + x), load4(r4 + x));
        const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
        for (int k = 0; k < 4; ++k) out[x + k] = static_cast<uint8_t>(packed >> (8 * k));
    }
    return x;
}

void combineRowsWeighted(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n) {
    if (width <= 0) return;
    int32_t x = 0;
    for (; x < width - 15; x += 16) {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(),
               s3 = _mm_setzero_ps();
        for (int32_t j = 0; j < n; ++j) {
            const __m128 t = _mm_set1_ps(taps[j]);
            const float* r = rows[j] + x;
            s0 = _mm_add_ps(s0, _mm_mul_ps(t, _mm_loadu_ps(r)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(t, _mm_loadu_ps(r + 4)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(t, _mm_loadu_ps(r + 8)));
            s3 = _mm_add_ps(s3, _mm_mul_ps(t, _mm_loadu_ps(r + 12)));
        }
        _mm_storeu_ps(out + x, s0);
        _mm_storeu_ps(out + x + 4, s1);
        _mm_storeu_ps(out + x + 8, s2);
        _mm_storeu_ps(out + x + 12, s3);
    }
    for (; x < width - 3; x += 4) {
        __m128 s = _mm_setzero_ps();
        for (int32_t j = 0; j < n; ++j) {
            s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(taps[j]), _mm_loadu_ps(rows[j] + x)));
        }
        _mm_storeu_ps(out + x, s);
    }
    for (; x < width; ++x) {
        float s = 0.0f;
        for (int32_t j = 0; j < n; ++j) s += taps[j] * rows[j][x];
        out[x] = s;
    }
}

void combineRowsSymmetric(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n) {
    combineCentred<Symmetry::Symmetric>(rows, out, width, taps, n);
}

void combineRowsAntisymmetric(
    const float* const* rows, float* out, int32_t width, const float* taps, int32_t n) {
    combineCentred<Symmetry::Antisymmetric>(rows, out, width, taps, n);
}

}  // namespace quarvel
