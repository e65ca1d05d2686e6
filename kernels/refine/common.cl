// Helpers shared by every program of the mesh refinement: packed vector access, float atomics,
// rounding casts and intensity scaling of pixel samples, and single-precision 3x3 and 4x4
// matrices. The text is compiled as OpenCL C and, through kernels/refine/cu/refine_c.cuh, as
// CUDA device code, so it avoids OpenCL vector literals and swizzles: vectors are made with
// make_float2/3/4 and read by component.

#ifdef __OPENCL_VERSION__
#pragma OPENCL FP_CONTRACT OFF
#define REFINE_FN inline
REFINE_FN float2 make_float2(float x, float y) {
    return (float2)(x, y);
}
REFINE_FN float3 make_float3(float x, float y, float z) {
    return (float3)(x, y, z);
}
REFINE_FN float4 make_float4(float x, float y, float z, float w) {
    return (float4)(x, y, z, w);
}
REFINE_FN uint4 make_uint4(uint x, uint y, uint z, uint w) {
    return (uint4)(x, y, z, w);
}
#endif

// The largest finite float: the distance of a pixel without surface.
#define REFINE_NO_DEPTH 3.4028235e38f

// Rows of four floats; the fourth lane of a 3x3 row is 0.
typedef struct {
    float m[3][4];
} Matrix3x3f;

typedef struct {
    float m[4][4];
} Matrix4x4f;

// ---- packed vector arrays: component k of element i at N * i + k

REFINE_FN float2 fetch_float2(const __global float* p, size_t i) {
    return make_float2(p[2 * i], p[2 * i + 1]);
}
REFINE_FN float3 fetch_float3(const __global float* p, size_t i) {
    return make_float3(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
}
REFINE_FN float4 fetch_float4(const __global float* p, size_t i) {
    return make_float4(p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]);
}
REFINE_FN uint4 fetch_uint4(const __global uint* p, size_t i) {
    return make_uint4(p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]);
}
REFINE_FN void set_float3(__global float* p, size_t i, float3 v) {
    p[3 * i] = v.x;
    p[3 * i + 1] = v.y;
    p[3 * i + 2] = v.z;
}
REFINE_FN void set_uint3(__global uint* p, size_t i, uint a, uint b, uint c) {
    p[3 * i] = a;
    p[3 * i + 1] = b;
    p[3 * i + 2] = c;
}

// ---- pixel samples

// Round half up and truncate; callers keep the value inside the target range.
REFINE_FN uchar rounded_cast_uchar(float v) {
    return (uchar)(v + 0.5f);
}
REFINE_FN ushort rounded_cast_ushort(float v) {
    return (ushort)(v + 0.5f);
}
REFINE_FN uint rounded_cast_uint(float v) {
    return (uint)(v + 0.5f);
}
REFINE_FN float rounded_cast_float(float v) {
    return v;
}

// Samples of every type on one intensity scale of about 0 to 256, so that the variance floor of
// the correlation is one grey level whatever the photo's type.
REFINE_FN float adopt_color_uchar(uchar s) {
    return (float)s;
}
REFINE_FN float adopt_color_ushort(ushort s) {
    return (float)s * 0.00390625f;
}
REFINE_FN float adopt_color_uint(uint s) {
    return (float)s * 0.00390625f * 0.00390625f * 0.00390625f;
}
REFINE_FN float adopt_color_float(float s) {
    return fmax(0.0f, fmin(256.0f, s * 256.0f));
}

// ---- atomics on global memory

REFINE_FN uint atomic_cmpxchg_uint(volatile __global uint* p, uint cmp, uint val) {
    return atomic_cmpxchg(p, cmp, val);
}

// Compares bit patterns: 0.0 and -0.0 differ, a NaN matches its own bits.
REFINE_FN float atomic_cmpxchg_f32(volatile __global float* p, float cmp, float val) {
    return as_float(atomic_cmpxchg((volatile __global uint*)p, as_uint(cmp), as_uint(val)));
}
REFINE_FN float atomic_cmpxchg_float(volatile __global float* p, float cmp, float val) {
    return atomic_cmpxchg_f32(p, cmp, val);
}

