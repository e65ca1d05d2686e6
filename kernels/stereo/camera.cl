// Single-precision camera model of the depth-builder kernels: projection and unprojection of
// every camera type with the Brown, Ebner and warp (Fourier) corrections, rolling-shutter motion
// along the image rows and projection of world points through a camera pose. The host fills the
// records below from its double-precision cameras and passes them by value.
//
// The records take each backend's own layout, the one its host record has byte for byte: on
// OpenCL (CalibrationCl, RollingShutterCl of the camera library) flags are 32-bit ints and a
// three-float vector fills a four-float slot; on CUDA (cuda::CalibrationCu, RollingShutterCu)
// flags are single bytes, vectors three floats and the carried rotation nine floats.
#ifdef __OPENCL_VERSION__
#define CAMERA_FLAG int
#define CAMERA_VEC3_FLOATS 4
#define CAMERA_ROTATION_FLOATS 12
// A three-float vector passed as a kernel argument.
#define KERNEL_VEC3 float4
#define make_float2(a, b) ((float2)(a, b))
#define make_float3(a, b, c) ((float3)(a, b, c))
#else
#define CAMERA_FLAG bool
#define CAMERA_VEC3_FLOATS 3
#define CAMERA_ROTATION_FLOATS 9
#define KERNEL_VEC3 float3
#endif

typedef struct {
    float m[3][4];  // rows, fourth element 0
} Matrix3x3f;

typedef struct {
    float m[4][4];
} Matrix4x4f;

typedef struct {
    float b;
    float p[12];  // p1 .. p12
} EbnerCorrectionCl;

typedef struct {
    float k1, k2, k3, k4, p1, p2, p3, p4, s1, s2, r2max;
} BrownCorrectionCl;

typedef struct {
    float F0, F1, F2, F3;
} FourierCorrectionCl;

typedef struct {
    EbnerCorrectionCl ebner;
    BrownCorrectionCl brown;
    FourierCorrectionCl fourier;
    int type;
    int width;
    int height;
    float f, cx, cy, b1, b2;
    CAMERA_FLAG brown_enabled;
    CAMERA_FLAG ebner_enabled;
} CalibrationCl;

typedef struct {
    float R[CAMERA_ROTATION_FLOATS];  // rows of the rotation, carried along and never read
    float O[CAMERA_VEC3_FLOATS];
    float r[CAMERA_VEC3_FLOATS];
} RollingShutterCl;

typedef struct {
    CalibrationCl calib;
    RollingShutterCl rs;
    Matrix3x3f H;  // pixel transform (scanned film), applied as a homography
    Matrix4x4f M;  // world to camera
} CameraTransformCl;

#define CAMERA_TRANSVERSE_SPHERICAL_WARP 239

// ---- vectors

STEREO_FN float4 make_float4_f3(float3 v, float w) {
    return make_float4(v.x, v.y, v.z, w);
}

STEREO_FN float3 make_float3_f2(float2 v, float z) {
    return make_float3(v.x, v.y, z);
}

STEREO_FN float3 float4_xyz(float4 v) {
    return make_float3(v.x, v.y, v.z);
}

STEREO_FN float2 float3_xy(float3 v) {
    return make_float2(v.x, v.y);
}

// ---- matrices

STEREO_FN Matrix3x3f make_matrix_f3x3(float a00, float a01, float a02, float a10, float a11,
                                      float a12, float a20, float a21, float a22) {
    Matrix3x3f r;
    r.m[0][0] = a00; r.m[0][1] = a01; r.m[0][2] = a02; r.m[0][3] = 0.0f;
    r.m[1][0] = a10; r.m[1][1] = a11; r.m[1][2] = a12; r.m[1][3] = 0.0f;
    r.m[2][0] = a20; r.m[2][1] = a21; r.m[2][2] = a22; r.m[2][3] = 0.0f;
    return r;
}

