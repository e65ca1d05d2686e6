#include "core/text_format.h"
#include "document/camera_reference.h"
#include "document/meta_data.h"
#include "image/formats/image_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace quarvel {
namespace {

// A DJI-style packet: drone angles as attributes of the Description, RTK accuracies as elements,
// as the aircraft write them, plus a Pix4D band list as an ordered array.
const char* kDroneXmp =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "  <rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'\n"
    "    xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/'\n"
    "    xmlns:Camera='http://pix4d.com/camera/1.0/'\n"
    "    tiff:Make='DJI'\n"
    "    drone-dji:AbsoluteAltitude='+123.45'\n"
    "    drone-dji:RelativeAltitude='+60.10'\n"
    "    drone-dji:GimbalRollDegree='+0.00'\n"
    "    drone-dji:GimbalYawDegree='-20.00'\n"
    "    drone-dji:GimbalPitchDegree='-60.00'\n"
    "    drone-dji:FlightRollDegree='+1.20'\n"
    "    drone-dji:FlightYawDegree='-19.50'\n"
    "    drone-dji:FlightPitchDegree='-2.30'\n"
    "    drone-dji:CalibratedFocalLength='3666.666504'>\n"
    "   <drone-dji:RtkStdLon>0.012</drone-dji:RtkStdLon>\n"
    "   <drone-dji:RtkStdLat>0.014</drone-dji:RtkStdLat>\n"
    "   <drone-dji:RtkStdHgt>0.025</drone-dji:RtkStdHgt>\n"
    "   <Camera:BandName><rdf:Seq><rdf:li>Red</rdf:li><rdf:li>Green</rdf:li>"
    "<rdf:li>Blue</rdf:li></rdf:Seq></Camera:BandName>\n"
    "   <Camera:CentralWavelength><rdf:Bag><rdf:li>650</rdf:li></rdf:Bag>"
    "</Camera:CentralWavelength>\n"
    "   <Camera:PrincipalPoint>6.4,4.8</Camera:PrincipalPoint>\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end='w'?>";

double number(const MetaData& meta, const char* key) {
    return parseDouble(meta.value(key));
}

Variant bytesOf(const std::string& text) {
    return Variant(std::vector<unsigned char>(text.begin(), text.end()));
}

// The tags a drone camera writes: focal length with its 35 mm equivalent, GPS with altitude.
MetadataMap droneTags(const std::string& xmp) {
    MetadataMap tags;
    tags[MetaTag::Make] = Variant("DJI");
    tags[MetaTag::Model] = Variant("FC6310");
    tags[MetaTag::DateTimeOriginal] = Variant("2019:05:17 10:22:03");
    tags[MetaTag::ExposureTime] = Variant(0.002);
    tags[MetaTag::FNumber] = Variant(5.6);
    tags[MetaTag::ISOSpeedRatings] = Variant(std::vector<unsigned short>{100});
    tags[MetaTag::FocalLength] = Variant(8.8);
    tags[MetaTag::FocalLengthIn35mmFilm] = Variant(std::vector<unsigned short>{24});
    tags[MetaTag::LensModel] = Variant("24mm F2.8");
    tags[MetaTag::GPSLatitudeRef] = Variant("S");
    tags[MetaTag::GPSLatitude] = Variant(std::vector<double>{50, 30, 36});
    tags[MetaTag::GPSLongitudeRef] = Variant("E");
    tags[MetaTag::GPSLongitude] = Variant(std::vector<double>{8, 15, 0});
    tags[MetaTag::GPSAltitudeRef] = Variant(std::vector<unsigned char>{0});
    tags[MetaTag::GPSAltitude] = Variant(123.5);
    if (!xmp.empty()) tags[MetaTag::XMLPacket] = bytesOf(xmp);
    return tags;
}

any_image smallImage() {
    any_image image;
    image.allocate(80, 60, 3, kDataTypeUInt8);
    for (size_t y = 0; y < 60; ++y) {
        for (size_t x = 0; x < 240; ++x) image.row(y)[x] = static_cast<uint8_t>((x + y) % 251);
    }
    image.setChannelLayout(ChannelLayout(ChannelLayout::RGB));
    return image;
}

// Writes a JPEG with the tags through the image writer and reads its header back.
ImageInfo roundTrip(const MetadataMap& tags) {
    std::ostringstream out;
    EXPECT_TRUE(writeImage(out, ImageFormatJPEG, smallImage(), tags));
    std::istringstream in(out.str());
    ImageInfo info;
    EXPECT_TRUE(readImageInfo(in, ImageFormatJPEG, 0, info));
    return info;
}

TEST(PhotoMetadata, DroneJpeg) {
    const ImageInfo info = roundTrip(droneTags(kDroneXmp));
    MetaData meta;
    meta.setImageInfo(info, true);

    EXPECT_EQ(meta.imageWidth(), 80u);
    EXPECT_EQ(meta.imageHeight(), 60u);
    EXPECT_EQ(meta.value("Exif/Make"), "DJI");
    EXPECT_EQ(meta.value("Exif/Model"), "FC6310");
    // The image writer stores rationals to about nine digits.
    EXPECT_NEAR(number(meta, "Exif/FocalLength"), 8.8, 1e-7);
    EXPECT_EQ(meta.value("Exif/FocalLengthIn35mmFilm"), "24");
    EXPECT_EQ(meta.value("Exif/ISOSpeedRatings"), "100");
    EXPECT_EQ(meta.value("Exif/LensModel"), "24mm F2.8");
    EXPECT_NEAR(number(meta, "Exif/GPSLatitude"), -50.51, 1e-7);
    EXPECT_NEAR(number(meta, "Exif/GPSLongitude"), 8.25, 1e-7);
    EXPECT_NEAR(number(meta, "Exif/GPSAltitude"), 123.5, 1e-6);
    EXPECT_FALSE(meta.contains("Exif/GPSLatitudeRef"));
    EXPECT_EQ(meta.value("DJI/GimbalYawDegree"), "-20.00");
    EXPECT_EQ(meta.value("DJI/CalibratedFocalLength"), "3666.666504");
    EXPECT_EQ(meta.value("DJI/RtkStdHgt"), "0.025");
    EXPECT_EQ(meta.value("Pix4D/BandName"), "Red;Green;Blue");
    EXPECT_EQ(meta.value("Pix4D/PrincipalPoint"), "6.4,4.8");
    EXPECT_FALSE(meta.contains("Pix4D/CentralWavelength"));  // a Bag is not read
    EXPECT_FALSE(meta.hasGroup("tiff"));
    EXPECT_NE(meta.value("Exif/XMLPacket").find("drone-dji:GimbalYawDegree"), std::string::npos);

    // Derived sensor values: the 35 mm equivalent on the 80 x 60 image (diagonal 100).
    EXPECT_TRUE(meta.hasFocalLength());
    EXPECT_NEAR(meta.focalLength(), 8.8, 1e-7);
    const auto pixel = meta.pixelSize();
    EXPECT_NEAR(pixel.first, meta.focalLength() / (100 * 24 / 43.266615305567875), 1e-15);
    EXPECT_EQ(pixel.first, pixel.second);
    EXPECT_NEAR(meta.calibration().f, 100 * 24 / 43.266615305567875, 1e-4);
    EXPECT_EQ(meta.bandNames(), (std::vector<std::string>{"Red", "Green", "Blue"}));

    CameraBase::Reference ref;
    referenceFromMetaData(ref, meta, true, true);
    EXPECT_TRUE(ref.location_set);
    EXPECT_NEAR(ref.location.x(), 8.25, 1e-7);
    EXPECT_NEAR(ref.location.y(), -50.51, 1e-7);
    EXPECT_NEAR(ref.location.z(), 123.5, 1e-6);
    EXPECT_TRUE(ref.rotation_set);
    EXPECT_NEAR(ref.rotation.x(), 340, 1e-9);
    EXPECT_NEAR(ref.rotation.y(), 30, 1e-9);
    EXPECT_NEAR(ref.rotation.z(), 0, 1e-9);
    EXPECT_TRUE(ref.location_accuracy_set);
    EXPECT_NEAR(ref.location_accuracy.x(), 0.012, 1e-12);
    EXPECT_NEAR(ref.location_accuracy.y(), 0.014, 1e-12);
    EXPECT_NEAR(ref.location_accuracy.z(), 0.025, 1e-12);
    EXPECT_TRUE(ref.enabled);
}

TEST(PhotoMetadata, ShortReadKeepsRetainedKeysAndEarlierValues) {
    const ImageInfo info = roundTrip(droneTags(kDroneXmp));
    MetaData meta;
    meta.setImageInfo(info, false);
    EXPECT_EQ(meta.value("DJI/GimbalPitchDegree"), "-60.00");
    EXPECT_EQ(meta.value("Pix4D/BandName"), "Red;Green;Blue");
    EXPECT_FALSE(meta.contains("Pix4D/PrincipalPoint"));
    EXPECT_FALSE(meta.contains("DJI/CalibratedFocalLength"));
    EXPECT_FALSE(meta.contains("Exif/LensModel"));
    EXPECT_FALSE(meta.contains("Exif/XMLPacket"));

    MetaData full;
    full.setImageInfo(info, true);
    full.setImageInfo(info, false);
    EXPECT_EQ(full.value("Pix4D/PrincipalPoint"), "6.4,4.8");
    EXPECT_TRUE(full.contains("Exif/LensModel"));
}

TEST(PhotoMetadata, FocalPlaneResolutionUnits) {
    struct Case {
        const char* name;
        double resolution;
        int unit;  // 0: no unit tag (inches)
        const char* stored;
    };
    const Case cases[] = {
        {"inch", 4000, 2, "157.48031496063"},
        {"centimetre", 4000, 3, "400"},
        {"no unit", 4000, 0, "157.48031496063"},
        {"zero", 0, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MetadataMap tags = droneTags("");
        tags[MetaTag::FocalPlaneXResolution] = Variant(c.resolution);
        tags[MetaTag::FocalPlaneYResolution] = Variant(c.resolution);
        if (c.unit)
            tags[MetaTag::FocalPlaneResolutionUnit] =
                Variant(std::vector<unsigned short>{static_cast<unsigned short>(c.unit)});
        MetaData meta;
        meta.setImageInfo(roundTrip(tags), false);
        if (c.stored) {
            EXPECT_EQ(meta.value("Exif/FocalPlaneXResolution"), c.stored);
            // Focal length in pixels from the focal plane resolution.
            EXPECT_NEAR(meta.calibration().f, 8.8 * std::stod(c.stored), 1e-3);
        } else {
            EXPECT_FALSE(meta.contains("Exif/FocalPlaneXResolution"));
        }
    }
}

TEST(PhotoMetadata, IsoSpeedAndMicaSenseExposure) {
    MetadataMap tags = droneTags("");
    tags[MetaTag::ISOSpeed] = Variant(std::vector<unsigned int>{400});
    tags[MetaTag::Make] = Variant("MicaSense");
    tags[MetaTag::ExposureTime] = Variant(0.000158);
    MetaData meta;
    meta.setImageInfo(roundTrip(tags), false);
    EXPECT_EQ(meta.value("Exif/ISOSpeedRatings"), "400");
    EXPECT_EQ(meta.value("Exif/ExposureTime"), "0.000274");

    tags[MetaTag::Make] = Variant("Other");
    MetaData other;
    other.setImageInfo(roundTrip(tags), false);
    EXPECT_NEAR(number(other, "Exif/ExposureTime"), 0.000158, 1e-9);
}

TEST(PhotoMetadata, HostileOrBrokenXmpStoresNothing) {
    const std::string good(kDroneXmp);
    std::string bomb =
        "<?xml version='1.0'?><!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;'>]>" +
        good.substr(good.find("<x:xmpmeta"));
    std::string external =
        "<?xml version='1.0'?><!DOCTYPE x SYSTEM 'http://example.invalid/x.dtd'>" +
        good.substr(good.find("<x:xmpmeta"));
    std::string oversized = good;
    oversized.insert(oversized.find("<?xpacket end"), std::string(MetaData::kMaxXmpSize, ' '));
    const struct {
        const char* name;
        std::string packet;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"entity definitions", bomb},
        {"external document type", external},
        {"oversized", oversized},
        {"no RDF", "<x:xmpmeta xmlns:x='adobe:ns:meta/'><a/></x:xmpmeta>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MetaData meta;
        meta.readImageMeta(droneTags(c.packet), false);
        EXPECT_FALSE(meta.hasGroup("DJI"));
        EXPECT_FALSE(meta.hasGroup("Pix4D"));
        // The Exif values are kept.
        EXPECT_NEAR(number(meta, "Exif/GPSAltitude"), 123.5, 1e-6);
    }
}

// Damaged files: a JPEG cut short after its headers, and Exif directories whose counts and
// offsets point outside the block. What can be read is kept; nothing stored is inf or NaN.
TEST(PhotoMetadata, TruncatedAndDamagedFiles) {
    std::ostringstream out;
    ASSERT_TRUE(writeImage(out, ImageFormatJPEG, smallImage(), droneTags(kDroneXmp)));
    const std::string jpeg = out.str();
    const size_t exif = jpeg.find(std::string("Exif\0\0", 6));
    ASSERT_NE(exif, std::string::npos);
    const size_t tiff = exif + 6;  // little-endian header, IFD0 at offset 8

    std::string cut = jpeg.substr(0, jpeg.size() - 200);
    std::string huge_count = jpeg;
    huge_count[tiff + 8] = '\xff';
    huge_count[tiff + 9] = '\xff';
    std::string far_offsets = jpeg;
    // Every value offset of IFD0 entries beyond the block.
    const unsigned count = static_cast<unsigned char>(jpeg[tiff + 8]);
    for (unsigned e = 0; e < count; ++e) {
        const size_t entry = tiff + 10 + 12 * e;
        for (int b = 8; b < 12; ++b) far_offsets[entry + b] = '\x7f';
    }
    const struct {
        const char* name;
        std::string bytes;
        bool exif_kept;
    } cases[] = {
        {"cut after the headers", cut, true},
        {"huge entry count", huge_count, false},
        {"offsets outside the block", far_offsets, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.bytes);
        ImageInfo info;
        ASSERT_TRUE(readImageInfo(in, ImageFormatJPEG, 0, info));
        MetaData meta;
        meta.setImageInfo(info, true);
        EXPECT_EQ(meta.imageWidth(), 80u);
        // The XMP segment is separate from the damaged Exif block and still read.
        EXPECT_EQ(meta.value("DJI/GimbalYawDegree"), "-20.00");
        if (c.exif_kept) {
            EXPECT_NEAR(number(meta, "Exif/GPSAltitude"), 123.5, 1e-6);
        }
        for (const auto& item : meta.values()) {
            SCOPED_TRACE(item.first);
            EXPECT_EQ(item.second.find("inf"), std::string::npos);
            EXPECT_EQ(item.second.find("nan"), std::string::npos);
        }
        EXPECT_GT(meta.calibration().f, 0);
        EXPECT_TRUE(meta.calibration().isFinite());
        CameraBase::Reference ref;
        referenceFromMetaData(ref, meta, true, true);
        EXPECT_TRUE(std::isfinite(ref.location.z()));
        EXPECT_TRUE(ref.rotation_set);
    }
}

TEST(PhotoMetadata, PhotoWithoutMetadata) {
    MetaData meta;
    meta.setImageInfo(roundTrip(MetadataMap()), true);
    EXPECT_EQ(meta.imageWidth(), 80u);
    EXPECT_FALSE(meta.hasFocalLength());
    EXPECT_EQ(meta.pixelSize(), std::make_pair(0.0, 0.0));
    EXPECT_NEAR(meta.calibration().f, 100 * 50 / 43.266615305567875, 1e-9);
    EXPECT_EQ(meta.captureTime(), 0);
    CameraBase::Reference ref;
    referenceFromMetaData(ref, meta, true, true);
    EXPECT_FALSE(ref.location_set);
    EXPECT_FALSE(ref.rotation_set);
    EXPECT_TRUE(ref.enabled);
}

}  // namespace
}  // namespace quarvel