// Float addition from exchanges alone: take the cell's value out, put the sum back, and carry
// whatever another work item stored in between into the next round. The cell is meaningful only
// after the launch.
REFINE_FN void atomic_add_f32(volatile __global float* p, float value) {
    float pending = value;
    do {
        const float taken = atomic_xchg(p, 0.0f);
        pending = atomic_xchg(p, taken + pending);
    } while (pending != 0.0f);
}

// ---- vectors

REFINE_FN float3 xyz_f4(float4 v) {
    return make_float3(v.x, v.y, v.z);
}

// ---- 3x3 matrices

REFINE_FN Matrix3x3f make_matrix_f3x3(float a00,
                                      float a01,
                                      float a02,
                                      float a10,
                                      float a11,
                                      float a12,
                                      float a20,
                                      float a21,
                                      float a22) {
    Matrix3x3f r;
    r.m[0][0] = a00;
    r.m[0][1] = a01;
    r.m[0][2] = a02;
    r.m[0][3] = 0.0f;
    r.m[1][0] = a10;
    r.m[1][1] = a11;
    r.m[1][2] = a12;
    r.m[1][3] = 0.0f;
    r.m[2][0] = a20;
    r.m[2][1] = a21;
    r.m[2][2] = a22;
    r.m[2][3] = 0.0f;
    return r;
}
REFINE_FN Matrix3x3f make_zero_matrix_f3x3(void) {
    return make_matrix_f3x3(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}
REFINE_FN Matrix3x3f make_eye_matrix_f3x3(void) {
    return make_matrix_f3x3(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}
REFINE_FN Matrix3x3f transpose_f3x3(Matrix3x3f a) {
    return make_matrix_f3x3(a.m[0][0],
                            a.m[1][0],
                            a.m[2][0],
                            a.m[0][1],
                            a.m[1][1],
                            a.m[2][1],
                            a.m[0][2],
                            a.m[1][2],
                            a.m[2][2]);
}
REFINE_FN Matrix3x3f add_f3x3(Matrix3x3f a, Matrix3x3f b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) a.m[i][j] += b.m[i][j];
    return a;
}
REFINE_FN Matrix3x3f mul_f_f3x3(float k, Matrix3x3f a) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) a.m[i][j] *= k;
    return a;
}
// Four-lane dot products of the rows of a with the rows of b^T, whose fourth lanes are 0.
REFINE_FN Matrix3x3f mul_f3x3(Matrix3x3f a, Matrix3x3f b) {
    const Matrix3x3f bt = transpose_f3x3(b);
    Matrix3x3f r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = a.m[i][0] * bt.m[j][0] + a.m[i][1] * bt.m[j][1] +
                        a.m[i][2] * bt.m[j][2] + a.m[i][3] * bt.m[j][3];
        }
        r.m[i][3] = 0.0f;
    }
    return r;
}
REFINE_FN float3 mul_f3x3_f3(Matrix3x3f a, float3 b) {
    return make_float3(a.m[0][0] * b.x + a.m[0][1] * b.y + a.m[0][2] * b.z,
                       a.m[1][0] * b.x + a.m[1][1] * b.y + a.m[1][2] * b.z,
                       a.m[2][0] * b.x + a.m[2][1] * b.y + a.m[2][2] * b.z);
}
REFINE_FN float2 transformPoint_f3x3(Matrix3x3f m, float2 p) {
    const float3 q = mul_f3x3_f3(m, make_float3(p.x, p.y, 1.0f));
    return make_float2(q.x / q.z, q.y / q.z);
}

// ---- 4x4 matrices

