#include "image/detail/pixel_conversion_loops.h"
#include "image/pixel_type_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr bool kPlain = false;
constexpr bool kRescaled = true;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class S, class T>
T convertOne(S value, bool rescale) {
    const PixelTypeConverter converter{ChannelLayout(ChannelLayout::Gray),
                                       ChannelLayout(ChannelLayout::Gray)};
    T out{};
    converter.convert(&value, DataTypeOf<S>::code, &out, DataTypeOf<T>::code, 1, rescale);
    return out;
}

template <class S, class T>
struct Row {
    S value;
    bool rescale;
    T expected;
};

template <class S, class T>
void checkRows(const std::vector<Row<S, T>>& rows) {
    for (const Row<S, T>& row : rows) {
        SCOPED_TRACE(std::string(dataTypeName(DataTypeOf<S>::code)) + " -> " +
                     dataTypeName(DataTypeOf<T>::code) + (row.rescale ? " rescaled " : " plain ") +
                     std::to_string(static_cast<double>(row.value)));
        EXPECT_EQ((convertOne<S, T>(row.value, row.rescale)), row.expected);
    }
}

template <class S>
void checkHalfRows(const std::vector<Row<S, unsigned short>>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(dataTypeName(DataTypeOf<S>::code)) + " -> float16 " +
                     std::to_string(static_cast<double>(row.value)));
        EXPECT_EQ((convertOne<S, half>(row.value, row.rescale).bits()), row.expected);
    }
}

half halfFromBits(unsigned short bits) {
    half h;
    h.setBits(bits);
    return h;
}

TEST(SampleConversion, FloatIntoSmallIntegers) {
    checkRows<float, signed char>({{1.0f, kRescaled, 127},
                                   {-1.0f, kRescaled, -127},
                                   {0.5f, kRescaled, 63},
                                   {-0.5f, kRescaled, -63},
                                   {0.999f, kRescaled, 126},
                                   {2.0f, kRescaled, 127},
                                   {kInf, kRescaled, 127},
                                   {-kInf, kRescaled, -127},
                                   {127.9f, kPlain, 127},
                                   {-128.7f, kPlain, -128},
                                   {-0.5f, kPlain, 0},
                                   {3.99f, kPlain, 3},
                                   {200.0f, kPlain, 127}});
    checkRows<float, unsigned char>({{0.5f, kRescaled, 127},
                                     {0.999f, kRescaled, 254},
                                     {-0.5f, kRescaled, 0},
                                     {255.9f, kPlain, 255},
                                     {256.0f, kPlain, 255},
                                     {-3.0f, kPlain, 0}});
    // The single-precision product rounds up before truncation; the double one does not.
    checkRows<float, unsigned short>({{0.539162278175354f, kRescaled, 35334}});
    checkRows<double, unsigned short>({{0.539162278175354, kRescaled, 35333}});
}

TEST(SampleConversion, FloatIntoWideIntegers) {
    checkRows<float, int>({{1.0f, kRescaled, 2147483647},
                           {-1.0f, kRescaled, -2147483647 - 1},
                           {0.5f, kRescaled, 1073741824},
                           {3e9f, kPlain, 2147483647},
                           {2147483648.0f, kPlain, 2147483647},
                           {kInf, kPlain, 2147483647},
                           {2147483520.0f, kPlain, 2147483520},
                           {-3e9f, kPlain, -2147483647 - 1}});
    checkRows<double, int>({{1.0, kRescaled, 2147483647},
                            {-1.0, kRescaled, -2147483647},
                            {0.5, kRescaled, 1073741823},
                            {2147483647.5, kPlain, 2147483647},
                            {3e9, kPlain, 2147483647}});
    checkRows<float, unsigned int>({{1.0f, kRescaled, 4294967295u},
                                    {0.5f, kRescaled, 2147483648u},
                                    {1.0f - 0x1p-24f, kRescaled, 4294967040u}});
    checkRows<double, unsigned int>({{1.0, kRescaled, 4294967295u}, {0.5, kRescaled, 2147483647u}});
    const long lo = std::numeric_limits<long>::min();
    const long hi = std::numeric_limits<long>::max();
    checkRows<float, long>(
        {{1.0f, kRescaled, hi}, {-1.0f, kRescaled, lo}, {0.5f, kRescaled, 4611686018427387904L}});
    checkRows<double, long>(
        {{1.0, kRescaled, hi}, {-1.0, kRescaled, lo}, {0.5, kRescaled, 4611686018427387904L}});
    const unsigned long top = std::numeric_limits<unsigned long>::max();
    checkRows<double, unsigned long>({{1.0, kRescaled, top},
                                      {0.5, kRescaled, 1UL << 63},
                                      {0.75, kRescaled, 3UL << 62},
                                      {1e19, kPlain, 10000000000000000000UL},
                                      {2e19, kPlain, top}});
    checkRows<float, unsigned long>(
        {{1.0f, kRescaled, top},
         {0.5f, kRescaled, 1UL << 63},
         {1e19f, kPlain, static_cast<unsigned long>(static_cast<double>(1e19f))}});
}

