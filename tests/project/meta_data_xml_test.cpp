#include "project/xml/meta_data_xml.h"

#include "core/xml_document.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quarvel {
namespace {

using test::parse;

TEST(MetaDataXml, WritesKeysInByteOrderAndReadsThemBack) {
    MetaData meta;
    meta.setValue("File/ImageWidth", "6000");
    meta.setValue("Exif/Model", "X100");
    meta.setValue("Exif/Make", "Maker & Sons <1>");
    meta.setValue("Exif/empty", "");
    XML::Document doc("camera");
    XML::Node* element = writeMeta(doc.root.get(), meta);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->childCount(), 4u);
    EXPECT_EQ(element->child(0)->property("name", ""), "Exif/Make");
    EXPECT_EQ(element->child(1)->property("name", ""), "Exif/Model");
    EXPECT_EQ(element->child(2)->property("name", ""), "Exif/empty");
    EXPECT_EQ(element->child(3)->property("name", ""), "File/ImageWidth");
    EXPECT_EQ(element->child(2)->propertyList().at(1).name, "value");
    // Through text and back: the empty value is dropped, everything else survives.
    auto again = parse(doc.toString());
    const MetaData read = readMeta(again->root->findChild("meta"));
    EXPECT_EQ(read.values(),
              (std::map<std::string, std::string>{{"Exif/Make", "Maker & Sons <1>"},
                                                  {"Exif/Model", "X100"},
                                                  {"File/ImageWidth", "6000"}}));
}

TEST(MetaDataXml, EmptyMetadataWritesNothing) {
    XML::Document doc("camera");
    EXPECT_EQ(writeMeta(doc.root.get(), MetaData()), nullptr);
    EXPECT_EQ(doc.root->childCount(), 0u);
    MetaData one;
    one.setValue("a", "b");
    EXPECT_EQ(writeMeta(nullptr, one), nullptr);
    EXPECT_TRUE(readMeta(nullptr).values().empty());
}

TEST(MetaDataXml, ReadersTakeTheirOwnChildrenAndTheLastDuplicate) {
    auto doc = parse(
        "<meta>"
        "<property name='k' value='first'/><property name='k' value='second'/>"
        "<param name='p' value='from param'/><meta name='m' value='from meta'/>"
        "<property name='novalue'/><property value='noname'/><other name='o' value='x'/>"
        "</meta>");
    const MetaData meta = readMeta(doc->root.get());
    EXPECT_EQ(meta.values(), (std::map<std::string, std::string>{{"k", "second"}}));

    std::map<std::string, Variant> map = {{"kept", Variant(std::string("old"))},
                                          {"p", Variant(std::string("replaced"))}};
    readPropertyMap(doc->root.get(), map);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map["k"].toString(), "second");
    EXPECT_EQ(map["p"].toString(), "from param");
    EXPECT_EQ(map["m"].toString(), "from meta");
    EXPECT_EQ(map["kept"].toString(), "old");
}

TEST(MetaDataXml, NumberPropertiesUseFifteenSignificantDigits) {
    XML::Document doc("settings");
    const std::pair<double, const char*> cases[] = {
        {10.0, "10"}, {0.5, "0.5"}, {1e-7, "1e-07"}, {0.1 + 0.2, "0.3"}};
    for (const auto& [value, text] : cases) writeNumberProperty(doc.root.get(), "n", value);
    ASSERT_EQ(doc.root->childCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(doc.root->child(i)->name, "property");
        EXPECT_EQ(doc.root->child(i)->property("value", ""), cases[i].second);
    }
}

}  // namespace
}  // namespace quarvel
