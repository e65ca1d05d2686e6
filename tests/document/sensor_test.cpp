#include "document/sensor.h"

#include "document/chunk.h"
#include "document/marker.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

using test::ChangeLog;

TEST(Sensor, EffectiveCalibrationFollowsFlagsAndType) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    sensor->setResolution(4000, 3000);
    Calibration adjusted(kCameraFrame, 4000, 3000);
    adjusted.f = 3333;
    Calibration user(kCameraFrame, 4000, 3000);
    user.f = 3210;

    // Nothing set: the default of the sensor's type.
    EXPECT_DOUBLE_EQ(sensor->calibration().f, 50 * std::sqrt(25000000.0 / 1872));
    sensor->setUserCalibration(user);
    EXPECT_EQ(sensor->calibration().f, 3210);
    sensor->setCalibration(adjusted);
    EXPECT_TRUE(sensor->hasCalibration());
    EXPECT_EQ(sensor->calibration().f, 3333);
    // A fixed calibration ignores the adjusted one, which stays stored.
    sensor->setFixedCalibration(true);
    EXPECT_EQ(sensor->calibration().f, 3210);
    EXPECT_EQ(sensor->adjustedCalibration().f, 3333);
    sensor->setFixedCalibration(false);
    sensor->resetCalibration();
    EXPECT_FALSE(sensor->hasCalibration());
    EXPECT_EQ(sensor->calibration().f, 3210);
    // A user calibration of another model is ignored, not cleared.
    Calibration fisheye(kCameraFisheye, 4000, 3000);
    fisheye.f = 1500;
    sensor->setUserCalibration(fisheye);
    EXPECT_EQ(sensor->initialCalibration().type, kCameraFrame);
    EXPECT_NE(sensor->initialCalibration().f, 1500);
    EXPECT_TRUE(sensor->hasUserCalibration());
    EXPECT_EQ(sensor->userCalibration().f, 1500);
}

TEST(Sensor, TypeChangeDiscardsTheUserCalibration) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    sensor->setUserCalibration(Calibration(kCameraFrame, 100, 100));
    ChangeLog log;
    sensor->setType(kCameraFrame);  // unchanged: kept, silent
    EXPECT_TRUE(sensor->hasUserCalibration());
    EXPECT_TRUE(log.flagsOf(sensor.get()).empty());
    sensor->setType(kCameraFisheye);
    EXPECT_FALSE(sensor->hasUserCalibration());
    EXPECT_EQ(sensor->sensorType(), kCameraFisheye);
    EXPECT_EQ(log.flagsOf(sensor.get()), std::vector<int>{0x200});
}

TEST(Sensor, CalibrationSettersNotifyWithoutMarkingTheChunk) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    chunk->setModified(false, false);
    ChangeLog log;
    sensor->setCalibration(Calibration(kCameraFrame, 10, 10));
    sensor->setUserCalibration(Calibration(kCameraFrame, 10, 10));
    sensor->resetCovariance();  // none set: silent
    sensor->setCovariance({{0, 1}, {1, 0.5, 0.5, 2}});
    sensor->resetCovariance();
    sensor->resetCalibration();
    sensor->resetCalibration();  // none left: silent
    sensor->setPlaneLocation(vector3<double>(1, 0, 0));
    EXPECT_EQ(log.flagsOf(sensor.get()),
              (std::vector<int>{0x100, 0x200, 0x100, 0x100, 0x100, 0x800}));
    EXPECT_FALSE(chunk->isModified(false));
    EXPECT_FALSE(sensor->hasCovariance());
    EXPECT_TRUE(sensor->covariance().params.empty());

    // The radiometric and rig setters mark the chunk too.
    sensor->setBlackLevel({64});
    EXPECT_TRUE(chunk->isModified(false));
}

TEST(Sensor, StoredCalibrationGetsItsDistortionLimit) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    Calibration c(kCameraFrame, 1000, 1000);
    c.f = 1000;
    c.brown.k1 = -0.5;
    EXPECT_EQ(c.brown.r2max, 1e9);
    sensor->setCalibration(c);
    sensor->setUserCalibration(c);
    // 1 + 3 k1 r² = 0 at r² = 2/3.
    EXPECT_NEAR(sensor->adjustedCalibration().brown.r2max, 2.0 / 3.0, 1e-9);
    EXPECT_NEAR(sensor->userCalibration().brown.r2max, 2.0 / 3.0, 1e-9);
}