TEST(SampleConversion, NaNBecomesZeroInIntegerTargets) {
    for (bool rescale : {kPlain, kRescaled}) {
        SCOPED_TRACE(rescale);
        EXPECT_EQ((convertOne<double, signed char>(kNaN, rescale)), 0);
        EXPECT_EQ((convertOne<double, unsigned char>(kNaN, rescale)), 0);
        EXPECT_EQ((convertOne<double, int>(kNaN, rescale)), 0);
        EXPECT_EQ((convertOne<float, long>(static_cast<float>(kNaN), rescale)), 0);
        EXPECT_EQ((convertOne<float, unsigned long>(static_cast<float>(kNaN), rescale)), 0u);
        EXPECT_EQ((convertOne<half, unsigned int>(halfFromBits(0x7E00), rescale)), 0u);
        EXPECT_EQ((convertOne<half, short>(halfFromBits(0x7E00), rescale)), 0);
    }
}

TEST(SampleConversion, BetweenFloatingTypes) {
    EXPECT_EQ((convertOne<double, float>(1e40, kPlain)), kInf);
    EXPECT_EQ((convertOne<double, float>(-1e40, kRescaled)), -kInf);
    EXPECT_EQ((convertOne<double, float>(0.1, kPlain)), 0.1f);
    const float negative_zero = convertOne<float, float>(-0.0f, kRescaled);
    EXPECT_TRUE(std::signbit(negative_zero));
    EXPECT_EQ((convertOne<float, double>(0.1f, kPlain)), static_cast<double>(0.1f));
}

TEST(SampleConversion, IntegerRescaledShiftsByValueBits) {
    checkRows<unsigned char, unsigned short>({{255, kRescaled, 65280}, {255, kPlain, 255}});
    checkRows<unsigned char, unsigned int>({{255, kRescaled, 4278190080u}});
    checkRows<signed char, unsigned char>(
        {{127, kRescaled, 254}, {1, kRescaled, 2}, {-1, kRescaled, 0}, {-1, kPlain, 0}});
    checkRows<unsigned char, signed char>(
        {{255, kRescaled, 127}, {1, kRescaled, 0}, {200, kPlain, 127}});
    checkRows<short, signed char>({{-255, kRescaled, 0},
                                   {-256, kRescaled, -1},
                                   {-257, kRescaled, -1},
                                   {255, kRescaled, 0},
                                   {256, kRescaled, 1}});
    checkRows<long, signed char>({{-1, kRescaled, 0}});
    checkRows<long, short>({{-1, kRescaled, -1}});
    checkRows<long, int>({{-1, kRescaled, -1}});
    checkRows<long, unsigned short>({{-1, kRescaled, 0}});
    checkRows<long, long>({{-1, kRescaled, -1}});
    checkRows<unsigned short, unsigned char>(
        {{255, kRescaled, 0}, {256, kRescaled, 1}, {65535, kRescaled, 255}});
    checkRows<signed char, long>({{-128, kRescaled, std::numeric_limits<long>::min()}});
}

TEST(SampleConversion, IntegerPlainClamps) {
    checkRows<short, unsigned char>({{-5, kPlain, 0}, {300, kPlain, 255}});
    checkRows<unsigned long, long>(
        {{std::numeric_limits<unsigned long>::max(), kPlain, std::numeric_limits<long>::max()}});
    checkRows<long, int>(
        {{-5000000000L, kPlain, -2147483647 - 1}, {5000000000L, kPlain, 2147483647}});
    checkRows<int, float>({{2147483647, kPlain, 2147483648.0f}});
}

TEST(SampleConversion, IntegerIntoFloatRescaled) {
    checkRows<signed char, double>({{-128, kRescaled, -1.0078740157480315}});
    checkRows<short, double>({{-32768, kRescaled, -1.000030518509476}});
    checkRows<long, double>({{std::numeric_limits<long>::min(), kRescaled, -1.0}});
    checkRows<unsigned long, double>({{std::numeric_limits<unsigned long>::max(), kRescaled, 1.0}});
    checkRows<int, double>({{2147483647, kRescaled, 1.0}});
    checkRows<signed char, float>({{-128, kRescaled, -1.0078740119934082f}});
    checkRows<unsigned char, float>({{255, kRescaled, 1.0f}, {51, kRescaled, 0.2f}});
}

