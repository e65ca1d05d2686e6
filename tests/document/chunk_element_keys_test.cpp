#include "document/camera.h"
#include "document/chunk.h"
#include "document/group.h"
#include "document/sensor.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(ChunkElementKeys, NextKeyIsStoredButNeverAtOrBelowAKeyInUse) {
    auto chunk = Chunk::create();
    chunk->addSensor(0, nullptr);
    chunk->addSensor(5, nullptr);
    EXPECT_EQ(chunk->nextElementKey(Sensor::kType), 6);
    chunk->setNextElementKey(Sensor::kType, 9);
    EXPECT_EQ(chunk->nextElementKey(Sensor::kType), 9);
    EXPECT_EQ(chunk->addSensor(nullptr)->key(), 9);
    chunk->setNextElementKey(Sensor::kType, 2);  // would hand out a key that exists
    EXPECT_EQ(chunk->nextElementKey(Sensor::kType), 10);

    chunk->setNextElementKey(CameraGroup::kType, 4);
    EXPECT_EQ(chunk->nextElementKey(CameraGroup::kType), 4);
    EXPECT_EQ(chunk->addCameraGroup(nullptr)->key(), 4);
    EXPECT_EQ(chunk->nextElementKey(CameraBase::kType), 0);
}

TEST(ChunkElementKeys, UnknownTypesHaveNoList) {
    auto chunk = Chunk::create();
    chunk->setNextElementKey(99, 5);
    EXPECT_EQ(chunk->nextElementKey(99), 0);
}

}  // namespace
}  // namespace quarvel