// Photo tags with a zero or denormal pixel size, or a sensitivity computed from a zero
// coefficient, must never leave inf or NaN in the sensor.
TEST(Sensor, NonFiniteInputsAreSkipped) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sensor->setResolution(6000, 4000);
    sensor->setFocalLength(24);
    sensor->setPixelSize(0, 0.004);
    EXPECT_FALSE(sensor->isPrecalibrated());
    EXPECT_TRUE(sensor->initialCalibration().isFinite());
    sensor->setPixelSize(inf, nan);
    EXPECT_EQ(sensor->pixelWidth(), 0);
    EXPECT_EQ(sensor->pixelHeight(), 0);
    sensor->setFocalLength(nan);
    EXPECT_EQ(sensor->focalLength(), 0);
    Sensor::Record r = sensor->record();
    r.pixel_width = inf;
    r.pixel_height = 0.004;
    r.focal_length = 24;
    sensor->setRecord(r);
    EXPECT_EQ(sensor->pixelWidth(), 0);
    EXPECT_TRUE(sensor->initialCalibration().isFinite());

    sensor->setSensitivity({19600});
    ChangeLog log;
    sensor->setSensitivity({inf});
    sensor->setBlackLevel({nan, 4});
    EXPECT_EQ(sensor->sensitivity(), std::vector<double>{19600});
    EXPECT_FALSE(sensor->hasBlackLevel());
    EXPECT_TRUE(log.flagsOf(sensor.get()).empty());
    // Zero is a real value here: the image correction treats it as absent.
    sensor->setSensitivity({0, 2});
    EXPECT_EQ(sensor->sensitivity(), (std::vector<double>{0, 2}));
}

TEST(Sensor, RadiometricSwitches) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    ChangeLog log;
    sensor->setNormalizeSensitivity(true);
    sensor->setNormalizeSensitivity(true);  // unchanged: silent
    sensor->setNormalizeToFloat(true);
    sensor->setRollingShutterEnabled(true);
    sensor->setSensitivity({2, 3});
    sensor->resetSensitivity();
    sensor->resetVignetting();  // nothing: silent
    Vignetting v;
    v.channels.resize(2);
    v.floatOutput = true;
    sensor->setVignetting(v);
    EXPECT_EQ(log.flagsOf(sensor.get()),
              (std::vector<int>{0x1000, 0x1000, 0x100, 0x1000, 0x1000, 0x400}));
    EXPECT_TRUE(sensor->normalizeSensitivity());
    EXPECT_TRUE(sensor->normalizeToFloat());
    EXPECT_TRUE(sensor->rollingShutterEnabled());
    EXPECT_FALSE(sensor->hasSensitivity());
    EXPECT_EQ(sensor->vignetting().channels.size(), 2u);
    sensor->resetVignetting();
    EXPECT_FALSE(sensor->hasVignetting());
    EXPECT_FALSE(sensor->vignetting().floatOutput);
}

TEST(Sensor, AntennaOffset) {
    auto chunk = Chunk::create();
    auto sensor = chunk->addSensor();
    const Sensor::Antenna fresh = sensor->antenna();
    EXPECT_EQ(fresh.location_accuracy, vector3<double>(0.05, 0.05, 0.05));
    EXPECT_EQ(fresh.rotation_accuracy, vector3<double>(2, 2, 2));
    EXPECT_FALSE(fresh.has_location);
    EXPECT_FALSE(fresh.has_rotation);
    EXPECT_TRUE(fresh.fixed);

    Sensor::Antenna a;
    a.reference_location = vector3<double>(0.1, -0.2, 0.35);
    a.location = vector3<double>(0.11, -0.19, 0.33);
    a.has_location = true;
    a.fixed = false;
    ChangeLog log;
    sensor->setAntenna(a);
    EXPECT_EQ(log.flagsOf(sensor.get()), std::vector<int>{0x4000});
    EXPECT_EQ(sensor->antenna().reference_location, a.reference_location);
    EXPECT_EQ(sensor->antenna().location, a.location);
    EXPECT_FALSE(sensor->antenna().fixed);

    auto copy = chunk->addSensor(sensor);
    EXPECT_EQ(copy->antenna().location, a.location);
}

