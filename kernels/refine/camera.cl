// Single-precision copy of the host camera model for the refinement kernels: projection,
// unprojection and projection derivatives of camera types 0 to 7 (and 239, the transverse
// spherical type with a Fourier term), Brown and Ebner corrections, and the rolling shutter's
// row-time poses. Formulas follow the host model step for step so that both give the same pixel
// within single-precision rounding. Needs common.cl.

typedef struct {
    float b;
    float p[12];  // p1 .. p12
} EbnerCorrectionCl;

typedef struct {
    float k1, k2, k3, k4, p1, p2, p3, p4, s1, s2, r2max;
} BrownCorrectionCl;

typedef struct {
    float offset, log_scale, cos_term, sin_term;
} FourierCorrectionCl;

// 152 bytes, laid out as the host's CalibrationCl.
typedef struct {
    EbnerCorrectionCl ebner;
    BrownCorrectionCl brown;
    FourierCorrectionCl fourier;
    int type;
    int width;
    int height;
    float f, cx, cy, b1, b2;
    int brown_enabled;
    int ebner_enabled;
} CalibrationCl;

// 80 bytes; R is carried for the host's sake, the device recomputes rotations from r.
typedef struct {
    Matrix3x3f R;
    float O[4];
    float r[4];
} RollingShutterCl;

// The six kernel arguments of one camera, joined: f maps calibration pixels to image pixels,
// tinv chunk to camera, t camera to chunk.
typedef struct {
    CalibrationCl c;
    RollingShutterCl s;
    Matrix3x3f f;
    Matrix4x4f tinv;
    Matrix3x3f finv;
    Matrix4x4f t;
} CameraTransformCl;

REFINE_FN CameraTransformCl make_CameraTransformCl(CalibrationCl c,
                                                   RollingShutterCl s,
                                                   Matrix3x3f f,
                                                   Matrix3x3f finv,
                                                   Matrix4x4f t,
                                                   Matrix4x4f tinv) {
    CameraTransformCl camera;
    camera.c = c;
    camera.s = s;
    camera.f = f;
    camera.tinv = tinv;
    camera.finv = finv;
    camera.t = t;
    return camera;
}

// ---- Brown correction

REFINE_FN float2 BrownCorrectionCl_eval(const BrownCorrectionCl* b, float2 p) {
    const float x = p.x;
    const float y = p.y;
    float r2 = x * x + y * y;
    float norm2 = 1.0f;
    // Beyond r2max the radial factor stays at its value there and the tangential term is scaled
    // back to its size there.
    if (r2 > b->r2max) {
        norm2 = b->r2max / r2;
        r2 = b->r2max;
    }
    const float r4 = r2 * r2;
    const float cdist = b->k1 * r2 + b->k2 * r4 + b->k3 * r2 * r4 + b->k4 * r4 * r4;
    const float pdist = 1.0f + b->p3 * r2 + b->p4 * r4;
    const float dx = x * cdist +
                     (b->p1 * (3.0f * x * x + y * y) + 2.0f * b->p2 * x * y) * pdist * norm2 +
                     b->s1 * r2;
    const float dy = y * cdist +
                     (b->p2 * (x * x + 3.0f * y * y) + 2.0f * b->p1 * x * y) * pdist * norm2 +
                     b->s2 * r2;
    return make_float2(dx, dy);
}

REFINE_FN float2 BrownCorrectionCl_project(const BrownCorrectionCl* b, float2 p) {
    const float2 d = BrownCorrectionCl_eval(b, p);
    return make_float2(p.x + d.x, p.y + d.y);
}

