#include "project/xml/color_transform_xml.h"

#include "core/xml_document.h"
#include "document/chunk.h"
#include "project/xml/chunk_settings_xml.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <limits>

namespace quarvel {
namespace {

using test::attributes;
using test::parse;

Palette::Entry entry(float value, unsigned char r, unsigned char g, unsigned char b) {
    Palette::Entry e;
    e.value = value;
    e.color = vector3<unsigned char>(r, g, b);
    return e;
}

void expectSameTransform(const ColorTransform& a, const ColorTransform& b) {
    EXPECT_EQ(a.formula, b.formula);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.color_ramp, b.color_ramp);
    EXPECT_EQ(a.level_min, b.level_min);
    EXPECT_EQ(a.level_max, b.level_max);
    EXPECT_EQ(a.interpolate, b.interpolate);
    EXPECT_EQ(a.formula_index, b.formula_index);
    EXPECT_EQ(a.false_color, b.false_color);
    EXPECT_EQ(a.channel_red, b.channel_red);
    EXPECT_EQ(a.channel_green, b.channel_green);
    EXPECT_EQ(a.channel_blue, b.channel_blue);
}

TEST(ColorTransformXml, RampTransformIsWrittenInItsDocumentForm) {
    ColorTransform transform;
    transform.formula = {"(B4-B3)/(B4+B3)", "B2"};
    transform.enabled = false;
    transform.level_min = -0.25;
    transform.level_max = 0.8;
    transform.interpolate = false;
    transform.formula_index = 1;
    transform.color_ramp.entries = {entry(-0.25f, 255, 0, 10), entry(0.8f, 0, 171, 255)};
    XML::Node root("settings");
    const XML::Node* element = writeColorTransform(&root, transform);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(attributes(element), "enabled=0 ");
    ASSERT_EQ(element->childCount(), 2u);
    const XML::Node* formula = element->child(0);
    EXPECT_EQ(formula->name, "formula");
    EXPECT_EQ(formula->value, "(B4-B3)/(B4+B3); B2");
    EXPECT_EQ(attributes(formula), "level_min=-0.25 level_max=0.8 ");
    const XML::Node* ramp = element->child(1);
    EXPECT_EQ(ramp->name, "color_ramp");
    EXPECT_EQ(attributes(ramp), "interpolate=0 formula_index=1 ");
    ASSERT_EQ(ramp->childCount(), 2u);
    EXPECT_EQ(attributes(ramp->child(0)), "value=-0.25 color=#ff000a ");
    EXPECT_EQ(attributes(ramp->child(1)), "value=0.8 color=#00abff ");

    auto document = test::reparse(*root.child(0));
    expectSameTransform(*readColorTransform(document->root.get()), transform);
}

TEST(ColorTransformXml, FalseColourIsWrittenWithoutRampAndKeepsTheDefaultPalette) {
    ColorTransform transform;
    transform.formula = {"B1", "B2", "B3"};
    transform.false_color = true;
    transform.channel_red = 2;
    transform.channel_green = 1;
    transform.channel_blue = 0;
    transform.color_ramp.entries.clear();
    XML::Node root("settings");
    const XML::Node* element = writeColorTransform(&root, transform);
    ASSERT_EQ(element->childCount(), 2u);
    EXPECT_EQ(element->child(1)->name, "false_color");
    EXPECT_EQ(attributes(element->child(1)), "channel_red=2 channel_green=1 channel_blue=0 ");
    EXPECT_EQ(element->findChild("color_ramp"), nullptr);

    auto document = test::reparse(*root.child(0));
    const auto read = readColorTransform(document->root.get());
    EXPECT_TRUE(read->false_color);
    EXPECT_EQ(read->channel_red, 2);
    EXPECT_EQ(read->channel_green, 1);
    EXPECT_EQ(read->channel_blue, 0);
    // The ramp was not stored, so the reader's default ("Heat") stands.
    EXPECT_EQ(read->color_ramp, Palette(1));
}

TEST(ColorTransformXml, FormulaTextSplitsAtSemicolonBlank) {
    struct Case {
        const char* text;
        std::vector<std::string> formulas;
    };
    for (const Case& c : {Case{"", {""}},
                          Case{"B1", {"B1"}},
                          Case{"B1; ; B2", {"B1", "", "B2"}},
                          Case{"B1;B2; B3", {"B1;B2", "B3"}}}) {
        SCOPED_TRACE(c.text);
        XML::Node element("color_transform");
        element.addChild("formula", Variant(c.text));
        EXPECT_EQ(readColorTransform(&element)->formula, c.formulas);
    }
    // No formulas at all write an empty formula, which reads back as one empty formula.
    XML::Node root("settings");
    ColorTransform none;
    EXPECT_EQ(writeColorTransform(&root, none)->child(0)->value, "");
}

TEST(ColorTransformXml, LooseDocumentsReadWithDefaults) {
    auto document = parse(
        "<color_transform enabled=\"yes\"><formula level_max=\"nan\">B1</formula>"
        "<color_ramp interpolate=\"2\" formula_index=\"x\"><entry value=\"0.5\"/>"
        "<entry value=\"inf\" color=\"#ffffff\"/><entry color=\"#102030\"/><other/>"
        "</color_ramp></color_transform>");
    const auto read = readColorTransform(document->root.get());
    EXPECT_TRUE(read->enabled);
    EXPECT_EQ(read->formula, std::vector<std::string>{"B1"});
    EXPECT_EQ(read->level_min, 0.0);
    // A level that is no number would make every pixel NaN: the default stays.
    EXPECT_EQ(read->level_max, 1.0);
    EXPECT_FALSE(read->interpolate);
    EXPECT_EQ(read->formula_index, 0);
    // An entry without colour is black, one without value at 0; a stop at infinity is left out.
    ASSERT_EQ(read->color_ramp.entries.size(), 2u);
    EXPECT_EQ(read->color_ramp.entries[0].value, 0.5f);
    EXPECT_EQ(read->color_ramp.entries[0].color, vector3<unsigned char>(0, 0, 0));
    EXPECT_EQ(read->color_ramp.entries[1].value, 0.0f);
    EXPECT_EQ(read->color_ramp.entries[1].color, vector3<unsigned char>(16, 32, 48));

    // An element without children keeps every default.
    auto bare = parse("<color_transform/>");
    expectSameTransform(*readColorTransform(bare->root.get()), ColorTransform());
}

TEST(ColorTransformXml, ColoursParseOnlyTheirTwoHexadecimalForms) {
    struct Case {
        const char* text;
        vector3<unsigned char> color;
    };
    for (const Case& c : {Case{"#a0b1c2", {0xa0, 0xb1, 0xc2}},
                          Case{"#A0B1C2", {0xa0, 0xb1, 0xc2}},
                          Case{"#80a0b1c2", {0xa0, 0xb1, 0xc2}},
                          Case{"#fff", {0, 0, 0}},
                          Case{"red", {0, 0, 0}},
                          Case{"a0b1c2f", {0, 0, 0}},
                          Case{"#a0b1cg", {0, 0, 0}},
                          Case{"", {0, 0, 0}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseColorRgb(c.text), c.color);
    }
    EXPECT_EQ(formatColor({0, 15, 255}), "#000fff");
}

TEST(PaletteXml, RoundTripsEntriesInTheirOrderAndTheFlag) {
    Palette palette;
    palette.absoluteValues = true;
    palette.entries = {entry(120.5f, 1, 2, 3), entry(-4.0f, 250, 251, 252)};
    XML::Node root("elevation");
    const XML::Node* element = writePalette(&root, palette);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(attributes(element), "absolute_values=1 ");
    auto document = test::reparse(*element);
    EXPECT_EQ(readPalette(document->root.get()), palette);

    EXPECT_EQ(writePalette(&root, Palette()), nullptr);
    EXPECT_EQ(writePalette(nullptr, palette), nullptr);
    auto bare = parse("<palette><entry value=\"1\" color=\"#010203\"/></palette>");
    const Palette read = readPalette(bare->root.get());
    EXPECT_FALSE(read.absoluteValues);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(readPalette(nullptr), Palette());
}

TEST(ChunkSettingsXml, ColourTransformTravelsWithTheSettings) {
    auto chunk = Chunk::create();
    auto transform = std::make_shared<ColorTransform>();
    transform->formula = {"B5/B3"};
    transform->level_max = 3.5;
    transform->color_ramp = Palette(0);
    chunk->setColorTransform(transform);
    XML::Node root("chunk");
    const XML::Node* settings = writeChunkSettings(&root, *chunk, Version());
    ASSERT_NE(settings->findChild("color_transform"), nullptr);

    auto document = test::reparse(*settings);
    auto other = Chunk::create();
    readChunkSettings(document->root.get(), *other);
    ASSERT_NE(other->colorTransform(), nullptr);
    expectSameTransform(*other->colorTransform(), *transform);

    // Settings without a transform leave the one the chunk has.
    auto empty = parse("<settings/>");
    readChunkSettings(empty->root.get(), *other);
    EXPECT_NE(other->colorTransform(), nullptr);
}

}  // namespace
}  // namespace quarvel
