#include "core/base64.h"
#include "core/rotation.h"
#include "core/text_format.h"
#include "document/meta_data.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace quarvel {

namespace {

// Diagonal of a 36 x 24 mm frame in millimetres.
constexpr double kFullFrameDiagonal = 43.266615305567875;
constexpr double kPi = 3.141592653589793;

double finiteOr(double value, double fallback) {
    return std::isfinite(value) ? value : fallback;
}

double imageDiagonal(const MetaData& meta) {
    const double w = static_cast<int32_t>(meta.imageWidth());
    const double h = static_cast<int32_t>(meta.imageHeight());
    return std::sqrt(w * w + h * h);
}

std::string captureDate(const MetaData& meta) {
    if (meta.contains("Exif/DateTimeOriginal")) return meta.value("Exif/DateTimeOriginal");
    return meta.value("Exif/DateTime");
}

float readLeFloat(const unsigned char* p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Fits one transform to samples (x, y, multiplier); a sample the model makes non-positive or
// non-finite (a zero or negative polynomial) fails the fit, so no correction is installed.
Vignetting fitSamples(const std::vector<vector3<double>>& samples, bool verbose) {
    for (const auto& s : samples) {
        if (!std::isfinite(s.z()) || s.z() <= 0) return Vignetting();
    }
    Vignetting::ChannelTransform transform;
    if (!transform.init(samples, verbose)) return Vignetting();
    Vignetting result;
    result.channels.push_back(transform);
    return result;
}

}  // namespace

time_t MetaData::captureTime() const {
    return parseExifDate(captureDate(*this));
}

time_t MetaData::gpsTime() const {
    return exifDateToGpsTime(captureDate(*this));
}

double MetaData::focalLength() const {
    return finiteOr(parseDouble(value("Exif/FocalLength", "0")), 0);
}

bool MetaData::hasFocalLength() const {
    return (contains("Exif/FocalLength") && contains("Exif/FocalPlaneXResolution") &&
            contains("Exif/FocalPlaneYResolution")) ||
           contains("Exif/FocalLengthIn35mmFilm");
}

std::pair<double, double> MetaData::pixelSize() const {
    const double x = parseDouble(value("Exif/FocalPlaneXResolution", "0"));
    const double y = parseDouble(value("Exif/FocalPlaneYResolution", "0"));
    const double f = parseDouble(value("Exif/FocalLength", "0"));
    const double f35 = parseDouble(value("Exif/FocalLengthIn35mmFilm", "0"));
    // A resolution so small that its reciprocal overflows is as unusable as a missing one.
    if (x > 0 && y > 0 && std::isfinite(1 / x) && std::isfinite(1 / y)) {
        double px = 1 / x, py = 1 / y;
        const double mean = (px + py) / 2;
        // Resolutions that differ by rounding only describe square pixels.
        if (std::fabs(px - py) < 0.05 * mean) px = py = mean;
        return {px, py};
    }
    const double d = imageDiagonal(*this);
    if (f > 0 && f35 > 0 && d > 0) {
        const double p = f / (d * f35 / kFullFrameDiagonal);
        if (std::isfinite(p)) return {p, p};
    }
    return {0, 0};
}

Calibration MetaData::calibration() const {
    const int32_t w = static_cast<int32_t>(imageWidth());
    const int32_t h = static_cast<int32_t>(imageHeight());
    Calibration calib(kCameraFrame, w > 0 ? w : 0, h > 0 ? h : 0);
    const double d = imageDiagonal(*this);

    const float f_mm = parseFloat(value("Exif/FocalLength", "0"));
    const float f35 = parseFloat(value("Exif/FocalLengthIn35mmFilm", "0"));
    float xr = parseFloat(value("Exif/FocalPlaneXResolution", "0"));
    float yr = parseFloat(value("Exif/FocalPlaneYResolution", "0"));
    const int unit = parseInt(value("Exif/FocalPlaneResolutionUnit", "0"));
    if (unit == 2) {
        xr /= 25.4f;
        yr /= 25.4f;
    } else if (unit == 3) {
        xr /= 10.0f;
        yr /= 10.0f;
    }
    const std::string model = value("Exif/Model", "");

    double f = calib.f;
    double cx = calib.cx;
    if (model == "FinePix REAL 3D W1" || model == "FinePix REAL 3D W3") {
        // The two lenses of these stereo cameras: the focal length follows the zoom setting and
        // the principal point is shifted by the convergence of the two optical axes.
        const double theta = parseDouble(value("MPF/ConvergenceAngle", "")) * kPi / 180;
        const int n = parseInt(value("MPF/IndividualNum", ""));
        const double zoom = (f_mm - 6.3) * 4.5 / 12.599999999999998 + 2;
        if (model == "FinePix REAL 3D W1") {
            const double s = f_mm * 1.59 - 2.9;
            f = static_cast<float>(xr + yr) * 0.5 * s;
            const double alpha = std::atan(0.077 / zoom);
            const double o = f_mm * 12.01 - 58.747;
            if (n == 1) cx = o;
            if (n == 2) cx = (alpha - theta) * f + o;
        } else {
            const double s = f_mm * 1.3559 - 1.25067;
            f = static_cast<float>(xr + yr) * 0.5 * s;
            const double beta = std::tan(std::atan(0.075 / zoom) - theta);
            if (n == 1) cx = -0.5 * beta * f;
            if (n == 2) cx = 0.5 * beta * f;
        }
    } else if (f_mm > 0 && xr > 0 && yr > 0) {
        f = (static_cast<double>(xr * f_mm) + static_cast<double>(yr * f_mm)) * 0.5;
    } else if (f35 > 0) {
        f = d * f35 / kFullFrameDiagonal;
    } else {
        f = d * 50 / kFullFrameDiagonal;
    }
    // Tags that lie (huge or broken numbers) must not put an infinity or NaN into a sensor.
    if (std::isfinite(f)) calib.f = f;
    if (std::isfinite(cx)) calib.cx = cx;
    return calib;
}

std::vector<std::string> MetaData::bandNames() const {
    std::string text;
    if (contains("Pix4D/BandName")) {
        text = value("Pix4D/BandName");
    } else if (contains("FLIR/BandName")) {
        text = value("FLIR/BandName");
    } else {
        return {};
    }
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(';', start);
        names.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

double MetaData::centralWavelength() const {
    if (contains("FLIR/CentralWavelength"))
        return finiteOr(parseDouble(value("FLIR/CentralWavelength")), 0);
    if (contains("Pix4D/CentralWavelength"))
        return finiteOr(parseDouble(value("Pix4D/CentralWavelength")), 0);
    return 0;
}

double MetaData::wavelengthFwhm() const {
    if (contains("FLIR/WavelengthFWHM"))
        return finiteOr(parseDouble(value("FLIR/WavelengthFWHM")), 0);
    if (contains("Pix4D/WavelengthFWHM"))
        return finiteOr(parseDouble(value("Pix4D/WavelengthFWHM")), 0);
    return 0;
}

RollingShutter MetaData::rollingShutter() const {
    const std::string rates = value("Pix4D/IMUAngularVelocity", "");
    const double line_ns = parseDouble(value("Pix4D/LineReadoutTime", ""));
    const double frequency = parseDouble(value("Pix4D/IMUFrequency", ""));
    if (rates.empty() || line_ns == 0 || frequency == 0) return RollingShutter();
    const std::string bytes = base64Decode(rates);
    const size_t n = bytes.size() / 24;
    if (n == 0) return RollingShutter();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    double mx = 0, my = 0, mz = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += readLeFloat(p + 24 * i + 8);
        my += readLeFloat(p + 24 * i + 12);
        mz += readLeFloat(p + 24 * i + 16);
    }
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    mz /= static_cast<double>(n);
    // Half the frame's readout time: the pose belongs to the middle row.
    const double tau = line_ns * 1e-9 * 0.5 * static_cast<double>(imageHeight());
    const vector3<double> opk(
        -(mx * 180 / kPi * tau), -(my * 180 / kPi * tau), -(mz * 180 / kPi * tau));
    if (!std::isfinite(opk.x()) || !std::isfinite(opk.y()) || !std::isfinite(opk.z()))
        return RollingShutter();
    RollingShutter result;
    result.R = rotationFromOpk(opk);
    return result;
}

Vignetting MetaData::vignetting() const {
    std::vector<std::pair<int, int>> exponents;
    std::vector<double> coefficients, radial, centre;
    if (contains("Pix4D/VignettingPolynomial2DName")) {
        const std::vector<std::string> items =
            splitValues(value("Pix4D/VignettingPolynomial2DName"));
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            exponents.emplace_back(parseInt(items[i]), parseInt(items[i + 1]));
    }
    if (contains("Pix4D/VignettingPolynomial2D"))
        coefficients = parseDoubleValues(value("Pix4D/VignettingPolynomial2D"));
    if (contains("Pix4D/VignettingPolynomial"))
        radial = parseDoubleValues(value("Pix4D/VignettingPolynomial"));
    if (contains("Pix4D/VignettingCenter"))
        centre = parseDoubleValues(value("Pix4D/VignettingCenter"));

    // Vendor models have a handful of terms; a packet listing thousands is damaged or hostile and
    // would only make the sampling slow.
    constexpr size_t kMaxTerms = 256;
    if (exponents.size() > kMaxTerms || coefficients.size() > kMaxTerms ||
        radial.size() > kMaxTerms)
        return Vignetting();
    const double w = static_cast<int32_t>(imageWidth());
    const double h = static_cast<int32_t>(imageHeight());
    std::vector<vector3<double>> samples;
    samples.reserve(100);
    if (!exponents.empty() && !coefficients.empty()) {
        if (exponents.size() != coefficients.size()) return Vignetting();
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                const double u = (j + 0.5) / 10, v = (i + 0.5) / 10;
                double sum = 0;
                for (size_t k = 0; k < coefficients.size(); ++k)
                    sum += coefficients[k] * std::pow(u, exponents[k].first) *
                           std::pow(v, exponents[k].second);
                samples.emplace_back(2 * u - 1, 2 * v - 1, 1 / sum);
            }
        }
    } else if (!radial.empty()) {
        const double cx = centre.size() > 0 ? centre[0] : w / 2;
        const double cy = centre.size() > 1 ? centre[1] : h / 2;
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                const double u = (j + 0.5) / 10, v = (i + 0.5) / 10;
                const double r = std::hypot(w * u - cx, h * v - cy);
                double sum = 1, power = 1;
                for (double p : radial) {
                    power *= r;
                    sum += p * power;
                }
                samples.emplace_back(2 * u - 1, 2 * v - 1, 1 / sum);
            }
        }
    } else {
        return Vignetting();
    }
    return fitSamples(samples, true);
}

Vignetting MetaData::radiometricVignetting() const {
    if (!contains("MicaSense/RadiometricCalibration")) return Vignetting();
    const std::vector<double> a = parseDoubleValues(value("MicaSense/RadiometricCalibration"));
    if (a.size() < 3) return Vignetting();
    const double t = parseDouble(value("Exif/ExposureTime", ""));
    // Without an exposure time the row gradient is unknown; dividing by it would install an
    // infinite correction.
    if (!(t > 0) || !std::isfinite(t)) return Vignetting();
    const double k = (a[1] / t - a[2]) * static_cast<double>(imageHeight());
    if (!std::isfinite(k)) return Vignetting();
    std::vector<vector3<double>> samples;
    samples.reserve(100);
    for (int i = 0; i < 10; ++i) {
        const double e = (i + 0.5) / 10;
        for (int j = 0; j < 10; ++j)
            samples.emplace_back(2 * (j + 0.5) / 10 - 1, 2 * e - 1, 1 / (k * e + 1));
    }
    return fitSamples(samples, false);
}

}  // namespace quarvel