TEST(SampleConversion, FromFloat16) {
    checkRows<half, unsigned char>({{half(0.5f), kRescaled, 127},
                                    {half(1.0f), kRescaled, 255},
                                    {half(1.5f), kRescaled, 255},
                                    {half(-0.5f), kRescaled, 0},
                                    {half(1.5f), kPlain, 1},
                                    {half(254.875f), kPlain, 254},
                                    {half(300.0f), kPlain, 255}});
    checkRows<half, signed char>({{half(-1.0f), kRescaled, -127},
                                  {half(-2.0f), kRescaled, -127},
                                  {half(1.0f), kRescaled, 127},
                                  {half(0.5f), kRescaled, 63},
                                  {half(-0.5f), kRescaled, -63},
                                  {half(-200.0f), kPlain, -128},
                                  {half(-0.5f), kPlain, 0}});
    checkRows<half, int>({{half(0.5f), kRescaled, 1073741824},
                          {half(-0.5f), kRescaled, -1073741824},
                          {half(-1.0f), kRescaled, -2147483647 - 1},
                          {half(1.0f), kRescaled, 2147483647},
                          {halfFromBits(0x7C00), kPlain, 2147483647}});
}

TEST(SampleConversion, IntoFloat16) {
    checkHalfRows<unsigned char>({{255, kRescaled, 0x3C00}, {128, kRescaled, 0x3804}});
    checkHalfRows<signed char>({{-128, kRescaled, 0xBC08}});
    checkHalfRows<int>(
        {{65519, kPlain, 0x7BFF}, {65520, kPlain, 0x7C00}, {2147483647, kPlain, 0x7C00}});
    // float64 rounds to float32 first: 1 + 2^-11 + 2^-40 becomes the tie 1 + 2^-11, which rounds
    // to even; the first float32 above 2^-25 is the smallest value that gives a subnormal.
    checkHalfRows<double>({{1.0 + 0x1p-11 + 0x1p-40, kPlain, 0x3C00},
                           {0x1p-25, kPlain, 0x0000},
                           {static_cast<double>(std::nextafter(0x1p-25f, 1.0f)), kPlain, 0x0001}});
    for (unsigned short bits : {0x7E55, 0x8000}) {
        EXPECT_EQ((convertOne<half, half>(halfFromBits(bits), kRescaled).bits()), bits);
    }
}

// Converts one pixel with the given layouts and returns the target samples.
template <class S, class T>
std::vector<T> convertPixel(const std::vector<S>& pixel,
                            const ChannelLayout& source,
                            const ChannelLayout& target,
                            bool rescale) {
    const PixelTypeConverter converter(source, target);
    std::vector<T> out(static_cast<size_t>(target.count));
    converter.convertPixels<S, T>(pixel.data(), out.data(), 1, rescale);
    return out;
}

TEST(SampleConversion, LuminanceTruncatesInTheSourceType) {
    const ChannelLayout rgb(ChannelLayout::RGB);
    const ChannelLayout gray(ChannelLayout::Gray);
    struct FloatCase {
        std::vector<float> pixel;
        bool rescale;
        unsigned char expected;
    };
    const FloatCase float_cases[] = {{{1, 0, 0}, kRescaled, 54},
                                     {{0, 1, 0}, kRescaled, 182},
                                     {{0, 0, 1}, kRescaled, 18},
                                     {{0.5f, 0.5f, 0.5f}, kRescaled, 127},
                                     {{1, 1, 1}, kRescaled, 255},
                                     {{255, 0, 0}, kPlain, 54},
                                     {{100, 100, 100}, kPlain, 100}};
    for (const FloatCase& c : float_cases) {
        SCOPED_TRACE(c.pixel[0]);
        EXPECT_EQ((convertPixel<float, unsigned char>(c.pixel, rgb, gray, c.rescale)[0]),
                  c.expected);
    }
    using U8 = std::vector<unsigned char>;
    EXPECT_EQ((convertPixel<unsigned char, unsigned char>(U8{255, 255, 255}, rgb, gray, kPlain)),
              U8{255});
    EXPECT_EQ((convertPixel<unsigned char, unsigned char>(U8{255, 0, 0}, rgb, gray, kPlain)),
              U8{54});
    EXPECT_EQ((convertPixel<unsigned char, unsigned char>(U8{0, 255, 0}, rgb, gray, kPlain)),
              U8{182});
    EXPECT_EQ((convertPixel<unsigned char, unsigned char>(U8{0, 0, 255}, rgb, gray, kPlain)),
              U8{18});
    // A neutral pixel loses one unit to the truncation: L = 18.999999999999996.
    EXPECT_EQ((convertPixel<unsigned char, half>(U8{19, 19, 19}, rgb, gray, kPlain)[0].bits()),
              0x4C80);
    using I8 = std::vector<signed char>;
    EXPECT_EQ((convertPixel<signed char, signed char>(I8{1, 64, 127}, rgb, gray, kPlain)), I8{55});
    EXPECT_EQ((convertPixel<signed char, unsigned char>(I8{1, 64, 127}, rgb, gray, kRescaled)),
              U8{110});
    EXPECT_EQ((convertPixel<signed char, unsigned char>(I8{-128, -1, 0}, rgb, gray, kPlain)),
              U8{0});
    EXPECT_EQ((convertPixel<signed char, unsigned char>(I8{-128, -1, 0}, rgb, gray, kRescaled)),
              U8{0});
    const std::vector<half> red{half(1.0f), half(0.0f), half(0.0f)};
    EXPECT_EQ((convertPixel<half, float>(red, rgb, gray, kPlain)[0]), 0.212646484375f);
    const std::vector<half> white{half(1.0f), half(1.0f), half(1.0f)};
    EXPECT_EQ((convertPixel<half, float>(white, rgb, gray, kRescaled)[0]), 1.0f);
    // The top of a 64-bit source stays within the source type.
    const unsigned long top = std::numeric_limits<unsigned long>::max();
    EXPECT_EQ((convertPixel<unsigned long, unsigned long>(
                  std::vector<unsigned long>{top, top, top}, rgb, gray, kPlain)[0]),
              top);
}

