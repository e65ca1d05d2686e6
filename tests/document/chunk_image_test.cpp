#include "document/chunk.h"
#include "document/cir_calibration.h"
#include "image/channel_layout.h"
#include "image/typed_image.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

template <class T>
any_image pixel(const ChannelLayout& layout, std::vector<T> samples) {
    typed_image<T> image(1, 1, layout);
    for (int c = 0; c < layout.count; ++c) image.pixel(0, 0)[c] = samples[c];
    return any_image::fromTypedImage(image);
}

std::vector<int> samplesOf(const typed_image<unsigned char>& image) {
    std::vector<int> out;
    for (int c = 0; c < image.channels; ++c) out.push_back(image.pixel(0, 0)[c]);
    return out;
}

// Renders every image as mid grey, whatever the brightness says.
struct GreyTransform : ColorTransform {
    typed_image<unsigned char> render(const any_image& image) const override {
        typed_image<unsigned char> out(
            image.width, image.height, ChannelLayout(ChannelLayout::RGB));
        for (int c = 0; c < 3; ++c) out.pixel(0, 0)[c] = 128;
        return out;
    }
    std::shared_ptr<ColorTransform> clone() const override {
        return std::make_shared<GreyTransform>(*this);
    }
};

TEST(ChunkImage, FloatSamplesAreToneMapped) {
    auto chunk = Chunk::create();
    const ChannelLayout rgb(ChannelLayout::RGB);
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, pixel<float>(rgb, {0.18f, 0.1f, 0.36f}))),
              (std::vector<int>{186, 142, 254}));
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, pixel<double>(rgb, {0.18, 0.1, 0.5}))),
              (std::vector<int>{186, 142, 254}));
    EXPECT_TRUE(Chunk::convertImage(chunk, any_image()).empty());
}

TEST(ChunkImage, BrightnessSaturatesAndKeepsAlpha) {
    auto chunk = Chunk::create();
    chunk->setImageBrightness(1.5);
    const any_image input =
        pixel<unsigned char>(ChannelLayout(ChannelLayout::RGBA), {200, 100, 10, 77});
    const auto out = Chunk::convertImageWithAlpha(chunk, input);
    EXPECT_EQ(samplesOf(out), (std::vector<int>{255, 150, 15, 77}));
    EXPECT_EQ(input.data[0], 200);  // the photo itself is untouched
}

TEST(ChunkImage, PrimaryChannelFillsAllColours) {
    auto chunk = Chunk::create();
    const any_image input =
        pixel<unsigned short>(ChannelLayout(ChannelLayout::RGBN), {0, 0, 0, 65535});
    chunk->setPrimaryChannel(3);
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{255, 255, 255}));
    chunk->setPrimaryChannel(7);  // no such band: the colour roles decide
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{0, 0, 0}));
}

TEST(ChunkImage, CalibrationAndRasterTransform) {
    auto chunk = Chunk::create();
    const any_image input = pixel<unsigned char>(ChannelLayout(ChannelLayout::RGB), {10, 20, 30});
    auto cir = std::make_shared<CirCalibration>();
    cir->coefficients = matrix3x3<double>(0, 0, 1, 0, 1, 0, 1, 0, 0);  // swaps red and blue
    chunk->setCirCalibration(cir);
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{30, 20, 10}));
    EXPECT_EQ(input.data[0], 10);
    cir->enabled = false;
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{10, 20, 30}));

    auto grey = std::make_shared<GreyTransform>();
    chunk->setColorTransform(grey);
    chunk->setImageBrightness(2.0);
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{128, 128, 128}));
    grey->enabled = false;
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{20, 40, 60}));
}

TEST(ChunkImage, TransformThatRendersNothingLeavesThePhotoAsItIs) {
    // A transform read from a project holds only its settings until a renderer derives from it.
    auto chunk = Chunk::create();
    const any_image input = pixel<unsigned char>(ChannelLayout(ChannelLayout::RGB), {10, 20, 30});
    auto settings = std::make_shared<ColorTransform>();
    settings->formula = {"B1"};
    chunk->setColorTransform(settings);
    EXPECT_EQ(samplesOf(Chunk::convertImage(chunk, input)), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(settings->clone()->formula, settings->formula);
}

}  // namespace
}  // namespace quarvel
