#include "core/exceptions.h"
#include "core/rotation.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "document_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

matrix4x4<double> poseMatrix(const matrix3x3<double>& r, const vector3<double>& t, double scale) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m(i, j) = r(i, j) * scale;
        m(i, 3) = t[i];
    }
    return m;
}

std::shared_ptr<Sensor> frameSensor(const std::shared_ptr<Chunk>& chunk) {
    auto sensor = chunk->addSensor();
    Sensor::Record record;
    record.width = 600;
    record.height = 400;
    sensor->setRecord(record);
    Calibration calibration(1, 600, 400);
    calibration.f = 500;
    sensor->setCalibration(calibration);
    return sensor;
}

TEST(CameraBase, StoredTransformIsRigid) {
    auto chunk = Chunk::create();
    auto camera = chunk->addCamera();
    const matrix3x3<double> r = rotationFromVector(vector3<double>(0.1, -0.2, 0.3));
    matrix4x4<double> m = poseMatrix(r, vector3<double>(1, 2, 3), 2);
    m(3, 3) = 0.5;
    camera->setTransform(m);
    const matrix4x4<double> stored = camera->storedTransform();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(stored(i, j), r(i, j), 1e-12);
        EXPECT_NEAR(stored(i, 3), 2.0 * (i + 1), 1e-12);
    }
    EXPECT_EQ(stored(3, 3), 1.0);

    // A zero weight is not divided by.
    m = poseMatrix(r, vector3<double>(1, 2, 3), 1);
    m(3, 3) = 0;
    camera->setTransform(m);
    EXPECT_NEAR(camera->storedTransform()(0, 3), 1, 1e-12);
    EXPECT_TRUE(camera->hasTransform());
    // Without a sensor the camera is not usable and its transform is the identity.
    EXPECT_FALSE(camera->isAligned());
    EXPECT_EQ(camera->transform(), matrix4x4<double>::identityMatrix());

    auto other = chunk->addCamera();
    other->setSensor(frameSensor(chunk));
    EXPECT_EQ(other->masterTransform(), matrix4x4<double>::identityMatrix());
}

TEST(CameraBase, RigMovesWithItsMaster) {
    auto chunk = Chunk::create();
    auto master_sensor = frameSensor(chunk);
    auto slave_sensor = frameSensor(chunk);
    slave_sensor->setMaster(master_sensor);
    slave_sensor->setPlaneLocation(vector3<double>(0.1, 0, 0));
    slave_sensor->setPlaneRotation(matrix3x3<double>::identityMatrix());
    auto master = chunk->addCamera();
    auto slave = chunk->addCamera();
    auto other = chunk->addCamera();
    master->setSensor(master_sensor);
    slave->setSensor(slave_sensor);
    slave->setMaster(master);
    EXPECT_EQ(master->slaveKeys(), KeySet{1});
    EXPECT_EQ(slave->masterKey(), 0);
    EXPECT_FALSE(slave->hasTransform());

    const matrix4x4<double> pose =
        poseMatrix(rotationFromVector(vector3<double>(0, 0.5, 0)), vector3<double>(5, 6, 7), 1);
    master->setTransform(pose);
    EXPECT_TRUE(slave->hasTransform());
    EXPECT_TRUE(slave->isAligned());
    const matrix4x4<double> expected = master->transform() * slave_sensor->planeTransform();
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(slave->transform()[i], expected[i], 1e-12);

    EXPECT_EQ(master->planeKeys(), (KeySet{0, 1}));
    ASSERT_EQ(slave->planeCameras().size(), 2u);
    EXPECT_EQ(slave->planeCameras()[0], master);

    try {
        other->setMaster(slave);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't set slave camera as master");
    }
    try {
        master->setMaster(other);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Can't set master camera as slave");
    }
    EXPECT_EQ(master->slaveKeys(), KeySet{1});

    // Moving a slave between masters; setting itself as master changes nothing and says nothing.
    test::ChangeLog log;
    other->setMaster(other);
    EXPECT_TRUE(log.flagsOf(other.get()).empty());
    slave->setMaster(other);
    EXPECT_TRUE(master->slaveKeys().empty());
    EXPECT_EQ(other->slaveKeys(), KeySet{1});
    EXPECT_EQ(log.flagsOf(slave.get()), std::vector<int>{0x4000});
    slave->setMaster(nullptr);
    EXPECT_TRUE(other->slaveKeys().empty());
    EXPECT_TRUE(slave->isMaster());

    // Enabling or disabling a master does the same to its slaves, not the other way round.
    slave->setMaster(master);
    master->setEnabled(false);
    EXPECT_FALSE(slave->enabled());
    master->setEnabled(true);
    slave->setEnabled(false);
    EXPECT_TRUE(master->enabled());
    EXPECT_EQ(CameraBase::masterKeys(chunk, KeySet{1, 2}), (KeySet{0, 2}));
    EXPECT_EQ(CameraBase::planeKeys(chunk, KeySet{1}), (KeySet{0, 1}));
    EXPECT_THROW(CameraBase::planeKeys(nullptr, KeySet{1}), null_chunk);
}