// Derivatives of the corrected point by x (dx) and by y (dy), without the r2max limit; the
// radial factor is floored at 0.5.
REFINE_FN void BrownCorrectionCl_deriv(const BrownCorrectionCl* b,
                                       float2 p,
                                       float2* ddx,
                                       float2* ddy) {
    const float x = p.x;
    const float y = p.y;
    const float r2 = x * x + y * y;
    const float r4 = r2 * r2;
    const float r6 = r4 * r2;
    const float r8 = r4 * r4;
    const float c = fmax(1.0f + b->k1 * r2 + b->k2 * r4 + b->k3 * r6 + b->k4 * r8, 0.5f);
    const float pdist = 1.0f + b->p3 * r2 + b->p4 * r4;
    const float t1 = b->p1 * (2.0f * x * x + r2) + 2.0f * b->p2 * x * y;
    const float t2 = b->p2 * (2.0f * y * y + r2) + 2.0f * b->p1 * x * y;
    for (int k = 0; k < 2; ++k) {
        const float ex = k == 0 ? 1.0f : 0.0f;
        const float ey = k == 0 ? 0.0f : 1.0f;
        const float dr2 = 2.0f * (x * ex + y * ey);
        const float dxy = x * ey + y * ex;
        const float dc =
            dr2 * (b->k1 + 2.0f * b->k2 * r2 + 3.0f * b->k3 * r4 + 4.0f * b->k4 * r6);
        const float dp = dr2 * (b->p3 + 2.0f * b->p4 * r2);
        const float2 d = make_float2(
            ex * c + x * dc + pdist * (b->p1 * (4.0f * x * ex + dr2) + 2.0f * b->p2 * dxy) +
                dp * t1 + b->s1 * dr2,
            ey * c + y * dc + pdist * (b->p2 * (4.0f * y * ey + dr2) + 2.0f * b->p1 * dxy) +
                dp * t2 + b->s2 * dr2);
        if (k == 0) {
            *ddx = d;
        } else {
            *ddy = d;
        }
    }
}

// Five fixed-point steps from the distorted point, no convergence test and no radius limit,
// as the host does.
REFINE_FN float2 BrownCorrectionCl_unproject(const BrownCorrectionCl* b, float2 p0) {
    float x = p0.x;
    float y = p0.y;
    for (int it = 0; it < 5; ++it) {
        const float r2 = x * x + y * y;
        const float r4 = r2 * r2;
        const float icdist =
            1.0f / (1.0f + b->k1 * r2 + b->k2 * r4 + b->k3 * r2 * r4 + b->k4 * r4 * r4);
        const float pdist = 1.0f + b->p3 * r2 + b->p4 * r4;
        const float deltax = pdist * (b->p1 * (r2 + 2.0f * x * x) + 2.0f * b->p2 * x * y) +
                             b->s1 * r2;
        const float deltay = pdist * (b->p2 * (r2 + 2.0f * y * y) + 2.0f * b->p1 * x * y) +
                             b->s2 * r2;
        const float nx = (p0.x - deltax) * icdist;
        const float ny = (p0.y - deltay) * icdist;
        x = nx;
        y = ny;
    }
    return make_float2(x, y);
}

// ---- Ebner correction, in pixel units

REFINE_FN float2 EbnerCorrectionCl_eval(const EbnerCorrectionCl* e, float2 p) {
    const float x = p.x;
    const float y = p.y;
    const float bb = 2.0f * e->b * e->b / 3.0f;
    const float X = x * x - bb;
    const float Y = y * y - bb;
    const float* q = e->p;
    const float dx = q[0] * x + q[1] * y - 2.0f * q[2] * X + q[3] * x * y + q[4] * Y +
                     q[6] * x * Y + q[8] * y * X + q[10] * X * Y;
    const float dy = -q[0] * y + q[1] * x + q[2] * x * y - 2.0f * q[3] * Y + q[5] * X +
                     q[7] * y * X + q[9] * x * Y + q[11] * X * Y;
    return make_float2(dx, dy);
}

REFINE_FN float2 EbnerCorrectionCl_project(const EbnerCorrectionCl* e, float2 p) {
    const float2 d = EbnerCorrectionCl_eval(e, p);
    return make_float2(p.x + d.x, p.y + d.y);
}

REFINE_FN float2 EbnerCorrectionCl_unproject(const EbnerCorrectionCl* e, float2 p0) {
    float2 p = p0;
    for (int it = 0; it < 5; ++it) {
        const float2 d = EbnerCorrectionCl_eval(e, p);
        p = make_float2(p0.x - d.x, p0.y - d.y);
    }
    return p;
}

REFINE_FN void EbnerCorrectionCl_deriv(const EbnerCorrectionCl* e,
                                       float2 p,
                                       float2* ddx,
                                       float2* ddy) {
    const float x = p.x;
    const float y = p.y;
    const float bb = 2.0f * e->b * e->b / 3.0f;
    const float X = x * x - bb;
    const float Y = y * y - bb;
    const float* q = e->p;
    *ddx = make_float2(1.0f + q[0] - 4.0f * q[2] * x + q[3] * y + q[6] * Y + 2.0f * q[8] * x * y +
                           2.0f * q[10] * x * Y,
                       q[1] + q[2] * y + 2.0f * q[5] * x + 2.0f * q[7] * x * y + q[9] * Y +
                           2.0f * q[11] * x * Y);
    *ddy = make_float2(q[1] + q[3] * x + 2.0f * q[4] * y + 2.0f * q[6] * x * y + q[8] * X +
                           2.0f * q[10] * y * X,
                       1.0f - q[0] + q[2] * x - 4.0f * q[3] * y + q[7] * X +
                           2.0f * q[9] * x * y + 2.0f * q[11] * y * X);
}

