// Windowed zero-mean normalised cross-correlation (ZNCC) of the reference photo with the warped
// neighbour, per pixel and channel, and its derivative with respect to the warped intensity; the
// largest derivative weight of a pair, the normalisation of those weights and the sums of the
// correlation over a pair. Windows are 7 x 7 with Gaussian weights (sigma 1.715) and shrink at
// the image border and at pixels without a warped sample. Intensities are on the common 8-bit
// scale (adopt_color_pixel), so the variance floor of 1 is one grey level squared. Needs
// common.cl; the prelude names pixel_t, adopt_color_pixel and the typed kernel names.

// g(dx) g(dy) rounded to 8 decimals, element (3 + dy) * 7 + (3 + dx).
__constant float gaussian_kernel_7x7[49] = {
    0.00274417f, 0.00642030f, 0.01069157f, 0.01267274f, 0.01069157f, 0.00642030f, 0.00274417f,
    0.00642030f, 0.01502102f, 0.02501416f, 0.02964932f, 0.02501416f, 0.01502102f, 0.00642030f,
    0.01069157f, 0.02501416f, 0.04165550f, 0.04937433f, 0.04165550f, 0.02501416f, 0.01069157f,
    0.01267274f, 0.02964932f, 0.04937433f, 0.05852347f, 0.04937433f, 0.02964932f, 0.01267274f,
    0.01069157f, 0.02501416f, 0.04165550f, 0.04937433f, 0.04165550f, 0.02501416f, 0.01069157f,
    0.00642030f, 0.01502102f, 0.02501416f, 0.02964932f, 0.02501416f, 0.01502102f, 0.00642030f,
    0.00274417f, 0.00642030f, 0.01069157f, 0.01267274f, 0.01069157f, 0.00642030f, 0.00274417f};

// Pixels examined by one work item of the variance maximum.
#define VALUES_PER_THREAD 16
#define REDUCTION_GROUP 256

REFINE_FN void calcZNCC_body(const __global pixel_t* image0,
                             const __global pixel_t* image10,
                             const __global uchar* mask10,
                             __global float* zncc10,
                             __global float* alpha_,
                             __global float* beta_,
                             __global float* gamma_,
                             int width,
                             int height,
                             int offset,
                             int cn) {
    const int x = (int)get_global_id(0);
    const int y = (int)(get_global_id(1) + (size_t)offset);
    if ((uint)x >= (uint)width || (uint)y >= (uint)height) return;
    if (mask10[y * width + x] != 2) return;

    float mean0[3] = {0.0f, 0.0f, 0.0f};
    float mean10[3] = {0.0f, 0.0f, 0.0f};
    float var0[3] = {0.0f, 0.0f, 0.0f};
    float var10[3] = {0.0f, 0.0f, 0.0f};
    float meanSq[3] = {0.0f, 0.0f, 0.0f};
    float w = 0.0f;
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const int sx = x + dx;
            const int sy = y + dy;
            if (sx < 0 || sx >= width || sy < 0 || sy >= height) continue;
            if (mask10[sy * width + sx] == 0) continue;
            const float g = gaussian_kernel_7x7[(3 + dy) * 7 + (3 + dx)];
            for (int c = 0; c < cn; ++c) {
                const int e = (sy * width + sx) * cn + c;
                const float value0 = adopt_color_pixel(image0[e]);
                const float value1 = adopt_color_pixel(image10[e]);
                mean0[c] += value0 * g;
                mean10[c] += value1 * g;
                var0[c] += value0 * value0 * g;
                var10[c] += value1 * value1 * g;
                meanSq[c] += value0 * value1 * g;
            }
            w += g;
        }
    }
    const float eps = 1.0f;
    if (w != 0.0f) {
        for (int c = 0; c < cn; ++c) {
            mean0[c] /= w;
            mean10[c] /= w;
            var0[c] /= w;
            var10[c] /= w;
            meanSq[c] /= w;
            var0[c] = fmax(var0[c] - mean0[c] * mean0[c] + eps, eps);
            var10[c] = fmax(var10[c] - mean10[c] * mean10[c] + eps, eps);
        }
    }
    for (int c = 0; c < cn; ++c) {
        const int e = (y * width + x) * cn + c;
        const float var_mul = var0[c] * var10[c];
        if (var0[c] == 0.0f || var10[c] == 0.0f || var_mul == 0.0f) {
            zncc10[e] = -1.0f;
            alpha_[e] = 0.0f;
            continue;
        }
        const float invSqrtVar0Var1 = 1.0f / sqrt(var_mul);
        const float var01 = meanSq[c] - mean0[c] * mean10[c];
        const float zncc = var01 * invSqrtVar0Var1;
        zncc10[e] = zncc;
        alpha_[e] = -invSqrtVar0Var1;
        beta_[e] = zncc / var10[c];
        gamma_[e] = mean0[c] * invSqrtVar0Var1 - mean10[c] * zncc / var10[c];
    }
}