TEST(CameraBase, ChangeFlags) {
    auto chunk = Chunk::create();
    auto camera = chunk->addCamera();
    auto group = chunk->addCameraGroup();
    test::ChangeLog log;
    camera->setSensor(nullptr);
    camera->setGroup(group);
    camera->setGroup(group);
    camera->setReference(CameraBase::Reference());
    camera->setOrientation(0);  // unchanged: nothing
    camera->setOrientation(6);
    camera->setTransform(matrix4x4<double>::identityMatrix());
    camera->resetTransform();
    camera->resetTransform();  // not aligned: nothing
    camera->setRollingShutter(RollingShutter(vector3<double>(0, 0, 0.01), vector3<double>()));
    EXPECT_EQ(log.flagsOf(camera.get()),
              (std::vector<int>{0x8000, 0x2000, 0x2000, 0x400, 0x200, 0x100, 0x100}));
}

TEST(CameraBase, OrientationCodesRotate) {
    struct Case {
        int code, left, right;
    };
    const Case cases[] = {{1, 8, 6}, {0, 8, 6}, {2, 8, 6}, {3, 6, 8}, {6, 1, 3}, {8, 3, 1}};
    auto chunk = Chunk::create();
    auto camera = chunk->addCamera();
    EXPECT_EQ(camera->orientation(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        camera->setOrientation(c.code);
        camera->rotateLeft();
        EXPECT_EQ(camera->orientation(), c.left);
        camera->setOrientation(c.code);
        camera->rotateRight();
        EXPECT_EQ(camera->orientation(), c.right);
    }
    camera->setOrientation(1);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        camera->rotateRight();
        seen.push_back(camera->orientation());
    }
    EXPECT_EQ(seen, (std::vector<int>{6, 3, 8, 1}));
}

TEST(CameraBase, RollingShutterAndTransformChecks) {
    auto chunk = Chunk::create();
    auto camera = chunk->addCamera();
    auto sensor = frameSensor(chunk);
    camera->setSensor(sensor);
    const RollingShutter motion(vector3<double>(0, 0, 0.01), vector3<double>(1, 2, 3));
    camera->setRollingShutter(motion);
    EXPECT_TRUE(camera->hasRollingShutter());
    // Only a sensor with the correction enabled hands it out.
    EXPECT_TRUE(camera->rollingShutter().isZero());
    sensor->setRollingShutterEnabled(true);
    EXPECT_FALSE(camera->rollingShutter().isZero());

    // Not aligned: the transform is left alone but the motion still scales.
    camera->resetTransform();
    EXPECT_TRUE(camera->hasRollingShutter());
    camera->applyTransform(poseMatrix(matrix3x3<double>::identityMatrix(), {}, 2));
    EXPECT_FALSE(camera->hasTransform());
    EXPECT_NEAR(camera->rollingShutter().O[2], 6, 1e-12);

    camera->setTransform(matrix4x4<double>::identityMatrix());
    camera->applyTransform(poseMatrix(matrix3x3<double>::identityMatrix(), {1, 0, 0}, 1));
    EXPECT_NEAR(camera->center()[0], 1, 1e-12);

    // A transform that turned non-finite is dropped.
    matrix4x4<double> broken = matrix4x4<double>::identityMatrix();
    broken(0, 3) = std::numeric_limits<double>::infinity();
    camera->setTransform(broken);
    camera->validateTransform();
    EXPECT_FALSE(camera->hasTransform());
    EXPECT_FALSE(camera->hasRollingShutter());
}

TEST(CameraBase, SensorDerivedValuesWithoutSensor) {
    auto chunk = Chunk::create();
    auto camera = chunk->addCamera();
    const vector4<double> region = camera->imageRegion();
    EXPECT_GT(region[0], region[2]);
    EXPECT_EQ(camera->imageWidth(), 0u);
    EXPECT_EQ(camera->sensorType(), 1);
    EXPECT_EQ(camera->calibration().f, 0);
    EXPECT_EQ(camera->primaryLayer(), 0);
    EXPECT_TRUE(camera->matchesFlags(0));
    EXPECT_THROW(camera->matchesFlags(0x20), null_sensor);
    EXPECT_THROW(camera->layerIndex(), null_sensor);

    // The pose maps the camera centre to the origin of the camera frame.
    camera->setSensor(frameSensor(chunk));
    const matrix3x3<double> r = rotationFromVector(vector3<double>(0.3, 0.1, -0.4));
    camera->setTransform(poseMatrix(r, vector3<double>(4, -2, 9), 1));
    const matrix3x4<double> pose = camera->pose();
    const vector3<double> c = camera->center();
    for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(pose(row, 0) * c[0] + pose(row, 1) * c[1] + pose(row, 2) * c[2] + pose(row, 3),
                    0,
                    1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(pose(row, k), r(k, row), 1e-12);
    }
}

TEST(CameraGroup, TypeAndCopy) {
    auto chunk = Chunk::create();
    auto group = chunk->addCameraGroup();
    EXPECT_EQ(group->groupType(), CameraGroup::kFolder);
    chunk->setModified(false, false);
    test::ChangeLog log;
    group->setType(CameraGroup::kFolder);
    EXPECT_EQ(log.flagsOf(group.get()), std::vector<int>{0x100});
    EXPECT_FALSE(chunk->isModified(false));
    group->setType(CameraGroup::kStation);
    group->setLabel("station A");
    auto camera = chunk->addCamera();
    camera->setGroup(group);
    auto copy = chunk->addCameraGroup(group);
    EXPECT_EQ(copy->groupType(), CameraGroup::kStation);
    EXPECT_EQ(copy->label(), "station A");
    EXPECT_EQ(camera->group(), group);
    EXPECT_EQ(chunk->stationKeys(), (KeySet{0, 1}));
}

}  // namespace
}  // namespace quarvel
