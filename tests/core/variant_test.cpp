#include "core/variant.h"

#include "support/comma_decimal_locale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace quarvel {
namespace {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

enum class Mode { Low, High };

TEST(Variant, StorageFollowsTheSizeRules) {
    struct Case {
        const char* name;
        Variant value;
        unsigned code;
        std::uint64_t count, size;
        bool heap;
    };
    const float two_floats[] = {1, 2};
    const float three_floats[] = {1, 2, 3};
    const Case cases[] = {
        {"empty", Variant(), 0, 0, 0, false},
        {"bool", Variant(true), 1, 1, 1, false},
        {"char", Variant('A'), 2, 1, 1, false},
        {"int", Variant(1), 6, 1, 4, false},
        {"long", Variant(1L), 8, 1, 8, false},
        {"long long", Variant(1LL), 10, 1, 8, false},
        {"unsigned long long", Variant(1ULL), 11, 1, 8, false},
        {"double", Variant(1.5), 13, 1, 8, false},
        {"empty text", Variant(""), 14, 1, 1, true},
        {"one character", Variant(std::string("a")), 14, 2, 2, true},
        {"two floats", Variant(two_floats, 2), 26, 2, 8, false},
        {"three floats", Variant(three_floats, 3), 26, 3, 12, true},
        {"one double in an array", Variant(std::vector<double>{1}), 27, 1, 8, false},
        {"empty int array", Variant(std::vector<int>{}), 20, 0, 0, false},
        {"list", Variant(std::vector<std::string>{"a", "bc"}), 28, 2, 5, true},
        {"empty list", Variant(std::vector<std::string>{}), 28, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.code);
        EXPECT_EQ(c.value.count(), c.count);
        EXPECT_EQ(c.value.byteSize(), c.size);
        EXPECT_EQ(c.value.isOnHeap(), c.heap);
        EXPECT_EQ(c.value.data() == nullptr, c.count == 0);
        EXPECT_EQ(c.value.isValid(), c.code != 0);
    }
    Variant list(std::vector<std::string>{"a", "bc"});
    EXPECT_EQ(std::memcmp(list.data(), "a\0bc\0", 5), 0);
    EXPECT_EQ(static_cast<const char*>(Variant("").data())[0], '\0');
}

TEST(Variant, EqualityComparesCodeCountAndBytes) {
    EXPECT_EQ(Variant(), Variant());
    EXPECT_NE(Variant(1), Variant(1L));
    EXPECT_NE(Variant(1), Variant(std::vector<int>{1}));
    EXPECT_EQ(Variant(std::vector<int>{}), Variant(std::vector<int>{}));
    EXPECT_NE(Variant(std::vector<int>{}), Variant(std::vector<double>{}));
    EXPECT_NE(Variant(0.0), Variant(-0.0));
    const Variant nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan, Variant(nan));
    EXPECT_EQ(Variant("ab"), Variant(std::string("ab")));
    EXPECT_NE(Variant("ab"), Variant("ac"));
}

TEST(Variant, CopiesAreDeepAndSelfAssignmentIsHarmless) {
    Variant text("photo");
    Variant copy(text);
    static_cast<char*>(copy.data())[0] = 'P';
    EXPECT_EQ(text.toString(), "photo");
    EXPECT_EQ(copy.toString(), "Photo");
    Variant& same = copy;
    copy = same;
    EXPECT_EQ(copy.toString(), "Photo");
    copy = Variant(std::vector<double>{1, 2, 3});
    EXPECT_EQ(copy.toDoubleVector(), (std::vector<double>{1, 2, 3}));
    copy.clear();
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(copy.data(), nullptr);
}