REFINE_FN void calcDZNCC_body(const __global pixel_t* image0,
                              const __global pixel_t* image10,
                              const __global uchar* mask10,
                              const __global float* zncc10,
                              const __global float* alpha_,
                              const __global float* beta_,
                              const __global float* gamma_,
                              __global float* dzncc10,
                              __global float* dzncc10_weight,
                              int width,
                              int height,
                              int offset,
                              int cn) {
    const int x = (int)get_global_id(0);
    const int y = (int)(get_global_id(1) + (size_t)offset);
    if ((uint)x >= (uint)width || (uint)y >= (uint)height) return;
    if (mask10[y * width + x] != 2) return;

    float alpha[3] = {0.0f, 0.0f, 0.0f};
    float beta[3] = {0.0f, 0.0f, 0.0f};
    float gamma[3] = {0.0f, 0.0f, 0.0f};
    float w[3] = {0.0f, 0.0f, 0.0f};
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const int sx = x + dx;
            const int sy = y + dy;
            if (sx < 0 || sx >= width || sy < 0 || sy >= height) continue;
            if (mask10[sy * width + sx] == 0) continue;
            const float g = gaussian_kernel_7x7[(3 + dy) * 7 + (3 + dx)];
            for (int c = 0; c < cn; ++c) {
                const int e = (sy * width + sx) * cn + c;
                const float a = alpha_[e];
                if (a == 0.0f) continue;
                alpha[c] += a * g;
                beta[c] += beta_[e] * g;
                gamma[c] += gamma_[e] * g;
                w[c] += g;
            }
        }
    }
    for (int c = 0; c < cn; ++c) {
        if (w[c] != 0.0f) {
            alpha[c] /= w[c];
            beta[c] /= w[c];
            gamma[c] /= w[c];
        }
    }
    for (int c = 0; c < cn; ++c) {
        const int e = (y * width + x) * cn + c;
        if (alpha[c] == 0.0f) {
            dzncc10[e] = -1.0f;
            dzncc10_weight[e] = 0.0f;
            continue;
        }
        const float i0 = adopt_color_pixel(image0[e]);
        const float i10 = adopt_color_pixel(image10[e]);
        const float dzncc = alpha[c] * i0 + beta[c] * i10 + gamma[c];
        dzncc10[e] = -dzncc;
        dzncc10_weight[e] = fmax(0.0f, zncc10[e]);
    }
}

// Gaussian mean of the warp weight over the full 7 x 7 window; 0 as soon as one position lies
// outside the image or has no warped sample.
REFINE_FN float weight_helper(const __global float* weight10,
                              const __global uchar* mask10,
                              int x,
                              int y,
                              int width,
                              int height) {
    float sum_w = 0.0f;
    float sum_gaussian = 0.0f;
    int count = 0;
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const float g = gaussian_kernel_7x7[(dy + 3) * 7 + (dx + 3)];
            sum_gaussian += g;
            const int sx = x + dx;
            const int sy = y + dy;
            if (sx < 0 || sx >= width || sy < 0 || sy >= height) continue;
            if (mask10[sy * width + sx] == 0) continue;
            sum_w += weight10[sy * width + sx] * g;
            count += 1;
        }
    }
    if (sum_gaussian != 0.0f) sum_w = sum_w / sum_gaussian;
    return count < 49 ? 0.0f : sum_w;
}

REFINE_FN float atomicMax_f32(volatile __global float* addr, float value) {
    float found = *addr;
    if (found >= value) return found;
    float assumed;
    do {
        assumed = found;
        found = atomic_cmpxchg_f32(addr, assumed, value);
    } while (as_uint(found) != as_uint(assumed) && found < value);
    return found;
}

#ifdef __OPENCL_VERSION__
__kernel void CALC_ZNCC_C1_KERNEL(const __global pixel_t* image0,
                                  const __global pixel_t* image10,
                                  const __global uchar* mask10,
                                  __global float* zncc10,
                                  __global float* alpha_,
                                  __global float* beta_,
                                  __global float* gamma_,
                                  int width,
                                  int height,
                                  int offset) {
    calcZNCC_body(image0, image10, mask10, zncc10, alpha_, beta_, gamma_, width, height, offset, 1);
}

__kernel void CALC_ZNCC_C3_KERNEL(const __global pixel_t* image0,
                                  const __global pixel_t* image10,
                                  const __global uchar* mask10,
                                  __global float* zncc10,
                                  __global float* alpha_,
                                  __global float* beta_,
                                  __global float* gamma_,
                                  int width,
                                  int height,
                                  int offset) {
    calcZNCC_body(image0, image10, mask10, zncc10, alpha_, beta_, gamma_, width, height, offset, 3);
}

__kernel void CALC_DZNCC_C1_KERNEL(const __global pixel_t* image0,
                                   const __global pixel_t* image10,
                                   const __global uchar* mask10,
                                   const __global float* zncc10,
                                   const __global float* alpha_,
                                   const __global float* beta_,
                                   const __global float* gamma_,
                                   __global float* dzncc10,
                                   __global float* dzncc10_weight,
                                   int width,
                                   int height,
                                   int offset) {
    calcDZNCC_body(image0,
                   image10,
                   mask10,
                   zncc10,
                   alpha_,
                   beta_,
                   gamma_,
                   dzncc10,
                   dzncc10_weight,
                   width,
                   height,
                   offset,
                   1);
}

