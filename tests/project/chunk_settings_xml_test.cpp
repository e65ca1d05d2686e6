#include "project/xml/chunk_settings_xml.h"

#include "core/xml_document.h"
#include "document/chunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

std::string property(const XML::Node* settings, const std::string& name) {
    for (const XML::Node* p : settings->children("property"))
        if (p->property("name", "") == name) return p->property("value", "");
    return "<absent>";
}

TEST(ChunkSettingsXml, PrimaryChannelNameFollowsTheFormatVersion) {
    struct Case {
        const char* name;
        Version version;
        const char* old_name;
        const char* new_name;
    };
    const Case cases[] = {
        {"chunk document", {0, 0, 0, 0}, "2", "<absent>"},
        {"1.2.0", {1, 2, 0, 0}, "2", "<absent>"},
        {"1.3.9", {1, 3, 9, 0}, "2", "<absent>"},
        {"1.4.0", {1, 4, 0, 0}, "<absent>", "2"},
        {"2.0.0", {2, 0, 0, 0}, "<absent>", "2"},
    };
    auto chunk = Chunk::create();
    chunk->setPrimaryChannel(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XML::Node parent("chunk");
        const XML::Node* settings = writeChunkSettings(&parent, *chunk, c.version);
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(property(settings, "master_channel"), c.old_name);
        EXPECT_EQ(property(settings, "primary_channel"), c.new_name);
    }
}

TEST(ChunkSettingsXml, DefaultsWriteAnEmptyElementApartFromAccuracies) {
    auto chunk = Chunk::create();
    XML::Node parent("chunk");
    const XML::Node* settings = writeChunkSettings(&parent, *chunk, Version{});
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(property(settings, "master_channel"), "<absent>");
    EXPECT_EQ(property(settings, "image_brightness"), "<absent>");
    EXPECT_EQ(settings->findChild("cir_calibration"), nullptr);
    EXPECT_EQ(writeChunkSettings(nullptr, *chunk, Version{}), nullptr);
}

TEST(ChunkSettingsXml, RoundTripsChannelBrightnessAndCirCalibration) {
    auto chunk = Chunk::create();
    chunk->setPrimaryChannel(3);
    chunk->setImageBrightness(1.5);
    auto cir = std::make_shared<CirCalibration>();
    cir->enabled = false;
    cir->coefficients = matrix3x3<double>(0.5, 0.25, 0, 0, 1, 0, 1.0 / 3, 0, 2);
    chunk->setCirCalibration(cir);
    Chunk::Accuracy accuracy;
    accuracy.tie_point = 0.7;
    accuracy.marker_location = {0.01, 0.01, 0.03};
    chunk->setAccuracy(accuracy);

    XML::Document written("chunk");
    writeChunkSettings(written.root.get(), *chunk, Version{1, 4, 0, 0});
    XML::Document document;
    document.parse(written.toString());
    auto target = Chunk::create();
    readChunkSettings(document.root->findChild("settings"), *target);
    EXPECT_EQ(target->primaryChannel(), 3);
    EXPECT_EQ(target->imageBrightness(), 1.5);
    ASSERT_NE(target->cirCalibration(), nullptr);
    EXPECT_FALSE(target->cirCalibration()->enabled);
    EXPECT_EQ(target->cirCalibration()->coefficients, cir->coefficients);
    EXPECT_EQ(target->accuracy().tie_point, 0.7);
    EXPECT_EQ(target->accuracy().marker_location, accuracy.marker_location);
}

TEST(ChunkSettingsXml, ReadsBothChannelNamesTheNewOneWinning) {
    XML::Document document;
    document.parse(
        "<settings><property name=\"primary_channel\" value=\"3\"/>"
        "<property name=\"master_channel\" value=\"1\"/></settings>");
    auto chunk = Chunk::create();
    readChunkSettings(document.root.get(), *chunk);
    EXPECT_EQ(chunk->primaryChannel(), 3);

    document.parse("<settings><property name=\"master_channel\" value=\"1\"/></settings>");
    readChunkSettings(document.root.get(), *chunk);
    EXPECT_EQ(chunk->primaryChannel(), 1);
}

TEST(ChunkSettingsXml, MalformedValuesNeverReachTheChunk) {
    XML::Document document;
    document.parse(
        "<settings><property name=\"primary_channel\" value=\"-7\"/>"
        "<property name=\"image_brightness\" value=\"nan\"/>"
        "<cir_calibration><coeffs>1 2 3</coeffs></cir_calibration></settings>");
    auto chunk = Chunk::create();
    chunk->setPrimaryChannel(4);
    chunk->setImageBrightness(0.5);
    readChunkSettings(document.root.get(), *chunk);
    EXPECT_EQ(chunk->primaryChannel(), -1);  // a negative channel is "none", not an index
    EXPECT_EQ(chunk->imageBrightness(), 0.5);
    ASSERT_NE(chunk->cirCalibration(), nullptr);
    EXPECT_TRUE(chunk->cirCalibration()->enabled);
    EXPECT_EQ(chunk->cirCalibration()->coefficients, matrix3x3<double>::identityMatrix());
}

TEST(ChunkSettingsXml, AbsentSettingsKeepTheChunksValues) {
    XML::Document document;
    document.parse("<settings/>");
    auto chunk = Chunk::create();
    chunk->setPrimaryChannel(2);
    chunk->setImageBrightness(2);
    readChunkSettings(document.root.get(), *chunk);
    EXPECT_EQ(chunk->primaryChannel(), 2);
    EXPECT_EQ(chunk->imageBrightness(), 2);
    EXPECT_EQ(chunk->cirCalibration(), nullptr);
}

}  // namespace
}  // namespace quarvel