STEREO_FN Matrix3x3f make_zero_matrix_f3x3(void) {
    return make_matrix_f3x3(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
}

STEREO_FN Matrix3x3f make_eye_matrix_f3x3(void) {
    return make_matrix_f3x3(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f);
}

STEREO_FN Matrix3x3f transpose_f3x3(Matrix3x3f a) {
    return make_matrix_f3x3(a.m[0][0], a.m[1][0], a.m[2][0], a.m[0][1], a.m[1][1], a.m[2][1],
                            a.m[0][2], a.m[1][2], a.m[2][2]);
}

STEREO_FN Matrix3x3f add_f3x3(Matrix3x3f a, Matrix3x3f b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a.m[r][c] += b.m[r][c];
    return a;
}

STEREO_FN Matrix3x3f mul_f_f3x3(float s, Matrix3x3f a) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a.m[r][c] *= s;
    return a;
}

STEREO_FN float3 mul_f3x3_f3(Matrix3x3f a, float3 v) {
    return make_float3(a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
                       a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
                       a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z);
}

STEREO_FN Matrix4x4f make_zero_matrix_f4x4(void) {
    Matrix4x4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = 0.0f;
    return r;
}

STEREO_FN Matrix4x4f mul_f4x4(Matrix4x4f a, Matrix4x4f b) {
    Matrix4x4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                        a.m[i][3] * b.m[3][j];
    return r;
}

STEREO_FN float4 mul_f4x4_f4(Matrix4x4f a, float4 v) {
    return make_float4(a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z + a.m[0][3] * v.w,
                       a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z + a.m[1][3] * v.w,
                       a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z + a.m[2][3] * v.w,
                       a.m[3][0] * v.x + a.m[3][1] * v.y + a.m[3][2] * v.z + a.m[3][3] * v.w);
}

STEREO_FN Matrix4x4f make_rotation_f4x4(Matrix3x3f a) {
    Matrix4x4f r = make_zero_matrix_f4x4();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][j];
    r.m[3][3] = 1.0f;
    return r;
}

STEREO_FN Matrix4x4f make_translation_f4x4(float3 t) {
    Matrix4x4f r = make_rotation_f4x4(make_eye_matrix_f3x3());
    r.m[0][3] = t.x;
    r.m[1][3] = t.y;
    r.m[2][3] = t.z;
    return r;
}

STEREO_FN float3 transformPoint(Matrix4x4f a, float3 p) {
    const float4 q = mul_f4x4_f4(a, make_float4_f3(p, 1.0f));
    return float4_xyz(q) / q.w;
}

STEREO_FN float3 transformVector(Matrix4x4f a, float3 v) {
    return float4_xyz(mul_f4x4_f4(a, make_float4_f3(v, 0.0f)));
}

STEREO_FN float2 transformPoint_f3x3(Matrix3x3f h, float2 p) {
    const float3 q = mul_f3x3_f3(h, make_float3_f2(p, 1.0f));
    return make_float2(q.x / q.z, q.y / q.z);
}

// Rotation by the angle |v| about v; the identity below single-precision epsilon.
STEREO_FN Matrix3x3f rodrigues_vec2mat(float3 v) {
    const float theta = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (theta < 1.1920929e-07f) return make_eye_matrix_f3x3();
    const float3 k = v / theta;
    const float c = cos(theta);
    const float s = sin(theta);
    const float t = 1.0f - c;
    return make_matrix_f3x3(c + t * k.x * k.x, t * k.x * k.y - s * k.z, t * k.x * k.z + s * k.y,
                            t * k.y * k.x + s * k.z, c + t * k.y * k.y, t * k.y * k.z - s * k.x,
                            t * k.z * k.x - s * k.y, t * k.z * k.y + s * k.x, c + t * k.z * k.z);
}

// ---- lens corrections

