#include "document/chunk.h"
#include "document/cir_calibration.h"
#include "image/channel_composition.h"
#include "image/image_conversion.h"
#include "image/ops/scale_image_values.h"
#include "image/ops/tone_map.h"
#include "image/typed_image.h"

#include <cstring>

namespace quarvel {

namespace {

// A copy with pixels of its own, so a calibration applied in place never writes into the
// caller's photo.
any_image cloneImage(const any_image& source) {
    any_image copy;
    if (source.empty()) return copy;
    copy.allocate(source.width, source.height, source.channels, source.type);
    const size_t row_bytes =
        source.width * static_cast<size_t>(source.channels) * source.sampleSize();
    for (size_t y = 0; y < source.height; ++y) std::memcpy(copy.row(y), source.row(y), row_bytes);
    copy.value0 = source.value0;
    copy.value1 = source.value1;
    copy.roles = source.roles;
    return copy;
}

}  // namespace

typed_image<unsigned char> Chunk::convertImage(const std::shared_ptr<Chunk>& chunk,
                                               const any_image& image) {
    if (image.empty()) return typed_image<unsigned char>();
    any_image working = image;  // shares the pixels until a step must write
    if (working.type == kDataTypeFloat16)
        working = convertImageScaled(working, working.channelLayout(), kDataTypeFloat32, false);

    const std::shared_ptr<CirCalibration> cir = chunk->cirCalibration();
    if (cir && cir->enabled) {
        working = cloneImage(working);
        cir->apply(working);
    }
    const std::shared_ptr<ColorTransform> color = chunk->colorTransform();
    if (color && color->enabled) {
        typed_image<unsigned char> rendered = color->render(working);
        // A transform that renders nothing here leaves the photo shown as it is.
        if (!rendered.empty()) return rendered;
    }

    const ChannelLayout target(ChannelLayout::RGB);
    const int primary = chunk->primaryChannel();
    if (primary >= 0 && primary < working.channels) {
        // The chosen band is shown in all three colours.
        working.roles.red = working.roles.green = working.roles.blue = primary;
    }
    const double brightness = chunk->imageBrightness();
    if (brightness != 1.0) working = scaleImageValues(working, brightness);
    if (working.type == kDataTypeFloat64)
        working = convertImageScaled(working, target, kDataTypeFloat32, false);
    if (working.type == kDataTypeFloat32)
        working = any_image::fromTypedImage(toneMapTo8Bit(working, 0.18));
    return typed_image<unsigned char>::fromAnyImage(
        convertImageScaled(working, target, kDataTypeUInt8, false));
}

typed_image<unsigned char> Chunk::convertImageWithAlpha(const std::shared_ptr<Chunk>& chunk,
                                                        const any_image& image) {
    if (image.empty()) return typed_image<unsigned char>();
    const typed_image<unsigned char> alpha = typed_image<unsigned char>::fromAnyImage(
        convertImageScaled(image, ChannelLayout(ChannelLayout::Alpha), kDataTypeUInt8, false));
    return appendImageChannels(convertImage(chunk, image), alpha);
}

}  // namespace quarvel