// ---- calibration

REFINE_FN int CalibrationCl_isOmniDirectional(const CalibrationCl* c) {
    return c->type < 0 || c->type > 3;
}

REFINE_FN float2 CalibrationCl_linear(const CalibrationCl* c, float a, float b) {
    return make_float2((float)c->width * 0.5f + c->cx + c->f * a + c->b1 * a + c->b2 * b,
                       (float)c->height * 0.5f + c->cy + c->f * b);
}

// Fisheye scale of the radius and its derivative by the radius; on the axis the scale tends to
// 1 and the derivative to 0, which is used there instead of 0 / 0.
REFINE_FN float CalibrationCl_fisheyeScale(int type, float r) {
    if (r == 0.0f) return 1.0f;
    const float a = atan(r);
    return type == 2 ? a / r : 2.0f * sin(a * 0.5f) / r;
}

REFINE_FN float2 CalibrationCl_project(const CalibrationCl* c, float3 p) {
    const int type = c->type;
    if (type >= 0 && type <= 3) {
        const float iz = p.z != 0.0f ? 1.0f / p.z : p.z;
        float x = p.x * iz;
        float y = p.y * iz;
        if (type == 0) return CalibrationCl_linear(c, x, y);
        if (type != 1) {
            const float n = CalibrationCl_fisheyeScale(type, sqrt(x * x + y * y));
            x *= n;
            y *= n;
        }
        float2 q = make_float2(x, y);
        if (c->brown_enabled != 0) q = BrownCorrectionCl_project(&c->brown, q);
        float2 d = make_float2(c->f * q.x + c->b1 * q.x + c->b2 * q.y, c->f * q.y);
        if (c->ebner_enabled != 0) d = EbnerCorrectionCl_project(&c->ebner, d);
        return make_float2(d.x + (float)c->width * 0.5f + c->cx,
                           d.y + (float)c->height * 0.5f + c->cy);
    }
    switch (type) {
        case 4:
            return CalibrationCl_linear(c, atan2(p.x, p.z), atan2(p.y, sqrt(p.x * p.x + p.z * p.z)));
        case 5:
            return CalibrationCl_linear(c, atan2(p.x, sqrt(p.y * p.y + p.z * p.z)), atan2(p.y, p.z));
        case 6:
            return CalibrationCl_linear(c, atan2(p.x, p.z), p.y / sqrt(p.x * p.x + p.z * p.z));
        case 7:
            return CalibrationCl_linear(c, p.x / sqrt(p.y * p.y + p.z * p.z), atan2(p.y, p.z));
        case 239: {
            const float theta = atan2(p.y, p.z);
            const float tau = p.x / sqrt(p.y * p.y + p.z * p.z);
            const float delta = c->fourier.offset + c->fourier.cos_term * cos(theta) +
                                c->fourier.sin_term * sin(theta);
            return CalibrationCl_linear(c, atan((tau + delta) * exp(c->fourier.log_scale)), theta);
        }
        default:
            return make_float2(0.0f, 0.0f);
    }
}

REFINE_FN float3 CalibrationCl_unproject(const CalibrationCl* c, float2 px) {
    const float y = (px.y - (float)c->height * 0.5f - c->cy) / c->f;
    const float x = (px.x - (float)c->width * 0.5f - c->cx - c->b2 * y) / (c->f + c->b1);
    switch (c->type) {
        case 0:
            return make_float3(x, y, 1.0f);
        case 1: {
            const float2 q = BrownCorrectionCl_unproject(&c->brown, make_float2(x, y));
            return make_float3(q.x, q.y, 1.0f);
        }
        case 2:
        case 3: {
            const float2 q = BrownCorrectionCl_unproject(&c->brown, make_float2(x, y));
            const float r = sqrt(q.x * q.x + q.y * q.y);
            float s = 1.0f;
            if (r != 0.0f) s = c->type == 2 ? tan(r) / r : tan(2.0f * asin(r * 0.5f)) / r;
            return make_float3(q.x * s, q.y * s, 1.0f);
        }
        case 4:
            return make_float3(sin(x) * cos(y), sin(y), cos(x) * cos(y));
        case 5:
            return make_float3(sin(x), sin(y) * cos(x), cos(x) * cos(y));
        case 6:
            return normalize(make_float3(sin(x), y, cos(x)));
        case 7:
            return normalize(make_float3(x, sin(y), cos(y)));
        case 239: {
            const float delta = c->fourier.offset + c->fourier.cos_term * cos(y) +
                                c->fourier.sin_term * sin(y);
            return normalize(
                make_float3(tan(x) * exp(-c->fourier.log_scale) - delta, sin(y), cos(y)));
        }
        default:
            return make_float3(0.0f, 0.0f, 0.0f);
    }
}