__kernel void CALC_DZNCC_C3_KERNEL(const __global pixel_t* image0,
                                   const __global pixel_t* image10,
                                   const __global uchar* mask10,
                                   const __global float* zncc10,
                                   const __global float* alpha_,
                                   const __global float* beta_,
                                   const __global float* gamma_,
                                   __global float* dzncc10,
                                   __global float* dzncc10_weight,
                                   int width,
                                   int height,
                                   int offset) {
    calcDZNCC_body(image0,
                   image10,
                   mask10,
                   zncc10,
                   alpha_,
                   beta_,
                   gamma_,
                   dzncc10,
                   dzncc10_weight,
                   width,
                   height,
                   offset,
                   3);
}
#endif

__kernel void normalizeDZNCCWeight(const __global float* weight10,
                                   const __global uchar* mask10,
                                   __global float* dzncc10_weight,
                                   float dzncc_max,
                                   int width,
                                   int height,
                                   int cn,
                                   int offset) {
    const int x = (int)get_global_id(0);
    const int y = (int)(get_global_id(1) + (size_t)offset);
    if ((uint)x >= (uint)width || (uint)y >= (uint)height) return;
    const float max_weight = dzncc_max == 0.0f ? 1.0f : dzncc_max;
    if (mask10[y * width + x] != 2) return;
    float w = weight_helper(weight10, mask10, x, y, width, height);
    for (int c = 0; c < cn; ++c) {
        const int e = (y * width + x) * cn + c;
        if (w != 0.0f) w = w + sqrt(dzncc10_weight[e] / max_weight);
        dzncc10_weight[e] = fmin(1.0f, w);
    }
}

__kernel void getVarianceMax(const __global uchar* mask10,
                             const __global float* dzncc10_weight,
                             __global float* dzncc10_weight_max,
                             int cn,
                             int n,
                             int offset) {
    __local float max_weights[REDUCTION_GROUP];
    const int l = (int)get_local_id(0);
    const int g = offset / REDUCTION_GROUP + (int)get_group_id(0);
    const int group_first = g * REDUCTION_GROUP * VALUES_PER_THREAD;
    const int group_end = min(group_first + REDUCTION_GROUP * VALUES_PER_THREAD, n);
    float local_max = 0.0f;
    for (int i = group_first + l; i < group_end; i += REDUCTION_GROUP) {
        if (mask10[i] != 2) continue;
        for (int c = 0; c < cn; ++c) local_max = fmax(local_max, dzncc10_weight[i * cn + c]);
    }
    max_weights[l] = local_max;
    for (int step = 1; step < REDUCTION_GROUP; step *= 2) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (l % (2 * step) == 0 && l + step < REDUCTION_GROUP) {
            max_weights[l] = fmax(max_weights[l], max_weights[l + step]);
        }
    }
    if (l == 0) atomicMax_f32(dzncc10_weight_max, max_weights[0]);
}

__kernel void sumZNCC(const __global float* zncc10,
                      const __global float* dzncc10,
                      const __global uchar* mask10,
                      __global float* gpu_sum_zncc,
                      __global float* gpu_sum_dzncc,
                      __global uint* gpu_npixels,
                      int n,
                      int cn,
                      int offset) {
    __local uint npixels[REDUCTION_GROUP];
    __local float zncc_sum[REDUCTION_GROUP];
    __local float dzncc_sum[REDUCTION_GROUP];
    const int l = (int)get_local_id(0);
    const uint x = (uint)(get_global_id(0) + (size_t)offset);
    int masked_out = x >= (uint)n || mask10[x] != 2;
    for (int c = 0; c < cn && !masked_out; ++c) {
        if (dzncc10[x * cn + c] == -1.0f) masked_out = 1;
    }
    npixels[l] = masked_out ? 0u : 1u;
    zncc_sum[l] = 0.0f;
    dzncc_sum[l] = 0.0f;
    if (!masked_out) {
        for (int c = 0; c < cn; ++c) {
            zncc_sum[l] += zncc10[x * cn + c] / (float)cn;
            dzncc_sum[l] += dzncc10[x * cn + c] / (float)cn;
        }
    }
    for (int step = 1; step < REDUCTION_GROUP; step *= 2) {
        barrier(CLK_LOCAL_MEM_FENCE);
        if (l % (2 * step) == 0 && l + step < REDUCTION_GROUP) {
            npixels[l] += npixels[l + step];
            zncc_sum[l] += zncc_sum[l + step];
            dzncc_sum[l] += dzncc_sum[l + step];
        }
    }
    if (l == 0) {
        atomic_add_f32(gpu_sum_zncc, zncc_sum[0]);
        atomic_add_f32(gpu_sum_dzncc, dzncc_sum[0]);
        atomic_add(gpu_npixels, npixels[0]);
    }
}
