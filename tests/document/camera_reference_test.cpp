#include "document/camera_reference.h"

#include "document/meta_data.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

MetaData store(const Items& items) {
    MetaData meta;
    for (const auto& item : items) meta.setValue(item.first, item.second);
    return meta;
}

void expectVector(const vector3<double>& v, double x, double y, double z) {
    EXPECT_NEAR(v.x(), x, 1e-9);
    EXPECT_NEAR(v.y(), y, 1e-9);
    EXPECT_NEAR(v.z(), z, 1e-9);
}

TEST(ReferenceFromMetaData, Position) {
    struct Case {
        const char* name;
        Items items;
        bool set;
        double x, y, z;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false, 0, 0, 0, true},
        {"altitude only", {{"Exif/GPSAltitude", "35"}}, true, 0, 0, 35, true},
        {"west",
         {{"Exif/GPSLongitude", "12.5"}, {"Exif/GPSLongitudeRef", "W"}},
         true,
         -12.5,
         0,
         0,
         true},
        {"lower-case west",
         {{"Exif/GPSLongitude", "12.5"}, {"Exif/GPSLongitudeRef", "w"}},
         true,
         12.5,
         0,
         0,
         true},
        {"south",
         {{"Exif/GPSLatitude", "50.5"}, {"Exif/GPSLatitudeRef", "S"}},
         true,
         0,
         -50.5,
         0,
         true},
        {"below sea level",
         {{"Exif/GPSAltitude", "35"}, {"Exif/GPSAltitudeRef", "1"}},
         true,
         0,
         0,
         -35,
         true},
        {"fraction",
         {{"Exif/GPSAltitude", "7/2"}, {"Exif/GPSAltitudeRef", "0"}},
         true,
         0,
         0,
         3.5,
         true},
        {"vendor replaces",
         {{"Exif/GPSLongitude", "8"}, {"Exif/GPSLatitude", "47"}, {"C-Astral/C3P_Altitude", "410"}},
         true,
         0,
         0,
         410,
         true},
        {"all zero",
         {{"Exif/GPSLongitude", "0"}, {"Exif/GPSLatitude", "0"}, {"Exif/GPSAltitude", "0"}},
         true,
         0,
         0,
         0,
         false},
        {"zero denominator",
         {{"Exif/GPSAltitude", "5/0"}, {"Exif/GPSLatitude", "1"}},
         true,
         0,
         1,
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBase::Reference ref;
        ref.location_set = !c.set;  // the call must reset the record
        referenceFromMetaData(ref, store(c.items), true, true);
        EXPECT_EQ(ref.location_set, c.set);
        expectVector(ref.location, c.x, c.y, c.z);
        EXPECT_EQ(ref.enabled, c.enabled);
        EXPECT_FALSE(ref.rotation_set);
        EXPECT_FALSE(ref.location_accuracy_set);
        EXPECT_FALSE(ref.rotation_accuracy_set);
    }
}

TEST(ReferenceFromMetaData, Attitude) {
    struct Case {
        const char* name;
        Items items;
        double yaw, pitch, roll;
    };
    const std::vector<Case> cases = {
        {"gimbal nadir",
         {{"DJI/GimbalYawDegree", "30"},
          {"DJI/GimbalPitchDegree", "-90"},
          {"DJI/GimbalRollDegree", "0"}},
         30,
         0,
         0},
        {"gimbal oblique",
         {{"DJI/GimbalYawDegree", "30"}, {"DJI/GimbalPitchDegree", "-45"}},
         30,
         45,
         0},
        {"gimbal negative yaw",
         {{"DJI/GimbalYawDegree", "-20"},
          {"DJI/GimbalPitchDegree", "-60"},
          {"DJI/GimbalRollDegree", "+0.00"}},
         340,
         30,
         0},
        {"gimbal after flight",
         {{"DJI/FlightYawDegree", "10"},
          {"DJI/FlightPitchDegree", "3"},
          {"DJI/GimbalYawDegree", "30"},
          {"DJI/GimbalPitchDegree", "-90"}},
         30,
         0,
         0},
        {"flight only",
         {{"DJI/FlightYawDegree", "10"},
          {"DJI/FlightPitchDegree", "3"},
          {"DJI/FlightRollDegree", "-1"}},
         10,
         3,
         -1},
        {"exif direction", {{"Exif/GPSImgDirection", "123"}}, 123, 0, 0},
        {"yuneec roll last",
         {{"Pix4D/Yaw", "5"}, {"Pix4D/Pitch", "6"}, {"Yuneec/CameraRoll", "7"}},
         0,
         0,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraBase::Reference ref;
        referenceFromMetaData(ref, store(c.items), true, false);
        EXPECT_TRUE(ref.rotation_set);
        expectVector(ref.rotation, c.yaw, c.pitch, c.roll);
        CameraBase::Reference off;
        referenceFromMetaData(off, store(c.items), false, false);
        EXPECT_FALSE(off.rotation_set);
        expectVector(off.rotation, 0, 0, 0);
    }
}

TEST(ReferenceFromMetaData, Accuracy) {
    const Items position = {{"Exif/GPSLatitude", "47"}, {"Exif/GPSLongitude", "8"}};
    struct Case {
        const char* name;
        Items items;
        bool with_position;
        bool set;
        double x, y, z;
    };
    const std::vector<Case> cases = {
        {"pix4d",
         {{"Pix4D/GPSXYAccuracy", "0.5"}, {"Pix4D/GPSZAccuracy", "1.5"}},
         true,
         true,
         0.5,
         0.5,
         1.5},
        {"pix4d incomplete", {{"Pix4D/GPSXYAccuracy", "0.5"}}, true, false, 0, 0, 0},
        {"dji rtk wins",
         {{"Pix4D/GPSXYAccuracy", "0.5"},
          {"Pix4D/GPSZAccuracy", "1.5"},
          {"DJI/RtkStdLon", "0.01"},
          {"DJI/RtkStdLat", "0.02"},
          {"DJI/RtkStdHgt", "0.03"}},
         true,
         true,
         0.01,
         0.02,
         0.03},
        {"no position",
         {{"Pix4D/GPSXYAccuracy", "0.5"}, {"Pix4D/GPSZAccuracy", "1.5"}},
         false,
         false,
         0,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Items items = c.items;
        if (c.with_position) items.insert(items.end(), position.begin(), position.end());
        CameraBase::Reference ref;
        referenceFromMetaData(ref, store(items), false, true);
        EXPECT_EQ(ref.location_accuracy_set, c.set);
        expectVector(ref.location_accuracy, c.x, c.y, c.z);
        CameraBase::Reference off;
        referenceFromMetaData(off, store(items), false, false);
        EXPECT_FALSE(off.location_accuracy_set);
    }
}

}  // namespace
}  // namespace quarvel