TEST(SampleConversion, LuminanceWeightsFollowTheRoles) {
    ChannelLayout shuffled;
    shuffled.count = 3;
    shuffled.roles.red = 2;
    shuffled.roles.green = 0;
    shuffled.roles.blue = 1;
    using U8 = std::vector<unsigned char>;
    EXPECT_EQ((convertPixel<unsigned char, unsigned char>(
                  U8{0, 0, 255}, shuffled, ChannelLayout(ChannelLayout::Gray), kPlain)),
              U8{54});
}

TEST(SampleConversion, SwapAndOpaqueMatchesTheGeneralRules) {
    const ChannelLayout rgb(ChannelLayout::RGB);
    const ChannelLayout bgra(ChannelLayout::BGRA);
    using I8 = std::vector<signed char>;
    const std::vector<float> pixel{0.2f, 0.4f, 0.6f};
    EXPECT_EQ((convertPixel<float, signed char>(pixel, rgb, bgra, kRescaled)),
              (I8{76, 50, 25, 127}));
    EXPECT_EQ((convertPixel<float, signed char>(pixel, rgb, bgra, kPlain)), (I8{0, 0, 0, 127}));
    const std::vector<half> h{half(0.25f), half(0.5f), half(0.75f)};
    EXPECT_EQ((convertPixel<half, unsigned short>(h, rgb, bgra, kRescaled)),
              (std::vector<unsigned short>{49151, 32767, 16383, 65535}));
    const std::vector<unsigned short> out =
        convertPixel<half, unsigned short>(h, rgb, bgra, kPlain);
    EXPECT_EQ(out, (std::vector<unsigned short>{0, 0, 0, 65535}));
}

TEST(SampleConversion, FullScaleAndZeroCodes) {
    const ChannelLayout gray(ChannelLayout::Gray);
    const ChannelLayout rgbn(ChannelLayout::RGBN);
    const ChannelLayout gray_alpha(ChannelLayout::GrayAlpha);
    using I8 = std::vector<signed char>;
    EXPECT_EQ((convertPixel<unsigned char, signed char>(
                  std::vector<unsigned char>{40}, gray, gray_alpha, kPlain)),
              (I8{40, 127}));
    EXPECT_EQ((convertPixel<unsigned char, float>(
                  std::vector<unsigned char>{51}, gray, gray_alpha, kPlain)),
              (std::vector<float>{51.0f, 1.0f}));
    EXPECT_EQ((convertPixel<unsigned char, half>(
                   std::vector<unsigned char>{255}, gray, gray_alpha, kRescaled)[1]
                   .bits()),
              0x3C00);
    EXPECT_EQ((convertPixel<float, double>(std::vector<float>{0.5f}, gray, rgbn, kRescaled)),
              (std::vector<double>{0.5, 0.5, 0.5, 0.0}));
}

TEST(SampleConversion, ZeroPixelsWriteNothing) {
    const PixelTypeConverter converter{ChannelLayout(ChannelLayout::RGB),
                                       ChannelLayout(ChannelLayout::Gray)};
    const float source[3] = {1, 1, 1};
    unsigned char target[1] = {77};
    converter.convertPixels<float, unsigned char>(source, target, 0, true);
    EXPECT_EQ(target[0], 77);
}

}  // namespace
}  // namespace quarvel
