#include "document/meta_data.h"

#include "core/base64.h"
#include "core/file_utils.h"
#include "core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace quarvel {
namespace {

// Fixes the process time zone for one test and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

MetaData store(std::initializer_list<std::pair<const char*, const char*>> items) {
    MetaData meta;
    for (const auto& item : items) meta.setValue(item.first, std::string(item.second));
    return meta;
}

void expectNoInfOrNan(const MetaData& meta) {
    for (const auto& item : meta.values()) {
        SCOPED_TRACE(item.first + " = " + item.second);
        EXPECT_EQ(item.second.find("inf"), std::string::npos);
        EXPECT_EQ(item.second.find("nan"), std::string::npos);
    }
}

TEST(MetaData, CopiesAreIndependent) {
    MetaData a = store({{"Exif/Make", "DJI"}, {"Exif/Model", "FC6310"}, {"Exif", "x"}});
    MetaData b = a;
    b.setValue("Exif/Make", std::string("Sony"));
    b.removeGroup("Exif");
    a.remove("Exif");
    EXPECT_EQ(a.value("Exif/Make"), "DJI");
    EXPECT_EQ(a.size(), 2u);
    EXPECT_EQ(b.size(), 1u);
    EXPECT_TRUE(b.contains("Exif"));
    EXPECT_FALSE(b.hasGroup("Exif"));
    EXPECT_TRUE(a.hasGroup("Exif"));
    EXPECT_FALSE(store({{"ExifTool/Make", "x"}}).hasGroup("Exif"));
}

TEST(MetaData, EntriesMergeAndDefaults) {
    MetaData meta = store({{"b/x", "2"}, {"a/y", "1"}});
    EXPECT_EQ(meta.entry(0), std::make_pair(std::string("a/y"), std::string("1")));
    EXPECT_EQ(meta.entry(2), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(meta.value("c/z", "none"), "none");
    meta.setValue("a/y", Variant());
    EXPECT_EQ(meta.value("a/y"), "1");
    meta.setValue("n/v", Variant(std::vector<double>{1.5, 2}));
    EXPECT_EQ(meta.value("n/v"), "1.5;2");
    meta.merge(store({{"b/x", "3"}, {"c/z", "4"}}));
    EXPECT_EQ(meta.value("b/x"), "3");
    EXPECT_EQ(meta.value("a/y"), "1");
    EXPECT_EQ(meta.size(), 4u);
    EXPECT_EQ(meta.imageWidth(), 0u);
    meta.setValue("File/ImageWidth", std::string("abc"));
    EXPECT_EQ(meta.imageWidth(), 0u);
    meta.setImageWidth(4000);
    EXPECT_EQ(meta.imageWidth(), 4000u);
    EXPECT_EQ(splitValues("1;2,,3").size(), 4u);
}

TEST(MetaData, FileInfoDate) {
    FileInfo info;
    info.size = 123456789012ull;
    info.modified = DateTime{2021, 3, 4, 5, 6, 7, 0};
    MetaData meta;
    meta.setFileInfo(info);
    EXPECT_EQ(meta.value("System/FileSize"), "123456789012");
    EXPECT_EQ(meta.value("System/FileModifyDate"), "2021:03:04 05:06:07");
}

// Cameras write wall-clock time: a summer date in a zone with daylight saving must come out one
// hour before a winter reading of the same clock.
TEST(MetaData, ExifDatesFollowDaylightSaving) {
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(parseExifDate("2019:05:17 10:22:03"), utc(2019, 5, 17, 8, 22, 3));
    EXPECT_EQ(parseExifDate("2019:01:17 10:22:03"), utc(2019, 1, 17, 9, 22, 3));
    EXPECT_EQ(parseExifDate("2019:05:17"), 0);
    EXPECT_EQ(parseExifDate(""), 0);
    EXPECT_EQ(exifDateToGpsTime(""), 0);
    EXPECT_EQ(exifDateToGpsTime("2019:05:17 10:22:03"), utc(2019, 5, 17, 8, 22, 3) - 315964782);

    MetaData meta = store({{"Exif/DateTime", "2019:05:17 10:22:03"}});
    EXPECT_EQ(meta.captureTime(), utc(2019, 5, 17, 8, 22, 3));
    meta.setValue("Exif/DateTimeOriginal", std::string("2019:05:17 10:00:00"));
    EXPECT_EQ(meta.captureTime(), utc(2019, 5, 17, 8, 0, 0));
    meta.setValue("Exif/DateTimeOriginal", std::string());
    EXPECT_EQ(meta.captureTime(), 0);
    EXPECT_EQ(meta.gpsTime(), 0);
}

TEST(MetaData, PixelSize) {
    struct Case {
        const char* name;
        MetaData meta;
        double px, py;
    };
    const Case cases[] = {
        {"equal",
         store({{"Exif/FocalPlaneXResolution", "250"}, {"Exif/FocalPlaneYResolution", "250"}}),
         0.004,
         0.004},
        {"close",
         store({{"Exif/FocalPlaneXResolution", "250"}, {"Exif/FocalPlaneYResolution", "260"}}),
         0.00392307692307692,
         0.00392307692307692},
        {"apart",
         store({{"Exif/FocalPlaneXResolution", "250"}, {"Exif/FocalPlaneYResolution", "300"}}),
         0.004,
         0.00333333333333333},
        {"35mm",
         store({{"Exif/FocalLength", "4.5"},
                {"Exif/FocalLengthIn35mmFilm", "24"},
                {"File/ImageWidth", "4000"},
                {"File/ImageHeight", "3000"}}),
         0.0016224980739588,
         0.0016224980739588},
        {"35mm without image size",
         store({{"Exif/FocalLength", "4.5"}, {"Exif/FocalLengthIn35mmFilm", "24"}}),
         0,
         0},
        {"zero resolution",
         store({{"Exif/FocalPlaneXResolution", "0"}, {"Exif/FocalPlaneYResolution", "0"}}),
         0,
         0},
        {"zero denominator",
         store({{"Exif/FocalPlaneXResolution", "250/0"}, {"Exif/FocalPlaneYResolution", "250"}}),
         0,
         0},
        {"none", MetaData(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = c.meta.pixelSize();
        EXPECT_NEAR(size.first, c.px, 1e-15);
        EXPECT_NEAR(size.second, c.py, 1e-15);
    }
}

TEST(MetaData, DefaultCalibration) {
    struct Case {
        const char* name;
        MetaData meta;
        double f;
    };
    const Case cases[] = {
        {"no focal data",
         store({{"File/ImageWidth", "4000"}, {"File/ImageHeight", "3000"}}),
         5778.1270440128},
        {"35 mm equivalent",
         store({{"File/ImageWidth", "4000"},
                {"File/ImageHeight", "3000"},
                {"Exif/FocalLengthIn35mmFilm", "24"}}),
         5000 * 24 / 43.266615305567875},
        {"focal plane",
         store({{"File/ImageWidth", "4000"},
                {"File/ImageHeight", "3000"},
                {"Exif/FocalLength", "8.8"},
                {"Exif/FocalPlaneXResolution", "400"},
                {"Exif/FocalPlaneYResolution", "400"}}),
         3520},
        {"unit inch",
         store({{"File/ImageWidth", "4000"},
                {"File/ImageHeight", "3000"},
                {"Exif/FocalLength", "10"},
                {"Exif/FocalPlaneResolutionUnit", "2"},
                {"Exif/FocalPlaneXResolution", "2540"},
                {"Exif/FocalPlaneYResolution", "2540"}}),
         1000},
        {"huge focal length",
         store({{"File/ImageWidth", "4000"},
                {"File/ImageHeight", "3000"},
                {"Exif/FocalLength", "1e38"},
                {"Exif/FocalPlaneXResolution", "1e38"},
                {"Exif/FocalPlaneYResolution", "1e38"}}),
         5778.1270440128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Calibration calib = c.meta.calibration();
        EXPECT_EQ(calib.width, 4000u);
        EXPECT_EQ(calib.height, 3000u);
        EXPECT_NEAR(calib.f, c.f, 1e-6 * c.f);
        EXPECT_TRUE(calib.isFinite());
    }
}

TEST(MetaData, StereoCameraPrincipalPoint) {
    const double default_cx = Calibration(kCameraFrame, 3648, 2736).cx;
    for (const char* n : {"1", "0", ""}) {
        SCOPED_TRACE(n);
        MetaData meta = store({{"File/ImageWidth", "3648"},
                               {"File/ImageHeight", "2736"},
                               {"Exif/Model", "FinePix REAL 3D W1"},
                               {"Exif/FocalLength", "6.3"},
                               {"Exif/FocalPlaneXResolution", "500"},
                               {"Exif/FocalPlaneYResolution", "500"}});
        if (*n) meta.setValue("MPF/IndividualNum", std::string(n));
        const Calibration calib = meta.calibration();
        EXPECT_NEAR(calib.f, 500 * (6.3 * 1.59 - 2.9), 1e-3);
        EXPECT_NEAR(calib.cx, std::string(n) == "1" ? 6.3 * 12.01 - 58.747 : default_cx, 1e-4);
    }
}

TEST(MetaData, BandsAndWavelengths) {
    MetaData meta = store({{"Pix4D/BandName", "Red;;NIR,edge"}, {"FLIR/BandName", "LWIR"}});
    EXPECT_EQ(meta.bandNames(), (std::vector<std::string>{"Red", "", "NIR,edge"}));
    EXPECT_EQ(store({{"FLIR/BandName", "LWIR"}}).bandNames(), std::vector<std::string>{"LWIR"});
    EXPECT_TRUE(MetaData().bandNames().empty());
    MetaData wave = store({{"Pix4D/CentralWavelength", "450;560"},
                           {"FLIR/CentralWavelength", "10000"},
                           {"Pix4D/WavelengthFWHM", "16"}});
    EXPECT_EQ(wave.centralWavelength(), 10000);
    EXPECT_EQ(wave.wavelengthFwhm(), 16);
    EXPECT_EQ(store({{"Pix4D/CentralWavelength", "450;560"}}).centralWavelength(), 450);
}

std::string rateRecords(int count, float wx, float wy, float wz, int extra_bytes) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        float values[6] = {0, 0, wx, wy, wz, 0};
        bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    }
    bytes.append(static_cast<size_t>(extra_bytes), '\x7f');
    return base64Encode(bytes);
}

TEST(MetaData, RollingShutterFromImuRates) {
    MetaData meta = store({{"File/ImageHeight", "3000"},
                           {"Pix4D/LineReadoutTime", "10000"},
                           {"Pix4D/IMUFrequency", "200"}});
    // 47 bytes: one whole record, the rest ignored.
    meta.setValue("Pix4D/IMUAngularVelocity", rateRecords(1, 0.1f, 0, -0.2f, 23));
    const RollingShutter rs = meta.rollingShutter();
    const double tau = 10000 * 1e-9 * 0.5 * 3000;
    const double deg = 180 / 3.141592653589793;
    const matrix3x3<double> expected = rotationFromOpk(
        vector3<double>(-(double(0.1f) * deg * tau), 0, -(double(-0.2f) * deg * tau)));
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(rs.R.m[i], expected.m[i], 1e-12);
    EXPECT_GT(std::fabs(rs.R(0, 1)), 1e-4);

    MetaData no_frequency = meta;
    no_frequency.remove("Pix4D/IMUFrequency");
    EXPECT_EQ(no_frequency.rollingShutter().R(0, 1), 0);
    MetaData short_data = meta;
    short_data.setValue("Pix4D/IMUAngularVelocity", rateRecords(0, 0, 0, 0, 20));
    EXPECT_EQ(short_data.rollingShutter().R(0, 1), 0);
}

TEST(MetaData, VendorVignetting) {
    MetaData meta = store({{"File/ImageWidth", "400"}, {"File/ImageHeight", "300"}});
    // Brightness falls off radially by up to about 10 %.
    meta.setValue("Pix4D/VignettingPolynomial", std::string("0;4e-7"));
    const Vignetting radial = meta.vignetting();
    ASSERT_EQ(radial.channels.size(), 1u);
    // exp(-c) is the multiplier: 1 / (1 + 4e-7 r^2) at the corner sample.
    const double r2 = 180.0 * 180 + 135.0 * 135;
    EXPECT_NEAR(std::exp(-radial.channels[0].evaluateC(0.9, 0.9)), 1 / (1 + 4e-7 * r2), 2e-3);
    EXPECT_NEAR(std::exp(-radial.channels[0].evaluateC(0, 0)), 1, 2e-3);

    meta.setValue("Pix4D/VignettingPolynomial2DName", std::string("0;0;1;0"));
    meta.setValue("Pix4D/VignettingPolynomial2D", std::string("1"));
    EXPECT_TRUE(meta.vignetting().channels.empty());
    // A polynomial with a zero gives no correction instead of an infinite one.
    meta.setValue("Pix4D/VignettingPolynomial2D", std::string("0;0"));
    EXPECT_TRUE(meta.vignetting().channels.empty());
    EXPECT_TRUE(MetaData().vignetting().channels.empty());

    // Lying models: negative or huge exponents, and far too many terms, install nothing.
    MetaData lying = store({{"File/ImageWidth", "400"}, {"File/ImageHeight", "300"}});
    lying.setValue("Pix4D/VignettingPolynomial2DName", "0;-400;1000;0");
    lying.setValue("Pix4D/VignettingPolynomial2D", "1;1");
    EXPECT_TRUE(lying.vignetting().channels.empty());
    std::string many = "0";
    for (int i = 0; i < 1000; ++i) many += ";1e-9";
    MetaData long_list = store({{"File/ImageWidth", "400"}, {"File/ImageHeight", "300"}});
    long_list.setValue("Pix4D/VignettingPolynomial", many);
    EXPECT_TRUE(long_list.vignetting().channels.empty());
}

TEST(MetaData, RadiometricVignetting) {
    MetaData meta = store({{"File/ImageHeight", "960"},
                           {"Exif/ExposureTime", "0.001"},
                           {"MicaSense/RadiometricCalibration", "0.0002;1e-7;1e-5"}});
    const Vignetting v = meta.radiometricVignetting();
    ASSERT_EQ(v.channels.size(), 1u);
    const double k = (1e-7 / 0.001 - 1e-5) * 960;
    EXPECT_NEAR(std::exp(-v.channels[0].evaluateC(0, 0.8)), 1 / (k * 0.9 + 1), 1e-3);

    struct Case {
        const char* name;
        const char* key;
        const char* value;
    };
    const Case broken[] = {
        {"two numbers", "MicaSense/RadiometricCalibration", "0.0002;1e-7"},
        {"zero exposure", "Exif/ExposureTime", "0"},
        {"zero-denominator exposure", "Exif/ExposureTime", "1/0"},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        MetaData copy = meta;
        copy.setValue(c.key, std::string(c.value));
        EXPECT_TRUE(copy.radiometricVignetting().channels.empty());
    }
    MetaData no_exposure = meta;
    no_exposure.remove("Exif/ExposureTime");
    EXPECT_TRUE(no_exposure.radiometricVignetting().channels.empty());
}

TEST(MetaData, LyingTagsStoreNoInfinity) {
    MetadataMap tags;
    tags[MetaTag::FocalPlaneXResolution] = Variant(std::numeric_limits<double>::infinity());
    tags[MetaTag::FocalPlaneYResolution] = Variant(0.0);
    tags[MetaTag::GPSAltitude] = Variant(std::nan(""));
    tags[MetaTag::GPSLatitude] = Variant(std::vector<double>{50, 30});  // not three values
    tags[MetaTag::GPSLongitude] =
        Variant(std::vector<double>{1, std::numeric_limits<double>::infinity(), 0});
    tags[MetaTag::BlackLevel] = Variant(std::vector<double>{});
    MetaData meta;
    meta.readImageMeta(tags, true);
    EXPECT_FALSE(meta.contains("Exif/FocalPlaneXResolution"));
    EXPECT_FALSE(meta.contains("Exif/FocalPlaneYResolution"));
    EXPECT_FALSE(meta.contains("Exif/GPSAltitude"));
    EXPECT_FALSE(meta.contains("Exif/GPSLatitude"));
    EXPECT_FALSE(meta.contains("Exif/GPSLongitude"));
    EXPECT_FALSE(meta.contains("Exif/BlackLevel"));
    expectNoInfOrNan(meta);
}

TEST(MetaData, SensorModelCorrectsExposure) {
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:Camera='http://pix4d.com/camera/1.0/' Camera:SensorModel='SENSOR'/></rdf:RDF>"
        "</x:xmpmeta>";
    struct Case {
        const char* name;
        const char* model;
        const char* exposure;
        const char* expected;
    };
    const Case cases[] = {
        {"applied", "2,0,0.01", "0.001", "0.00105"},
        {"zero gain", "0,0,0.01", "0.001", "0.001"},
        {"zero exposure", "2,0,0.01", "0", "0"},
        {"short list", "2,0", "0.001", "0.001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetaData meta = store({{"Exif/ExposureTime", c.exposure}});
        std::string packet = xmp;
        packet.replace(packet.find("SENSOR"), 6, c.model);
        meta.readXmp(packet, false);
        EXPECT_EQ(meta.value("Exif/ExposureTime"), c.expected);
        EXPECT_FALSE(meta.contains("Pix4D/SensorModel"));
    }
}

std::string irradianceRecord(uint16_t count, uint16_t gain, uint16_t time_ms) {
    unsigned char record[28] = {};
    record[8] = count & 0xff;
    record[9] = count >> 8;
    record[12] = gain & 0xff;
    record[13] = gain >> 8;
    record[14] = time_ms & 0xff;
    record[15] = time_ms >> 8;
    return std::string(reinterpret_cast<const char*>(record), 28);
}

TEST(MetaData, SunIntensity) {
    const std::string head =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:Camera='http://pix4d.com/camera/1.0/'>";
    const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
    auto packet = [&](const std::string& records, const std::string& calibration) {
        return head + "<Camera:IrradianceList>" + base64Encode(records) +
               "</Camera:IrradianceList><Camera:IrradianceCalibrationMeasurement>" + calibration +
               "</Camera:IrradianceCalibrationMeasurement>" + tail;
    };
    MetaData meta;
    meta.readXmp(
        packet(irradianceRecord(10, 0, 5) + irradianceRecord(300, 1, 100), "0,0,0,0,0,200,50,0"),
        false);
    // 300 counts in 0.1 s against 50 counts in 0.2 s.
    EXPECT_EQ(meta.value("sun_intensity"), "12");

    struct Case {
        const char* name;
        std::string records;
        std::string calibration;
    };
    const Case none[] = {
        {"zero integration time", irradianceRecord(300, 1, 0), "0,0,0,0,0,200,50,0"},
        {"zero calibration time", irradianceRecord(300, 1, 100), "0,0,0,0,0,0,50,0"},
        {"gain beyond the list", irradianceRecord(300, 2, 100), "0,0,0,0,0,200,50,0"},
        {"damaged list", irradianceRecord(300, 1, 100) + "x", "0,0,0,0,0,200,50,0"},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        MetaData m;
        m.readXmp(packet(c.records, c.calibration), true);
        EXPECT_FALSE(m.contains("sun_intensity"));
        expectNoInfOrNan(m);
    }
}

}  // namespace
}  // namespace quarvel