// d(u, v) by camera-space X, Y and Z. Types 5, 7 and 239 get the exact derivatives of their
// projections (by central formulas of the angles), so the gradient is defined for every camera.
REFINE_FN void CalibrationCl_deriv(
    const CalibrationCl* c, float3 p, float2* ddx, float2* ddy, float2* ddz) {
    const int type = c->type;
    float2 d[3];
    if (type >= 0 && type <= 3) {
        const float iz = p.z != 0.0f ? 1.0f / p.z : p.z;
        if (type == 0) {
            const float2 g0 = make_float2(iz, 0.0f);
            const float2 g1 = make_float2(0.0f, iz);
            const float2 g2 = make_float2(-p.x * iz * iz, -p.y * iz * iz);
            d[0] = make_float2(c->f * g0.x + c->b1 * g0.x + c->b2 * g0.y, c->f * g0.y);
            d[1] = make_float2(c->f * g1.x + c->b1 * g1.x + c->b2 * g1.y, c->f * g1.y);
            d[2] = make_float2(c->f * g2.x + c->b1 * g2.x + c->b2 * g2.y, c->f * g2.y);
        } else {
            float x = p.x * iz;
            float y = p.y * iz;
            d[0] = make_float2(iz, 0.0f);
            d[1] = make_float2(0.0f, iz);
            d[2] = make_float2(-x * iz, -y * iz);
            if (type != 1) {
                const float r = sqrt(x * x + y * y);
                float n = 1.0f;
                float dn = 0.0f;
                if (r != 0.0f) {
                    const float a = atan(r);
                    if (type == 2) {
                        n = a / r;
                        dn = (1.0f / (1.0f + r * r) - n) / r;
                    } else {
                        n = 2.0f * sin(a * 0.5f) / r;
                        dn = (cos(a * 0.5f) / (1.0f + r * r) - n) / r;
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    const float proj = r != 0.0f ? (x * d[k].x + y * d[k].y) * dn / r : 0.0f;
                    d[k] = make_float2(d[k].x * n + x * proj, d[k].y * n + y * proj);
                }
                x *= n;
                y *= n;
            }
            if (c->brown_enabled != 0) {
                float2 jx;
                float2 jy;
                BrownCorrectionCl_deriv(&c->brown, make_float2(x, y), &jx, &jy);
                for (int k = 0; k < 3; ++k) {
                    d[k] = make_float2(jx.x * d[k].x + jy.x * d[k].y, jx.y * d[k].x + jy.y * d[k].y);
                }
                const float2 q = BrownCorrectionCl_project(&c->brown, make_float2(x, y));
                x = q.x;
                y = q.y;
            }
            for (int k = 0; k < 3; ++k) {
                d[k] = make_float2((c->f + c->b1) * d[k].x + c->b2 * d[k].y, c->f * d[k].y);
            }
            if (c->ebner_enabled != 0) {
                const float2 uv = make_float2((c->f + c->b1) * x + c->b2 * y, c->f * y);
                float2 ex;
                float2 ey;
                EbnerCorrectionCl_deriv(&c->ebner, uv, &ex, &ey);
                for (int k = 0; k < 3; ++k) {
                    d[k] = make_float2(ex.x * d[k].x + ey.x * d[k].y, ex.y * d[k].x + ey.y * d[k].y);
                }
            }
        }
    } else {
        const float X = p.x;
        const float Y = p.y;
        const float Z = p.z;
        for (int k = 0; k < 3; ++k) {
            const float ex = k == 0 ? 1.0f : 0.0f;
            const float ey = k == 1 ? 1.0f : 0.0f;
            const float ez = k == 2 ? 1.0f : 0.0f;
            float da = 0.0f;
            float db = 0.0f;
            if (type == 4 || type == 6) {
                const float rho = sqrt(X * X + Z * Z);
                const float drho = (X * ex + Z * ez) / rho;
                da = (Z * ex - X * ez) / (rho * rho);
                db = type == 4 ? (rho * ey - Y * drho) / (Y * Y + rho * rho)
                               : (rho * ey - Y * drho) / (rho * rho);
            } else if (type == 5 || type == 7 || type == 239) {
                // a = atan2(X, s) (type 5) or X / s (type 7), b = atan2(Y, Z), s = |(Y, Z)|.
                const float s = sqrt(Y * Y + Z * Z);
                const float ds = (Y * ey + Z * ez) / s;
                db = (Z * ey - Y * ez) / (s * s);
                if (type == 7) {
                    da = (s * ex - X * ds) / (s * s);
                } else if (type == 5) {
                    da = (s * ex - X * ds) / (X * X + s * s);
                } else {
                    // a = atan((X / s + delta(b)) e^L).
                    const float b = atan2(Y, Z);
                    const float scale = exp(c->fourier.log_scale);
                    const float delta = c->fourier.offset + c->fourier.cos_term * cos(b) +
                                        c->fourier.sin_term * sin(b);
                    const float ddelta =
                        (-c->fourier.cos_term * sin(b) + c->fourier.sin_term * cos(b)) * db;
                    const float w = (X / s + delta) * scale;
                    da = scale * ((s * ex - X * ds) / (s * s) + ddelta) / (1.0f + w * w);
                }
            }
            d[k] = make_float2(c->f * da + c->b1 * da + c->b2 * db, c->f * db);
        }
    }
    *ddx = d[0];
    *ddy = d[1];
    *ddz = d[2];
}

// ---- rolling shutter

REFINE_FN Matrix3x3f rodrigues_vec2mat(float3 v) {
    const float theta = sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (theta < 1.1920929e-07f) return make_eye_matrix_f3x3();
    const float nx = v.x / theta;
    const float ny = v.y / theta;
    const float nz = v.z / theta;
    const float c = cos(theta);
    const float s = sin(theta);
    const float t = 1.0f - c;
    return make_matrix_f3x3(c + t * nx * nx,
                            t * nx * ny - s * nz,
                            t * nx * nz + s * ny,
                            t * ny * nx + s * nz,
                            c + t * ny * ny,
                            t * ny * nz - s * nx,
                            t * nz * nx - s * ny,
                            t * nz * ny + s * nx,
                            c + t * nz * nz);
}

REFINE_FN int RollingShutterCl_isZero(const RollingShutterCl* s) {
    return s->O[0] == 0.0f && s->O[1] == 0.0f && s->O[2] == 0.0f && s->r[0] == 0.0f &&
           s->r[1] == 0.0f && s->r[2] == 0.0f;
}

// Shutter time of row y: -1 at the top edge, 0 in the middle, +1 at the bottom edge.
REFINE_FN float coeff(float y, int height) {
    return 2.0f * y / (float)height - 1.0f;
}

REFINE_FN Matrix3x3f RollingShutterCl_R(const RollingShutterCl* s, float t) {
    return rodrigues_vec2mat(make_float3(s->r[0] * t, s->r[1] * t, s->r[2] * t));
}

// The camera at time t into the reference camera frame: rotation R(t)^T, translation O t.
REFINE_FN Matrix4x4f RollingShutterCl_T(const RollingShutterCl* s, float t) {
    return mul_f4x4(make_translation_f4x4(make_float3(s->O[0] * t, s->O[1] * t, s->O[2] * t)),
                    make_rotation_f4x4(transpose_f3x3(RollingShutterCl_R(s, t))));
}

// The exact inverse of T(t): X becomes R(t) (X - O t).
REFINE_FN Matrix4x4f RollingShutterCl_Tinv_2(const RollingShutterCl* s, float t) {
    return mul_f4x4(make_rotation_f4x4(RollingShutterCl_R(s, t)),
                    make_translation_f4x4(make_float3(-s->O[0] * t, -s->O[1] * t, -s->O[2] * t)));
}

REFINE_FN Matrix4x4f RollingShutterCl_T_3(const RollingShutterCl* s, float y, int height) {
    return RollingShutterCl_T(s, coeff(y, height));
}

REFINE_FN Matrix4x4f RollingShutterCl_Tinv_3(const RollingShutterCl* s, float y, int height) {
    return RollingShutterCl_Tinv_2(s, coeff(y, height));
}

// ---- camera

// Perspective cameras see only points in front of the centre plane and not at the centre.
REFINE_FN int CameraTransformCl_visible(const CameraTransformCl* camera, float4 p) {
    if (CalibrationCl_isOmniDirectional(&camera->c)) return 1;
    if (p.z <= 0.0f) return 0;
    if (p.x * p.x + p.y * p.y + p.z * p.z < 1.4210855e-14f) return 0;
    return 1;
}

// Image pixel and depth of a chunk point (w normally 1). Returns 0, writing nothing, for a
// point a perspective camera cannot see or when the rolling-shutter rounds do not settle within
// one pixel.
REFINE_FN int CameraTransformCl_project_f3(const CameraTransformCl* camera, float4 x, float3* out) {
    const float4 pc = mul_f4x4_f4(camera->tinv, x);
    if (!CameraTransformCl_visible(camera, pc)) return 0;
    float2 px = CalibrationCl_project(&camera->c, xyz_f4(pc));
    if (RollingShutterCl_isZero(&camera->s) == 0) {
        float2 delta = make_float2(0.0f, 0.0f);
        for (int it = 0; it < 5; ++it) {
            const Matrix4x4f T = RollingShutterCl_Tinv_3(&camera->s, px.y, camera->c.height);
            const float4 pr = mul_f4x4_f4(T, pc);
            if (!CameraTransformCl_visible(camera, pr)) return 0;
            const float2 p = CalibrationCl_project(&camera->c, xyz_f4(pr));
            delta = make_float2(p.x - px.x, p.y - px.y);
            px = make_float2(px.x + delta.x, px.y + delta.y);
        }
        if (delta.x * delta.x + delta.y * delta.y > 1.0f) return 0;
    }
    px = transformPoint_f3x3(camera->f, px);
    const float depth = CalibrationCl_isOmniDirectional(&camera->c)
                            ? sqrt(pc.x * pc.x + pc.y * pc.y + pc.z * pc.z)
                            : pc.z;
    *out = make_float3(px.x, px.y, depth);
    return 1;
}

REFINE_FN int CameraTransformCl_project_f2(const CameraTransformCl* camera, float4 x, float2* out) {
    float3 p;
    if (!CameraTransformCl_project_f3(camera, x, &p)) return 0;
    *out = make_float2(p.x, p.y);
    return 1;
}

// The chunk point at camera depth 1 on the ray of image pixel p0 (Z = 1 for perspective
// cameras, unit distance for the others).
REFINE_FN float3 CameraTransformCl_unproject(const CameraTransformCl* camera, float2 p0) {
    const float2 p = transformPoint_f3x3(camera->finv, p0);
    float3 q = CalibrationCl_unproject(&camera->c, p);
    if (RollingShutterCl_isZero(&camera->s) == 0) {
        q = transformPoint(RollingShutterCl_T_3(&camera->s, p.y, camera->c.height), q);
    }
    return transformPoint(camera->t, q);
}

REFINE_FN float3 CameraTransformCl_center(const CameraTransformCl* camera) {
    return extract_translation_f4x4(camera->t);
}

// d(u, v) of the image pixel by chunk x, y and z at the point x whose pixel is p. The shutter
// row is held fixed and a uniform chunk scale is ignored.
REFINE_FN void CameraTransformCl_deriv(const CameraTransformCl* camera,
                                       float3 x,
                                       float2 p,
                                       float2* ddx,
                                       float2* ddy,
                                       float2* ddz) {
    const float4 pc = mul_f4x4_f4(camera->tinv, make_float4(x.x, x.y, x.z, 1.0f));
    const Matrix4x4f T = RollingShutterCl_Tinv_3(&camera->s, p.y, camera->c.height);
    const float4 pr = mul_f4x4_f4(T, pc);
    const Matrix3x3f R =
        mul_f3x3(extract_rotation_f4x4(T), extract_rotation_f4x4(camera->tinv));
    float2 g[3];
    CalibrationCl_deriv(&camera->c, xyz_f4(pr), &g[0], &g[1], &g[2]);
    const Matrix3x3f f = camera->f;
    for (int k = 0; k < 3; ++k) {
        g[k] = make_float2(f.m[0][0] * g[k].x + f.m[0][1] * g[k].y,
                           f.m[1][0] * g[k].x + f.m[1][1] * g[k].y);
    }
    float2 out[3];
    for (int j = 0; j < 3; ++j) {
        out[j] = make_float2(g[0].x * R.m[0][j] + g[1].x * R.m[1][j] + g[2].x * R.m[2][j],
                             g[0].y * R.m[0][j] + g[1].y * R.m[1][j] + g[2].y * R.m[2][j]);
    }
    *ddx = out[0];
    *ddy = out[1];
    *ddz = out[2];
}
