#include "core/xml_value_forms.h"

#include "support/comma_decimal_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quarvel {
namespace {

TEST(XmlValueForms, DataTypeNames) {
    const char* const names[] = {"int8",
                                 "uint8",
                                 "int16",
                                 "uint16",
                                 "float16",
                                 "int32",
                                 "uint32",
                                 "float32",
                                 "int64",
                                 "uint64",
                                 "float64"};
    for (int code = 1; code <= 11; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(dataTypeString(code), names[code - 1]);
        int parsed = -1;
        EXPECT_TRUE(parseDataType(names[code - 1], parsed));
        EXPECT_EQ(parsed, code);
    }
    EXPECT_EQ(dataTypeString(0), "");
    EXPECT_EQ(dataTypeString(12), "");
    int code = 5;
    EXPECT_FALSE(parseDataType("Float32", code));
    EXPECT_EQ(code, 0);
}

TEST(XmlValueForms, DoublesWriteSeventeenDigitsAndReadBackExactly) {
    test::CommaDecimalLocale comma;
    EXPECT_EQ(formatDoubleScientific(1.0), "1.0000000000000000e+00");
    EXPECT_EQ(formatDoubleScientific(-0.5), "-5.0000000000000000e-01");
    EXPECT_EQ(formatDoubleScientific(0.1), "1.0000000000000001e-01");
    const double values[] = {
        0.1, 1.0 / 3.0, -1234567.891, 5e-324, std::numeric_limits<double>::max(), -0.0, 6378137.0};
    for (double value : values) {
        SCOPED_TRACE(value);
        double back = 0.0;
        ASSERT_TRUE(parseDoubleChecked(formatDoubleScientific(value), back));
        EXPECT_EQ(std::signbit(back), std::signbit(value));
        EXPECT_EQ(back, value);
    }
}

TEST(XmlValueForms, NonFiniteValuesDoNotReadBack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(formatDoubleScientific(nan), "nan");
    EXPECT_EQ(formatDoubleScientific(inf), "inf");
    double value = 0.0;
    EXPECT_FALSE(parseDoubleChecked("nan", value));
    EXPECT_FALSE(parseDoubleChecked("inf", value));
    vector3<double> v;
    EXPECT_FALSE(parseVector3(formatVector3(vector3<double>(1.0, nan, 2.0)), v));
}

TEST(XmlValueForms, VectorsAndMatricesRoundTripUnderACommaLocale) {
    test::CommaDecimalLocale comma;
    const vector2<double> v2(0.1, -2.5);
    const vector3<double> v3(1e-300, 2.0 / 3.0, -7.0);
    const vector4<double> v4(1.0, 2.0, 3.0, 0.7);
    matrix3x3<double> m3;
    matrix4x4<double> m4;
    for (int i = 0; i < 9; ++i) m3.m[i] = i * 0.1 - 0.3;
    for (int i = 0; i < 16; ++i) m4.m[i] = std::sqrt(i + 2.0);

    EXPECT_EQ(formatVector2(v2), "1.0000000000000001e-01 -2.5000000000000000e+00");
    vector2<double> b2;
    vector3<double> b3;
    vector4<double> b4;
    matrix3x3<double> bm3;
    matrix4x4<double> bm4;
    ASSERT_TRUE(parseVector2(formatVector2(v2), b2));
    ASSERT_TRUE(parseVector3(formatVector3(v3), b3));
    ASSERT_TRUE(parseVector4(formatVector4(v4), b4));
    ASSERT_TRUE(parseMatrix3x3(formatMatrix3x3(m3), bm3));
    ASSERT_TRUE(parseMatrix4x4(formatMatrix4x4(m4), bm4));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(b2[i], v2[i]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b3[i], v3[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b4[i], v4[i]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bm3.m[i], m3.m[i]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bm4.m[i], m4.m[i]);

    // Too few values fail; extra text after the last needed value is ignored.
    EXPECT_FALSE(parseVector3("1 2", b3));
    EXPECT_FALSE(parseMatrix3x3(formatVector3(v3), bm3));
    EXPECT_TRUE(parseVector2("1 2 trailing", b2));
    EXPECT_FALSE(parseVector2("1,5 2", b2));
}

TEST(XmlValueForms, DoubleLists) {
    test::CommaDecimalLocale comma;
    EXPECT_EQ(formatDoubleList({}), "");
    const std::vector<double> values = {0.25, -1e10, 3.0};
    std::vector<double> back = {9.0};
    EXPECT_TRUE(parseDoubleList(formatDoubleList(values), back));
    EXPECT_EQ(back, (std::vector<double>{9.0, 0.25, -1e10, 3.0}));

    std::vector<double> partial;
    EXPECT_TRUE(parseDoubleList("1 2 word 3", partial));
    EXPECT_EQ(partial, (std::vector<double>{1.0, 2.0}));
}

TEST(XmlValueForms, CompactTriples) {
    test::CommaDecimalLocale comma;
    const std::string one = formatDoubleScientific(1.0);
    const std::string two = formatDoubleScientific(2.0);
    const std::string three = formatDoubleScientific(3.0);
    struct Case {
        vector3<double> v;
        std::string text;
    };
    const Case cases[] = {
        {{2.0, 2.0, 2.0}, two},
        {{1.0, 1.0, 3.0}, one + "//" + three},
        {{1.0, 2.0, 2.0}, one + "/" + two + "/"},
        {{1.0, 2.0, 3.0}, one + "/" + two + "/" + three},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatVector3Compact(c.v), c.text);
        vector3<double> back;
        ASSERT_TRUE(parseVector3Compact(c.text, back));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], c.v[i]);
    }

    struct Read {
        std::string text;
        bool ok;
        vector3<double> v;
    };
    const Read reads[] = {
        {"5", true, {5.0, 5.0, 5.0}},
        {"/2/3", true, {0.0, 2.0, 3.0}},
        {"1.5//x", true, {1.5, 1.5, 0.0}},
        {"1/2", false, {}},
        {"1/2/3/4", false, {}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.text);
        vector3<double> back;
        EXPECT_EQ(parseVector3Compact(r.text, back), r.ok);
        if (!r.ok) continue;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], r.v[i]);
    }
}

}  // namespace
}  // namespace quarvel