STEREO_FN float2 BrownCorrectionCl_eval(BrownCorrectionCl b, float2 p) {
    float r2 = p.x * p.x + p.y * p.y;
    float n = 1.0f;
    if (r2 > b.r2max) {
        n = b.r2max / r2;
        r2 = b.r2max;
    }
    const float r4 = r2 * r2;
    const float radial = b.k1 * r2 + b.k2 * r4 + b.k3 * r2 * r4 + b.k4 * r4 * r4;
    const float scale = 1.0f + b.p3 * r2 + b.p4 * r4;
    const float dx = p.x * radial +
                     (b.p1 * (3.0f * p.x * p.x + p.y * p.y) + 2.0f * b.p2 * p.x * p.y) * scale * n +
                     b.s1 * r2;
    const float dy = p.y * radial +
                     (b.p2 * (p.x * p.x + 3.0f * p.y * p.y) + 2.0f * b.p1 * p.x * p.y) * scale * n +
                     b.s2 * r2;
    return make_float2(dx, dy);
}

STEREO_FN float2 BrownCorrectionCl_project(BrownCorrectionCl b, float2 p) {
    return p + BrownCorrectionCl_eval(b, p);
}

// Fixed-point inverse, five steps from the distorted point; no radius limit.
STEREO_FN float2 BrownCorrectionCl_unproject(BrownCorrectionCl b, float2 p0) {
    float2 p = p0;
    for (int it = 0; it < 5; ++it) {
        const float r2 = p.x * p.x + p.y * p.y;
        const float r4 = r2 * r2;
        const float c = 1.0f / (1.0f + b.k1 * r2 + b.k2 * r4 + b.k3 * r2 * r4 + b.k4 * r4 * r4);
        const float scale = 1.0f + b.p3 * r2 + b.p4 * r4;
        const float ex = scale * (2.0f * b.p2 * p.x * p.y + b.p1 * (2.0f * p.x * p.x + r2)) +
                         b.s1 * r2;
        const float ey = scale * (b.p2 * (2.0f * p.y * p.y + r2) + 2.0f * b.p1 * p.x * p.y) +
                         b.s2 * r2;
        p = make_float2((p0.x - ex) * c, (p0.y - ey) * c);
    }
    return p;
}

STEREO_FN float2 EbnerCorrectionCl_eval(EbnerCorrectionCl e, float2 p) {
    const float x = p.x;
    const float y = p.y;
    const float bb = 2.0f * e.b * e.b / 3.0f;
    const float x2 = x * x - bb;
    const float y2 = y * y - bb;
    const float dx = e.p[0] * x + e.p[1] * y - 2.0f * e.p[2] * x2 + e.p[3] * x * y + e.p[4] * y2 +
                     e.p[6] * x * y2 + e.p[8] * y * x2 + e.p[10] * x2 * y2;
    const float dy = -e.p[0] * y + e.p[1] * x + e.p[2] * x * y - 2.0f * e.p[3] * y2 +
                     e.p[5] * x2 + e.p[7] * y * x2 + e.p[9] * x * y2 + e.p[11] * x2 * y2;
    return make_float2(dx, dy);
}

STEREO_FN float2 EbnerCorrectionCl_project(EbnerCorrectionCl e, float2 p) {
    return p + EbnerCorrectionCl_eval(e, p);
}

// ---- camera record

STEREO_FN int CalibrationCl_isOmniDirectional(CalibrationCl c) {
    return c.type < 0 || c.type > 3;
}

// atan(rho) / rho and its limit 1 on the axis.
STEREO_FN float fisheyeProjectScale(int type, float rho) {
    if (rho == 0.0f) return 1.0f;
    const float a = atan(rho);
    return type == 2 ? a / rho : 2.0f * sin(a * 0.5f) / rho;
}

STEREO_FN float fisheyeUnprojectScale(int type, float rho) {
    if (rho == 0.0f) return 1.0f;
    return type == 2 ? tan(rho) / rho : tan(2.0f * asin(rho * 0.5f)) / rho;
}

STEREO_FN float2 CalibrationCl_affine(CalibrationCl c, float x, float y) {
    return make_float2((float)c.width * 0.5f + c.cx + (c.f + c.b1) * x + c.b2 * y,
                       (float)c.height * 0.5f + c.cy + c.f * y);
}