REFINE_FN Matrix4x4f make_matrix_f4x4(float a00,
                                      float a01,
                                      float a02,
                                      float a03,
                                      float a10,
                                      float a11,
                                      float a12,
                                      float a13,
                                      float a20,
                                      float a21,
                                      float a22,
                                      float a23,
                                      float a30,
                                      float a31,
                                      float a32,
                                      float a33) {
    Matrix4x4f r;
    r.m[0][0] = a00;
    r.m[0][1] = a01;
    r.m[0][2] = a02;
    r.m[0][3] = a03;
    r.m[1][0] = a10;
    r.m[1][1] = a11;
    r.m[1][2] = a12;
    r.m[1][3] = a13;
    r.m[2][0] = a20;
    r.m[2][1] = a21;
    r.m[2][2] = a22;
    r.m[2][3] = a23;
    r.m[3][0] = a30;
    r.m[3][1] = a31;
    r.m[3][2] = a32;
    r.m[3][3] = a33;
    return r;
}
REFINE_FN Matrix4x4f make_translation_f4x4(float3 t) {
    return make_matrix_f4x4(1.0f,
                            0.0f,
                            0.0f,
                            t.x,
                            0.0f,
                            1.0f,
                            0.0f,
                            t.y,
                            0.0f,
                            0.0f,
                            1.0f,
                            t.z,
                            0.0f,
                            0.0f,
                            0.0f,
                            1.0f);
}
REFINE_FN Matrix4x4f make_rotation_f4x4(Matrix3x3f r) {
    return make_matrix_f4x4(r.m[0][0],
                            r.m[0][1],
                            r.m[0][2],
                            0.0f,
                            r.m[1][0],
                            r.m[1][1],
                            r.m[1][2],
                            0.0f,
                            r.m[2][0],
                            r.m[2][1],
                            r.m[2][2],
                            0.0f,
                            0.0f,
                            0.0f,
                            0.0f,
                            1.0f);
}
REFINE_FN Matrix4x4f transpose_f4x4(Matrix4x4f a) {
    Matrix4x4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[j][i];
    return r;
}
REFINE_FN Matrix4x4f mul_f4x4(Matrix4x4f a, Matrix4x4f b) {
    Matrix4x4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return r;
}
REFINE_FN float4 mul_f4x4_f4(Matrix4x4f a, float4 b) {
    return make_float4(a.m[0][0] * b.x + a.m[0][1] * b.y + a.m[0][2] * b.z + a.m[0][3] * b.w,
                       a.m[1][0] * b.x + a.m[1][1] * b.y + a.m[1][2] * b.z + a.m[1][3] * b.w,
                       a.m[2][0] * b.x + a.m[2][1] * b.y + a.m[2][2] * b.z + a.m[2][3] * b.w,
                       a.m[3][0] * b.x + a.m[3][1] * b.y + a.m[3][2] * b.z + a.m[3][3] * b.w);
}
REFINE_FN float3 transformPoint(Matrix4x4f m, float3 p) {
    const float4 q = mul_f4x4_f4(m, make_float4(p.x, p.y, p.z, 1.0f));
    return make_float3(q.x / q.w, q.y / q.w, q.z / q.w);
}
REFINE_FN float3 transformVector(Matrix4x4f m, float3 v) {
    const float4 q = mul_f4x4_f4(m, make_float4(v.x, v.y, v.z, 0.0f));
    return make_float3(q.x, q.y, q.z);
}
REFINE_FN float3 extract_translation_f4x4(Matrix4x4f m) {
    const float s = 1.0f / m.m[3][3];
    return make_float3(m.m[0][3] * s, m.m[1][3] * s, m.m[2][3] * s);
}
// The upper-left 3x3 with every column scaled to unit length, so a similarity transform gives
// its rotation; a zero column stays zero.
REFINE_FN Matrix3x3f extract_rotation_f4x4(Matrix4x4f m) {
    const Matrix3x3f r = make_matrix_f3x3(m.m[0][0],
                                          m.m[0][1],
                                          m.m[0][2],
                                          m.m[1][0],
                                          m.m[1][1],
                                          m.m[1][2],
                                          m.m[2][0],
                                          m.m[2][1],
                                          m.m[2][2]);
    const Matrix3x3f p = mul_f3x3(transpose_f3x3(r), r);
    float s[3];
    for (int j = 0; j < 3; ++j) {
        float d = p.m[j][j];
        if (d > 0.0f) d = sqrt(d);
        s[j] = d != 0.0f ? 1.0f / d : d;
    }
    Matrix3x3f out = r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.m[i][j] = r.m[i][j] * s[j];
    return out;
}
