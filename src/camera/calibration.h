#pragma once

#include "core/matrix.h"
#include "core/vector.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace quarvel {

// Camera type codes of Calibration::type.
enum : int {
    kCameraFrameNoDistortion = 0,  // internal: pinhole without distortion blocks
    kCameraFrame = 1,
    kCameraFisheye = 2,           // equidistant
    kCameraFisheyeEquisolid = 3,  // internal
    kCameraSpherical = 4,
    kCameraTransverseSpherical = 5,
    kCameraCylindrical = 6,
    kCameraTransverseCylindrical = 7,
};

// The type string of project documents for codes 1, 2, 4 to 7; "" for the internal codes and any
// other value.
const char* cameraTypeName(int type);
// The code of a document type string; a missing or unknown name means a frame camera (1).
int cameraTypeFromName(const std::string& name);

// Radial, tangential and thin-prism distortion on normalised image coordinates (x = X/Z after
// the fisheye mapping). Plain value; r2max is the squared radius beyond which the radial factor
// is held, so that a polynomial that turns back does not fold the image over itself.
struct BrownCorrection {
    double k1 = 0, k2 = 0, k3 = 0, k4 = 0;
    double p1 = 0, p2 = 0, p3 = 0, p4 = 0;
    double s1 = 0, s2 = 0;
    double r2max = 1e9;

    // Jacobian of apply by (x, y), column by column (dx'/dx, dy'/dx, dx'/dy, dy'/dy), then the
    // (dx', dy') pairs by k1, k2, k3, k4, p1, p2, p3, p4, s1, s2.
    struct Derivatives {
        double jacobian[4];
        double coefficients[20];
    };

    vector2<double> apply(const vector2<double>& p) const;
    // Approximate inverse of apply: five fixed-point rounds, no convergence test, no r2max.
    vector2<double> undistort(const vector2<double>& p) const;
    Derivatives derivatives(const vector2<double>& p) const;
    // r2max becomes the smallest positive t = r² where d/dr of r (1 + k1 r² + ... + k4 r⁸)
    // vanishes, or 1e9 when the distortion never turns back.
    void updateRadiusLimit();
};

// Ebner's twelve additional parameters on pixel offsets from the principal point; `base` is the
// grid base in pixels.
struct EbnerCorrection {
    double base = 0;
    double e[12] = {};

    struct Derivatives {
        double jacobian[4];
        double coefficients[24];
    };

    vector2<double> apply(const vector2<double>& p) const;
    Derivatives derivatives(const vector2<double>& p) const;
};

// Defined here so that the projection loops of every caller can inline them.
inline vector2<double> BrownCorrection::apply(const vector2<double>& p) const {
    const double x = p[0], y = p[1];
    const double r2 = x * x + y * y;
    double d = r2, c = 1.0;
    if (r2 > r2max) {
        d = r2max;
        c = r2max / r2;
    }
    const double radial = d * (k1 + d * (k2 + d * (k3 + d * k4)));
    const double t = 1.0 + d * (p3 + d * p4);
    return {x + x * radial + t * c * (p1 * (3 * x * x + y * y) + 2 * p2 * x * y) + s1 * d,
            y + y * radial + t * c * (p2 * (x * x + 3 * y * y) + 2 * p1 * x * y) + s2 * d};
}

inline vector2<double> EbnerCorrection::apply(const vector2<double>& p) const {
    const double x = p[0], y = p[1];
    const double q = 2 * base * base / 3;
    const double xx = x * x - q, yy = y * y - q;
    return {x + e[0] * x + e[1] * y - 2 * e[2] * xx + e[3] * x * y + e[4] * yy + e[6] * x * yy +
                e[8] * y * xx + e[10] * xx * yy,
            y - e[0] * y + e[1] * x + e[2] * x * y - 2 * e[3] * yy + e[5] * xx + e[7] * y * xx +
                e[9] * x * yy + e[11] * xx * yy};
}

// The camera model of one sensor: maps a camera-frame point (X right, Y down, Z forward) to a
// pixel (origin at the top-left image corner, centre at (width/2, height/2)) and back. Works in
// pixels throughout. A plain value without pointers: copy it freely, share it read-only across
// threads; every method is a pure function of the record.
struct Calibration {
    // Indices of the estimated parameters (numbering of parameterName) and their covariance
    // matrix, row by row. Empty: no covariance known.
    struct Covariance {
        std::vector<int> params;
        std::vector<double> coeffs;
    };

    // 30 columns of (du, dv): X, Y, Z of the point, then calibration parameter j - 3.
    struct Derivatives {
        double d[60];
        double& du(int column) { return d[2 * column]; }
        double& dv(int column) { return d[2 * column + 1]; }
        double du(int column) const { return d[2 * column]; }
        double dv(int column) const { return d[2 * column + 1]; }
        void clear();
    };

    static constexpr int kParameterCount = 13;  // f, cx, cy, b1, b2, k1..k4, p1..p4

    std::int32_t type = kCameraFrame;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double f = 0;   // focal length in pixels (vertical scale)
    double cx = 0;  // principal point minus width/2
    double cy = 0;  // principal point minus height/2
    double b1 = 0;  // affinity: horizontal scale is f + b1
    double b2 = 0;  // non-orthogonality
    bool brownEnabled = true;
    bool ebnerEnabled = false;
    BrownCorrection brown;
    EbnerCorrection ebner;

    Calibration() = default;
    // Defaults with the type's own focal length: a 50 mm lens on a 36 x 24 mm frame for the
    // frame and fisheye codes, one turn across the image for the all-around codes.
    Calibration(int type, std::uint64_t width, std::uint64_t height);

    vector2<double> project(const vector3<double>& point) const;
    // A direction with Z = 1 (codes 0 to 3) or of unit length (codes 4 to 7). A calibration
    // whose f or f + b1 is zero or not finite has no rays: it gives (0, 0, 0), as does an
    // unknown type.
    vector3<double> unproject(const vector2<double>& pixel) const;
    double inverseFocal() const { return f > 0 ? 1.0 / f : 0.0; }
    // [[f + b1, b2, w/2 + cx], [0, f, h/2 + cy], [0, 0, 1]] for the frame and fisheye codes
    // (0 to 3); the identity for the all-around codes.
    matrix3x3<double> cameraMatrix() const;

    // Derivatives of project at the point. Columns 0 to 2 are written for codes 0 to 4 and 6,
    // the calibration columns for codes 0 to 3 (distortion blocks that are switched off get
    // zero columns); nothing is written for codes 5 and 7.
    void projectionDerivatives(Derivatives& out, const vector3<double>& point) const;
    // project(point) - observed; for the spherical code the column difference is wrapped into
    // [-pi f, pi f].
    vector2<double> reprojectionError(const vector3<double>& point,
                                      const vector2<double>& observed) const;

    static const char* parameterName(unsigned index);
    double parameter(unsigned index) const;
    void setParameter(unsigned index, double value);
    void updateDistortionLimit() { brown.updateRadiusLimit(); }

    // True when every number of the record is finite.
    bool isFinite() const;
};

// Copied bytewise into caches and device records.
static_assert(std::is_trivially_copyable<Calibration>::value,
              "Calibration must stay a plain value");

// Least-squares line y = slope x + intercept. False, leaving both outputs untouched, when the
// abscissas have no spread (fewer than two distinct x) or the sums overflow.
[[nodiscard]] bool fitLine(const std::vector<vector2<double>>& points,
                           double& slope,
                           double& intercept);

}  // namespace quarvel