TEST(Variant, CustomPayloadsCloneCompareAndKeepTheirCodes) {
    const unsigned point_code = Variant::customType<Point>();
    const unsigned mode_code = Variant::customType<Mode>();
    EXPECT_GT(point_code, Variant::kCustomFirst);
    EXPECT_NE(point_code, mode_code);
    EXPECT_EQ(point_code, Variant::customType<Point>());

    const Variant a = Variant::fromCustom(Point{1, 2});
    EXPECT_EQ(a.type(), point_code);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(a.byteSize(), sizeof(Point));
    Variant b(a);
    static_cast<Point*>(b.data())->x = 5;
    EXPECT_EQ(a.customValue<Point>(), (Point{1, 2}));
    EXPECT_EQ(b.customValue<Point>(), (Point{5, 2}));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, Variant::fromCustom(Point{1, 2}));

    const Variant mode = Variant::fromCustom(Mode::High);
    EXPECT_EQ(mode.byteSize(), 4u);
    EXPECT_EQ(mode.customValue<Mode>(), Mode::High);
    EXPECT_EQ(mode.customValue<Point>(), Point());  // another payload type gives a default
    EXPECT_EQ(Variant(3).customValue<Mode>(), Mode::Low);
    EXPECT_NE(mode, a);
}

TEST(Variant, CustomPayloadsHaveNoNumberOrTextForm) {
    const Variant p = Variant::fromCustom(Point{1, 2});
    for (unsigned code : {Variant::kInt,
                          Variant::kDouble,
                          Variant::kString,
                          Variant::kIntArray,
                          Variant::kStringList}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(Variant::convertFrom(p, code).isValid());
    }
    EXPECT_EQ(p.toInt(), 0);
    EXPECT_EQ(p.toString(), "");
    EXPECT_FALSE(Variant::convertFrom(Variant(3), Variant::customType<Point>()).isValid());
    EXPECT_FALSE(Variant::convertFrom(Variant("3"), Variant::customType<Point>()).isValid());
}

TEST(Variant, ImpossibleAllocationThrowsBadAlloc) {
    Variant v;
    EXPECT_THROW(v.allocate(Variant::kDoubleArray, std::numeric_limits<std::uint64_t>::max() / 4),
                 std::bad_alloc);
    EXPECT_FALSE(v.isValid());
}

