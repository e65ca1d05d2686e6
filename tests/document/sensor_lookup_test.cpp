#include "document/sensor_lookup.h"

#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/sensor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quarvel {
namespace {

SensorLookup::PlaneKey planeOf(const std::map<std::string, std::string>& values) {
    MetaData meta;
    for (const auto& v : values) meta.setValue(v.first, v.second);
    return SensorLookup::PlaneKey(meta);
}

bool same(const SensorLookup::PlaneKey& a, const SensorLookup::PlaneKey& b) {
    return !(a < b) && !(b < a);
}

TEST(SensorLookup, PlaneKeysDifferInTheSmallestDetail) {
    SensorLookup::PlaneKey a;
    a.label = "wide";
    a.focal_length = 24;
    SensorLookup::PlaneKey b = a;
    b.label = "tele";
    EXPECT_FALSE(same(a, b));
    b = a;
    b.focal_length = std::nextafter(24.0, 25.0);
    EXPECT_FALSE(same(a, b));
    b = a;
    a.pixel_width = NAN;  // decides nothing; the next field does
    b.pixel_height = 1;
    EXPECT_TRUE(a < b);

    SensorLookup::SensorKey one{{a}};
    SensorLookup::SensorKey two{{SensorLookup::PlaneKey(), SensorLookup::PlaneKey()}};
    two.planes[0].width = 0;
    one.planes[0].width = 99999;
    EXPECT_TRUE(one < two);
    EXPECT_FALSE(SensorLookup::SensorKey() < SensorLookup::SensorKey());
}

TEST(SensorLookup, PlaneKeysFromMetadata) {
    const auto left = planeOf({{"Exif/Model", "FinePix REAL 3D W1"}, {"MPF/IndividualNum", "1"}});
    const auto right = planeOf({{"Exif/Model", "FinePix REAL 3D W1"}, {"MPF/IndividualNum", "2"}});
    EXPECT_EQ(left.model, "FinePix REAL 3D W1 L");
    EXPECT_EQ(right.model, "FinePix REAL 3D W1 R");

    const auto resolution = planeOf({{"Exif/FocalPlaneXResolution", "200"},
                                     {"Exif/FocalPlaneYResolution", "201"},
                                     {"File/ImageWidth", "4000"}});
    EXPECT_DOUBLE_EQ(resolution.pixel_width, resolution.pixel_height);
    EXPECT_NEAR(resolution.pixel_width, (1 / 200.0 + 1 / 201.0) / 2, 1e-15);
    EXPECT_EQ(resolution.width, 4000u);
    EXPECT_TRUE(resolution.label.empty());

    const auto equivalent = planeOf({{"Exif/FocalLength", "4.5"},
                                     {"Exif/FocalLengthIn35mmFilm", "24"},
                                     {"File/ImageWidth", "3000"},
                                     {"File/ImageHeight", "4000"}});
    EXPECT_NEAR(equivalent.pixel_width, 4.5 / (5000.0 * 24 / 43.266615305567875), 1e-15);

    const auto nothing = planeOf({{"File/ImageWidth", "junk"}});
    EXPECT_EQ(nothing.width, 0u);
    EXPECT_EQ(nothing.pixel_width, 0.0);
}

TEST(SensorLookup, RigsAndChunkKeys) {
    auto chunk = Chunk::create();
    auto master = chunk->addSensor();
    for (int i = 0; i < 2; ++i) chunk->addSensor()->setMaster(master);
    auto single = chunk->addSensor();
    Sensor::Record record;
    record.width = 100;
    single->setRecord(record);
    EXPECT_EQ(chunk->sensorKeys(1), (KeySet{0, 3}));
    const auto rig_key = SensorLookup::keyForSensor(*master);
    EXPECT_EQ(rig_key.planes.size(), 3u);
    EXPECT_EQ(SensorLookup::keyForSensor(*chunk->sensor(1)), rig_key);  // a slave gives its rig
    const auto single_key = SensorLookup::keyForSensor(*single);
    ASSERT_EQ(single_key.planes.size(), 1u);
    EXPECT_EQ(single_key.planes[0].width, 100u);
    SensorLookup lookup;
    lookup.add(rig_key, master->planes());
    lookup.add(single_key, {single});
    EXPECT_EQ(lookup.find(rig_key).size(), 3u);
    EXPECT_EQ(lookup.find(single_key).front(), single);
    EXPECT_TRUE(lookup.find(SensorLookup::SensorKey()).empty());
}

}  // namespace
}  // namespace quarvel