TEST(Sensor, RigMastersAndSlaves) {
    auto chunk = Chunk::create();
    auto a = chunk->addSensor();
    auto b = chunk->addSensor();
    auto s = chunk->addSensor();
    auto t = chunk->addSensor();
    ChangeLog log;
    s->setMaster(a);
    t->setMaster(a);
    EXPECT_EQ(a->slaveKeys(), (KeySet{2, 3}));
    EXPECT_EQ(s->master(), a);
    EXPECT_EQ(a->master(), a);
    EXPECT_EQ(s->planeKeys(), (KeySet{0, 2, 3}));
    EXPECT_EQ(s->planes(), (std::vector<std::shared_ptr<Sensor>>{a, s, t}));
    EXPECT_EQ(a->slaves(), (std::vector<std::shared_ptr<Sensor>>{s, t}));
    EXPECT_EQ(t->planeIndex(), 2);
    EXPECT_EQ(log.flagsOf(s.get()), std::vector<int>{0x2000});
    EXPECT_TRUE(log.flagsOf(a.get()).empty());

    s->setMaster(a);  // the current master again: nothing happens
    EXPECT_EQ(log.flagsOf(s.get()).size(), 1u);

    struct Case {
        const char* name;
        std::shared_ptr<Sensor> sensor, master;
        const char* message;
    };
    const Case refused[] = {
        {"slave as master", b, s, "Can't set slave sensor as master"},
        {"master as slave", a, b, "Can't set master sensor as slave"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        try {
            c.sensor->setMaster(c.master);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(a->slaveKeys(), (KeySet{2, 3}));
    EXPECT_TRUE(b->isMaster());

    // Moving a slave to another master.
    s->setMaster(b);
    EXPECT_EQ(a->slaveKeys(), KeySet{3});
    EXPECT_EQ(b->slaveKeys(), KeySet{2});
    // Its own master clears it.
    s->setMaster(s);
    EXPECT_TRUE(s->isMaster());
    EXPECT_TRUE(b->slaveKeys().empty());

    EXPECT_EQ(chunk->sensorKeys(1), (KeySet{0, 1, 2}));
    EXPECT_EQ(chunk->sensorKeys(2), KeySet{3});

    chunk.reset();
    EXPECT_THROW(t->planes(), null_chunk);
    EXPECT_THROW(t->slaves(), null_chunk);
}

TEST(Sensor, PlaneOffsets) {
    auto chunk = Chunk::create();
    auto master = chunk->addSensor();
    auto slave = chunk->addSensor();
    slave->setMaster(master);
    // How a new rig plane starts: rotation to be estimated, location fixed at zero.
    slave->setPlaneRotationFixed(false);
    slave->resetPlaneRotation();
    EXPECT_FALSE(slave->hasPlaneOffset());
    EXPECT_TRUE(slave->hasPlaneLocation());
    EXPECT_TRUE(slave->planeLocationFixed());
    EXPECT_FALSE(slave->planeRotationFixed());

    matrix3x3<double> r;  // 90 degrees about z
    r(0, 1) = -1;
    r(1, 0) = 1;
    r(2, 2) = 1;
    slave->setPlaneRotation(r);
    slave->setPlaneLocation(vector3<double>(0.02, 0, -0.01));
    EXPECT_TRUE(slave->hasPlaneOffset());
    const matrix4x4<double> m = slave->planeTransform();
    const vector3<double> p = m.transformPoint(vector3<double>(1, 0, 0));
    EXPECT_NEAR(p[0], 0.02, 1e-15);
    EXPECT_NEAR(p[1], 1, 1e-15);
    EXPECT_NEAR(p[2], -0.01, 1e-15);
    EXPECT_EQ(m(3, 0), 0);
    EXPECT_EQ(m(3, 3), 1);

    ChangeLog log;
    slave->resetPlaneLocation();
    slave->resetPlaneLocation();  // already clear: silent
    EXPECT_EQ(log.flagsOf(slave.get()), std::vector<int>{0x800});
    EXPECT_FALSE(slave->hasPlaneLocation());
    // The stored values still make the transform.
    EXPECT_EQ(slave->planeTransform()(0, 3), 0.02);
}

TEST(Sensor, PrimaryLayerAndBandsOfARig) {
    auto chunk = Chunk::create();
    auto rgb = chunk->addSensor();
    auto nir = chunk->addSensor();
    nir->setMaster(rgb);
    rgb->setBands({Band{"Red"}, Band{"Green"}, Band{"Blue"}});
    nir->setBands({Band{"NIR"}});
    nir->setLayerIndex(1);
    struct Case {
        int primary;
        std::pair<int, int> expected;
    };
    const Case cases[] = {{-1, {0, -1}}, {0, {0, 0}}, {2, {0, 2}}, {3, {1, 0}}, {5, {1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primary);
        chunk->setPrimaryChannel(c.primary);
        EXPECT_EQ(nir->primaryLayer(), c.expected);
        EXPECT_EQ(rgb->primaryLayer(), c.expected);
    }
    EXPECT_EQ(nir->layerIndices(), (std::set<int>{0, 1}));
    const std::vector<Band> all = nir->allBands();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].label, "Red");
    EXPECT_EQ(all[3].label, "NIR");
}

TEST(Sensor, FiducialsMakeTheFilmRegion) {
    auto chunk = Chunk::create();
    auto film = chunk->addSensor();
    film->setFilm(true);
    film->setResolution(9000, 9000);
    auto other = chunk->addSensor();
    constexpr double kMax = std::numeric_limits<double>::max();
    EXPECT_EQ(film->imageRegion(), (std::array<double, 4>{kMax, kMax, -kMax, -kMax}));
    EXPECT_EQ(other->imageRegion(), (std::array<double, 4>{0, 0, 0, 0}));

    auto place = [&](const std::shared_ptr<Sensor>& sensor, double x, double y, bool located) {
        auto marker = chunk->addFiducial();
        marker->setSensor(sensor);
        MarkerBase::Reference r;
        r.location = vector3<double>(x, y, 0);
        r.location_set = located;
        marker->setReference(r);
        return marker;
    };
    place(film, -110, 112, true);
    place(film, 111, -113, true);
    place(film, 500, 500, false);  // not measured: ignored
    place(other, 900, 900, true);
    // An ordinary marker on the sensor is no fiducial.
    chunk->addMarker()->setSensor(film);
    EXPECT_EQ(film->fiducials(), (KeySet{0, 1, 2}));
    EXPECT_EQ(film->imageRegion(), (std::array<double, 4>{-110, -113, 111, 112}));
    other->setResolution(6000, 4000);
    EXPECT_EQ(other->imageRegion(), (std::array<double, 4>{0, 0, 6000, 4000}));
    EXPECT_EQ(chunk->sensorKeys(4), KeySet{0});
}

TEST(Sensor, CopyTakesEverythingButRigLinks) {
    auto chunk = Chunk::create();
    auto master = chunk->addSensor();
    auto source = chunk->addSensor();
    source->setMaster(master);
    source->setLabel("nir");
    source->setResolution(1280, 960);
    source->setType(kCameraFisheye);
    source->setCalibration(Calibration(kCameraFisheye, 1280, 960));
    source->setCovariance({{0}, {4}});
    source->setFixedCalibration(true);
    source->setPlaneLocation(vector3<double>(0, 0.03, 0));
    source->setPlaneLocationFixed(false);
    auto copy = chunk->addSensor(source);
    EXPECT_EQ(copy->label(), "nir");
    EXPECT_EQ(copy->width(), 1280u);
    EXPECT_EQ(copy->sensorType(), kCameraFisheye);
    EXPECT_TRUE(copy->hasCalibration());
    EXPECT_TRUE(copy->hasCovariance());
    EXPECT_TRUE(copy->fixedCalibration());
    EXPECT_EQ(copy->planeLocation(), vector3<double>(0, 0.03, 0));
    EXPECT_FALSE(copy->planeLocationFixed());
    EXPECT_TRUE(copy->isMaster());
    EXPECT_EQ(master->slaveKeys(), KeySet{1});
}

}  // namespace
}  // namespace quarvel