STEREO_FN float2 CalibrationCl_project(CalibrationCl c, float3 p) {
    switch (c.type) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const float s = p.z != 0.0f ? 1.0f / p.z : 0.0f;
            float2 q = make_float2(p.x * s, p.y * s);
            if (c.type == 0) return CalibrationCl_affine(c, q.x, q.y);
            if (c.type != 1) q *= fisheyeProjectScale(c.type, sqrt(q.x * q.x + q.y * q.y));
            if (c.brown_enabled) q = BrownCorrectionCl_project(c.brown, q);
            float2 d = make_float2((c.f + c.b1) * q.x + c.b2 * q.y, c.f * q.y);
            if (c.ebner_enabled) d = EbnerCorrectionCl_project(c.ebner, d);
            return make_float2(d.x + (float)c.width * 0.5f + c.cx,
                               d.y + (float)c.height * 0.5f + c.cy);
        }
        case 4:
            return CalibrationCl_affine(c, atan2(p.x, p.z), atan2(p.y, sqrt(p.x * p.x + p.z * p.z)));
        case 5:
            return CalibrationCl_affine(c, atan2(p.x, sqrt(p.y * p.y + p.z * p.z)), atan2(p.y, p.z));
        case 6:
            return CalibrationCl_affine(c, atan2(p.x, p.z), p.y / sqrt(p.x * p.x + p.z * p.z));
        case 7:
            return CalibrationCl_affine(c, p.x / sqrt(p.y * p.y + p.z * p.z), atan2(p.y, p.z));
        case CAMERA_TRANSVERSE_SPHERICAL_WARP: {
            const float q = p.x / sqrt(p.y * p.y + p.z * p.z);
            const float beta = atan2(p.y, p.z);
            const FourierCorrectionCl w = c.fourier;
            const float delta = w.F0 + w.F2 * cos(beta) + w.F3 * sin(beta);
            return CalibrationCl_affine(c, atan((q + delta) * exp(w.F1)), beta);
        }
        default:
            return make_float2(0.0f, 0.0f);
    }
}

STEREO_FN float3 CalibrationCl_unproject(CalibrationCl c, float2 px) {
    const float v = (px.y - (float)c.height * 0.5f - c.cy) / c.f;
    const float u = (px.x - (float)c.width * 0.5f - c.cx - c.b2 * v) / (c.f + c.b1);
    switch (c.type) {
        case 0:
            return make_float3(u, v, 1.0f);
        case 1: {
            const float2 q = BrownCorrectionCl_unproject(c.brown, make_float2(u, v));
            return make_float3(q.x, q.y, 1.0f);
        }
        case 2:
        case 3: {
            const float2 q = BrownCorrectionCl_unproject(c.brown, make_float2(u, v));
            const float s = fisheyeUnprojectScale(c.type, sqrt(q.x * q.x + q.y * q.y));
            return make_float3(s * q.x, s * q.y, 1.0f);
        }
        case 4:
            return make_float3(sin(u) * cos(v), sin(v), cos(u) * cos(v));
        case 5:
            return make_float3(sin(u), sin(v) * cos(u), cos(u) * cos(v));
        case 6:
            return normalize(make_float3(sin(u), v, cos(u)));
        case 7:
            return normalize(make_float3(u, sin(v), cos(v)));
        case CAMERA_TRANSVERSE_SPHERICAL_WARP: {
            const FourierCorrectionCl w = c.fourier;
            const float delta = w.F0 + w.F2 * cos(v) + w.F3 * sin(v);
            return normalize(make_float3(tan(u) * exp(-w.F1) - delta, sin(v), cos(v)));
        }
        default:
            return make_float3(0.0f, 0.0f, 0.0f);
    }
}

// ---- rolling shutter

