#include "document/camera_reference.h"

#include "core/rotation.h"
#include "core/text_format.h"
#include "document/meta_data.h"

#include <cmath>

namespace quarvel {

namespace {

// A tag read as a number: absent, unparsable or non-finite texts read as 0.
double number(const MetaData& meta, const char* key) {
    const double value = parseDouble(meta.value(key, ""));
    return std::isfinite(value) ? value : 0;
}

bool anyOf(const MetaData& meta, const char* a, const char* b, const char* c) {
    return meta.contains(a) || meta.contains(b) || meta.contains(c);
}

struct AttitudeKeys {
    const char* yaw;
    const char* pitch;
    const char* roll;
    bool gimbal;
};

// In this order; the last group present wins.
const AttitudeKeys kAttitudeGroups[] = {
    {"Exif/GPSImgDirection", "Exif/GPSPitch", "Exif/GPSRoll", false},
    {"Pix4D/Yaw", "Pix4D/Pitch", "Pix4D/Roll", false},
    {"Sensefly/Yaw", "Sensefly/Pitch", "Sensefly/Roll", false},
    {"Sensefly/Heading", "Sensefly/PitchAngle", "Sensefly/RollAngle", false},
    {"Gamaya/Yaw", "Gamaya/Pitch", "Gamaya/Roll", false},
    {"DJI/FlightYawDegree", "DJI/FlightPitchDegree", "DJI/FlightRollDegree", false},
    {"DJI/GimbalYawDegree", "DJI/GimbalPitchDegree", "DJI/GimbalRollDegree", true},
    {"PhaseOne/GPSIMUYaw", "PhaseOne/GPSIMUPitch", "PhaseOne/GPSIMURoll", false},
    {"C-Astral/C3P_Yaw", "C-Astral/C3P_Pitch", "C-Astral/C3P_Roll", false},
    {"Yuneec/CameraYaw", "Yuneec/CameraPitch", "Yuneec/CameraRoll", false},
};

// Gimbal angles count the pitch from the horizon (-90 looks straight down); the reference
// counts it from the nadir, so the camera frame is turned by +90 degrees about its x axis.
vector3<double> gimbalToReference(const vector3<double>& ypr) {
    // The double cosine of pi/2, kept as the exact product of the rotation by that angle.
    const double c = 6.123233995736766e-17;
    matrix3x3<double> x = matrix3x3<double>::identityMatrix();
    x(1, 1) = c;
    x(1, 2) = -1;
    x(2, 1) = 1;
    x(2, 2) = c;
    return yprFromRotation(rotationFromYpr(ypr) * x);
}

}  // namespace

void referenceFromMetaData(CameraBase::Reference& out,
                           const MetaData& meta,
                           bool load_orientation,
                           bool load_accuracy) {
    out = CameraBase::Reference();

    if (anyOf(meta, "Exif/GPSLongitude", "Exif/GPSLatitude", "Exif/GPSAltitude")) {
        double lon = number(meta, "Exif/GPSLongitude");
        double lat = number(meta, "Exif/GPSLatitude");
        double alt = number(meta, "Exif/GPSAltitude");
        if (meta.value("Exif/GPSLongitudeRef", "") == "W") lon = -lon;
        if (meta.value("Exif/GPSLatitudeRef", "") == "S") lat = -lat;
        if (parseInt(meta.value("Exif/GPSAltitudeRef", "")) == 1) alt = -alt;
        out.location = vector3<double>(lon, lat, alt);
        out.location_set = true;
    }
    if (anyOf(meta, "C-Astral/C3P_Latitude", "C-Astral/C3P_Longitude", "C-Astral/C3P_Altitude")) {
        out.location = vector3<double>(number(meta, "C-Astral/C3P_Longitude"),
                                       number(meta, "C-Astral/C3P_Latitude"),
                                       number(meta, "C-Astral/C3P_Altitude"));
        out.location_set = true;
    }

    if (load_orientation) {
        for (const AttitudeKeys& group : kAttitudeGroups) {
            if (!anyOf(meta, group.yaw, group.pitch, group.roll)) continue;
            vector3<double> ypr(
                number(meta, group.yaw), number(meta, group.pitch), number(meta, group.roll));
            if (group.gimbal) ypr = gimbalToReference(ypr);
            out.rotation = ypr;
            out.rotation_set = true;
        }
    }

    if (load_accuracy && out.location_set) {
        auto all = [&meta](std::initializer_list<const char*> keys) {
            for (const char* key : keys) {
                if (!meta.contains(key)) return false;
            }
            return true;
        };
        auto set = [&out](double x, double y, double z) {
            out.location_accuracy = vector3<double>(x, y, z);
            out.location_accuracy_set = true;
        };
        if (all({"Pix4D/GPSXYAccuracy", "Pix4D/GPSZAccuracy"})) {
            const double xy = number(meta, "Pix4D/GPSXYAccuracy");
            set(xy, xy, number(meta, "Pix4D/GPSZAccuracy"));
        }
        if (all({"Sensefly/GPSXYAccuracy", "Sensefly/GPSZAccuracy"})) {
            const double xy = number(meta, "Sensefly/GPSXYAccuracy");
            set(xy, xy, number(meta, "Sensefly/GPSZAccuracy"));
        }
        if (all({"DJI/RtkStdLon", "DJI/RtkStdLat", "DJI/RtkStdHgt"})) {
            set(number(meta, "DJI/RtkStdLon"),
                number(meta, "DJI/RtkStdLat"),
                number(meta, "DJI/RtkStdHgt"));
        }
        if (all({"C-Astral/C3P_GPSXAccuracy",
                 "C-Astral/C3P_GPSYAccuracy",
                 "C-Astral/C3P_GPSZAccuracy"})) {
            set(number(meta, "C-Astral/C3P_GPSXAccuracy"),
                number(meta, "C-Astral/C3P_GPSYAccuracy"),
                number(meta, "C-Astral/C3P_GPSZAccuracy"));
        }
    }

    if (out.location_set && out.location.x() == 0 && out.location.y() == 0 && out.location.z() == 0)
        out.enabled = false;
}

}  // namespace quarvel
