#include "project/xml/vignetting_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quarvel {
namespace {

using test::parse;

TEST(VignettingXml, WritesOnlyNonZeroCoefficientsWithTheirExponents) {
    Vignetting::ChannelTransform band;
    band.c0 = 1;
    band.cxx = -0.25f;
    XML::Document doc("sensor");
    const XML::Node* element = writeVignetting(doc.root.get(), {band});
    ASSERT_EQ(element->childCount(), 2u);
    const XML::Node* first = element->child(0);
    const XML::Node* second = element->child(1);
    EXPECT_EQ(first->name, "coeff");
    EXPECT_EQ(first->property("i", ""), "0");
    EXPECT_EQ(first->property("j", ""), "0");
    EXPECT_EQ(first->value, "1");
    EXPECT_EQ(second->property("i", ""), "2");
    EXPECT_EQ(second->property("j", ""), "0");
    EXPECT_EQ(second->value, "-0.25");
    EXPECT_EQ(writeVignetting(doc.root.get(), {}), nullptr);
    EXPECT_EQ(writeVignetting(nullptr, {band}), nullptr);
}

TEST(VignettingXml, BandsRoundTripAsFloats) {
    Vignetting::ChannelTransform a, empty, c;
    a.cx = 0.1f;
    a.cxyy = -3e-5f;
    c.cyyy = 7;
    c.cxxy = 0.5f;
    XML::Document doc("camera");
    const XML::Node* element = writeVignetting(doc.root.get(), {a, empty, c});
    ASSERT_EQ(element->children("band").size(), 3u);
    EXPECT_EQ(element->child(0)->child(0)->value, "0.100000001490116");
    EXPECT_EQ(element->child(1)->childCount(), 0u);
    auto again = parse(doc.toString());
    const auto bands = readVignetting(again->root->findChild("vignetting"));
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[0].cx, a.cx);
    EXPECT_EQ(bands[0].cxyy, a.cxyy);
    EXPECT_EQ(bands[1].c0, 0);
    EXPECT_EQ(bands[2].cyyy, 7);
    EXPECT_EQ(bands[2].cxxy, 0.5f);
}

TEST(VignettingXml, ReadsBandsOrDirectCoefficients) {
    struct Case {
        const char* name;
        const char* xml;
        size_t bands;
        float c0, cxy;
    };
    const Case cases[] = {
        {"direct", "<vignetting><coeff i='1' j='1'>2</coeff></vignetting>", 1, 0, 2},
        {"bands win over direct",
         "<vignetting><coeff>5</coeff><band><coeff>3</coeff></band><band/></vignetting>",
         2,
         3,
         0},
        {"pair outside the table",
         "<vignetting><coeff i='2' j='2'>9</coeff></vignetting>",
         1,
         0,
         0},
        {"no exponents is (0, 0), later wins",
         "<vignetting><coeff>4</coeff><coeff i='0'>6</coeff></vignetting>",
         1,
         6,
         0},
        {"empty", "<vignetting/>", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = parse(c.xml);
        const auto bands = readVignetting(doc->root.get());
        ASSERT_EQ(bands.size(), c.bands);
        EXPECT_EQ(bands[0].c0, c.c0);
        EXPECT_EQ(bands[0].cxy, c.cxy);
    }
    EXPECT_TRUE(readVignetting(nullptr).empty());
}

}  // namespace
}  // namespace quarvel