TEST(VariantConversion, TextForms) {
    test::CommaDecimalLocale locale;
    struct Case {
        const char* name;
        Variant value;
        std::string text;
    };
    const int ints[] = {1, -2, 3};
    const Case cases[] = {
        {"true", Variant(true), "1"},
        {"false", Variant(false), "0"},
        {"tenth", Variant(0.1), "0.1"},
        {"third", Variant(1.0 / 3), "0.333333333333333"},
        {"small", Variant(0.00001), "1e-05"},
        {"1e15", Variant(1e15), "1e+15"},
        {"1e14", Variant(1e14), "100000000000000"},
        {"big float", Variant(1234567.0f), "1.23457e+06"},
        {"thousands keep no grouping", Variant(1234567), "1234567"},
        {"int array", Variant(ints, 3), "1;-2;3"},
        {"char", Variant(static_cast<char>(65)), "65"},
        {"unsigned char", Variant(static_cast<unsigned char>(200)), "200"},
        {"unsigned long long", Variant(18446744073709551615ULL), "18446744073709551615"},
        {"float array", Variant(std::vector<float>{0.5f, 1.0f / 3}), "0.5;0.333333"},
        // Double arrays keep 15 digits like double scalars, so coordinates survive.
        {"double array",
         Variant(std::vector<double>{1.0 / 3, 4500000.125}),
         "0.333333333333333;4500000.125"},
        {"text", Variant("a;b"), "a;b"},
        {"empty", Variant(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.toString(), c.text);
    }
}

TEST(VariantConversion, ReadingText) {
    test::CommaDecimalLocale locale;
    EXPECT_EQ(Variant("5;6").toInt(), 5);
    EXPECT_EQ(Variant("5;6").toIntVector(), (std::vector<int>{5, 6}));
    EXPECT_EQ(Variant("1;;2").toIntVector(), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(Variant("7;").toIntVector(), (std::vector<int>{7}));
    EXPECT_EQ(Variant(";").toIntVector(), (std::vector<int>{0}));
    EXPECT_EQ(Variant("").toIntVector(), (std::vector<int>{0}));
    EXPECT_EQ(Variant("abc").toDouble(), 0.0);
    EXPECT_EQ(Variant("2.5kg").toDouble(), 2.5);
    EXPECT_EQ(Variant("2,5").toDouble(), 2.0);
    EXPECT_EQ(Variant(" 12abc").toInt(), 12);
    EXPECT_EQ(Variant("0x10").toInt(), 0);
    EXPECT_EQ(Variant("1e3").toInt(), 1);
    EXPECT_EQ(Variant("1e3").toDouble(), 1000.0);
    EXPECT_EQ(Variant("300").toUChar(), 44);
    EXPECT_EQ(Variant("-1").toShort(), -1);
    struct BoolCase {
        const char* text;
        bool value;
    };
    const BoolCase bools[] = {{"yes", true},
                              {"true", true},
                              {"1", true},
                              {"2", false},
                              {"TRUE", false},
                              {"on", false},
                              {" true", false},
                              {"no", false},
                              {"", false}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Variant(c.text).toBool(), c.value);
        EXPECT_EQ(parseBool(c.text), c.value);
    }
    EXPECT_TRUE(Variant(2).toBool());
}

TEST(VariantConversion, NumbersConvertWithoutSaturation) {
    EXPECT_EQ(Variant(-2.7).toInt(), -2);
    EXPECT_EQ(Variant(300).toUChar(), 44);
    EXPECT_EQ(Variant(static_cast<unsigned char>(200)).toChar(), -56);
    EXPECT_EQ(Variant(-1).toUInt(), 4294967295u);
    EXPECT_EQ(Variant(-1).toULongLong(), 18446744073709551615ULL);
    EXPECT_EQ(Variant(70000.9).toShort(), static_cast<short>(70000));
    EXPECT_EQ(Variant(3e9).toUInt(), 3000000000u);
    EXPECT_EQ(Variant(1.5e19).toULongLong(), 15000000000000000000ULL);
    EXPECT_TRUE(Variant(std::numeric_limits<double>::quiet_NaN()).toBool());
    EXPECT_FALSE(Variant(0.0).toBool());
    EXPECT_EQ(Variant(1.5f).toDoubleVector(), (std::vector<double>{1.5}));
    EXPECT_EQ(Variant(std::vector<double>{1.25, 2.5}).toFloat(), 1.25f);
    EXPECT_EQ(Variant(true).toDouble(), 1.0);
    // Out-of-range and NaN values give defined results instead of undefined behaviour.
    EXPECT_EQ(Variant(1e300).toInt(), std::numeric_limits<int>::max());
    EXPECT_EQ(Variant(-1e300).toLongLong(), std::numeric_limits<long long>::min());
    EXPECT_EQ(Variant(std::numeric_limits<double>::quiet_NaN()).toInt(), 0);
}

TEST(VariantConversion, ArraysCollapseUnderScalarCodes) {
    Variant v(std::vector<int>{1, 2});
    EXPECT_TRUE(v.convert(Variant::kInt));
    EXPECT_EQ(v.type(), Variant::kInt);
    EXPECT_EQ(v.count(), 2u);
    EXPECT_EQ(v.toString(), "1;2");
    EXPECT_EQ(v.toInt(), 1);
    EXPECT_EQ(v.toIntVector(), (std::vector<int>{1, 2}));
}

TEST(VariantConversion, ConvertReportsMissingConversions) {
    Variant empty_array(std::vector<int>{});
    EXPECT_FALSE(Variant::convertFrom(empty_array, Variant::kString).isValid());
    EXPECT_FALSE(empty_array.convert(Variant::kString));
    EXPECT_FALSE(empty_array.isValid());

    Variant nothing;
    EXPECT_TRUE(nothing.convert(Variant::kEmpty));
    Variant three(3);
    EXPECT_TRUE(three.convert(Variant::kInt));
    EXPECT_EQ(three, Variant(3));
    EXPECT_FALSE(three.convert(Variant::kEmpty));
    EXPECT_FALSE(three.isValid());

    const Variant list(std::vector<std::string>{"1", "2"});
    EXPECT_FALSE(Variant::convertFrom(list, Variant::kInt).isValid());
    EXPECT_FALSE(Variant::convertFrom(Variant(3), Variant::kStringList).isValid());
    EXPECT_EQ(list.toInt(), 0);
}

TEST(VariantConversion, StringListForms) {
    EXPECT_TRUE(Variant(3).toStringList().empty());
    EXPECT_EQ(Variant("a;b").toStringList(), (std::vector<std::string>{"a;b"}));
    EXPECT_EQ(Variant(std::vector<std::string>{"x", ""}).toStringList(),
              (std::vector<std::string>{"x", ""}));
}

TEST(VariantConversion, TextListsRoundTripThroughText) {
    test::CommaDecimalLocale locale;
    const std::vector<std::vector<std::string>> lists = {
        {},
        {""},
        {"a"},
        {"a", "bc"},
        {"a", ""},
        {"", ""},
        {"semi;colon", "back\\slash", "trailing\\"},
        {"Ünïcode ✓", "1,5"},
    };
    for (const auto& list : lists) {
        const Variant value(list);
        const Variant text = Variant::convertFrom(value, Variant::kString);
        SCOPED_TRACE(text.toString());
        ASSERT_EQ(text.type(), Variant::kString);
        Variant back(text.toString());
        ASSERT_TRUE(back.convert(Variant::kStringList));
        EXPECT_EQ(back.toStringList(), list);
        EXPECT_EQ(back, value);
    }
    EXPECT_EQ(Variant(std::vector<std::string>{"a", "b;c"}).toString(), "a;b\\;c;");
    // Text written by hand without the final separator reads the same.
    Variant plain("x;y");
    ASSERT_TRUE(plain.convert(Variant::kStringList));
    EXPECT_EQ(plain.toStringList(), (std::vector<std::string>{"x", "y"}));
}

TEST(VariantConversion, NumbersRoundTripThroughTextInAnyLocale) {
    test::CommaDecimalLocale locale;
    const double inf = std::numeric_limits<double>::infinity();
    const Variant values[] = {
        Variant(true),
        Variant(static_cast<char>(-100)),
        Variant(static_cast<unsigned char>(250)),
        Variant(static_cast<short>(-30000)),
        Variant(static_cast<unsigned short>(60000)),
        Variant(-2000000000),
        Variant(4000000000u),
        Variant(-9000000000000000000L),
        Variant(18000000000000000000UL),
        Variant(-9000000000000000000LL),
        Variant(18000000000000000000ULL),
        Variant(0.5f),
        Variant(-1234.5678),
        Variant(6378137.125),
        Variant(inf),
        Variant(-inf),
        Variant(std::vector<double>{0.1, -2.5e-12, 4500000.25, inf}),
        Variant(std::vector<int>{7, -8, 0}),
        Variant(std::vector<unsigned short>{1, 65535}),
        Variant(std::vector<float>{0.25f, -3.5f}),
    };
    for (const Variant& value : values) {
        const std::string text = value.toString();
        SCOPED_TRACE(text);
        EXPECT_EQ(text.find(','), std::string::npos);
        Variant back(text);
        ASSERT_TRUE(back.convert(value.type()));
        EXPECT_EQ(back, value);
    }
    Variant nan_back(Variant(std::numeric_limits<double>::quiet_NaN()).toString());
    EXPECT_TRUE(std::isnan(nan_back.toDouble()));
}

}  // namespace
}  // namespace quarvel