// A record without motion.
STEREO_FN RollingShutterCl RollingShutterCl_still(void) {
    RollingShutterCl s;
    for (int k = 0; k < CAMERA_ROTATION_FLOATS; ++k) s.R[k] = 0.0f;
    for (int k = 0; k < 3; ++k) s.R[k * (CAMERA_ROTATION_FLOATS / 3) + k] = 1.0f;
    for (int k = 0; k < CAMERA_VEC3_FLOATS; ++k) s.O[k] = s.r[k] = 0.0f;
    return s;
}

STEREO_FN int RollingShutterCl_isZero(RollingShutterCl s) {
    return s.O[0] == 0.0f && s.O[1] == 0.0f && s.O[2] == 0.0f && s.r[0] == 0.0f &&
           s.r[1] == 0.0f && s.r[2] == 0.0f;
}

// Row time of pixel row y: -1 at the top edge, +1 at the bottom edge.
STEREO_FN float coeff(float y, int height) {
    return 2.0f * y / (float)height - 1.0f;
}

STEREO_FN Matrix3x3f RollingShutterCl_R(RollingShutterCl s, float t) {
    return rodrigues_vec2mat(make_float3(s.r[0], s.r[1], s.r[2]) * t);
}

// Camera at row time t to camera.
STEREO_FN Matrix4x4f RollingShutterCl_T(RollingShutterCl s, float t) {
    return mul_f4x4(make_translation_f4x4(make_float3(s.O[0], s.O[1], s.O[2]) * t),
                    make_rotation_f4x4(transpose_f3x3(RollingShutterCl_R(s, t))));
}

// Camera to camera at row time t: X becomes R(t) (X - t O).
STEREO_FN Matrix4x4f RollingShutterCl_Tinv_2(RollingShutterCl s, float t) {
    return mul_f4x4(make_rotation_f4x4(RollingShutterCl_R(s, t)),
                    make_translation_f4x4(-make_float3(s.O[0], s.O[1], s.O[2]) * t));
}

STEREO_FN Matrix4x4f RollingShutterCl_T_3(RollingShutterCl s, float y, int height) {
    return RollingShutterCl_T(s, coeff(y, height));
}

STEREO_FN Matrix4x4f RollingShutterCl_Tinv_3(RollingShutterCl s, float y, int height) {
    return RollingShutterCl_Tinv_2(s, coeff(y, height));
}

// ---- camera pose

STEREO_FN CameraTransformCl make_camera_transform(CalibrationCl c, RollingShutterCl s, Matrix3x3f h,
                                                  Matrix4x4f m) {
    CameraTransformCl t;
    t.calib = c;
    t.rs = s;
    t.H = h;
    t.M = m;
    return t;
}

STEREO_FN int cameraPointVisible(const CameraTransformCl* t, float4 p) {
    if (CalibrationCl_isOmniDirectional(t->calib)) return 1;
    if (!(p.z > 0.0f)) return 0;
    return p.x * p.x + p.y * p.y + p.z * p.z >= 1.4210855e-14f;
}

// Pixel of the homogeneous world point x (w = 0 for a direction); 0 when the point is behind
// or too near a frame or fisheye camera, or when the row search has not settled.
STEREO_FN int CameraTransformCl_project_f2(const CameraTransformCl* t, float4 x, float2* out) {
    const float4 p = mul_f4x4_f4(t->M, x);
    if (!cameraPointVisible(t, p)) return 0;
    float2 q = CalibrationCl_project(t->calib, float4_xyz(p));
    if (!RollingShutterCl_isZero(t->rs)) {
        float2 d = make_float2(0.0f, 0.0f);
        for (int it = 0; it < 5; ++it) {
            const float4 pt = mul_f4x4_f4(RollingShutterCl_Tinv_3(t->rs, q.y, t->calib.height), p);
            if (!cameraPointVisible(t, pt)) return 0;
            d = CalibrationCl_project(t->calib, float4_xyz(pt)) - q;
            q += d;
        }
        if (d.x * d.x + d.y * d.y > 1.0f) return 0;
    }
    *out = transformPoint_f3x3(t->H, q);
    return 1;
}
