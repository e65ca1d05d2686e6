#include "project/xml/animation_xml.h"

#include "core/xml_document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quarvel {
namespace {

std::shared_ptr<ViewAnimation> track() {
    auto animation = std::make_shared<ViewAnimation>();
    animation->label = "Horizontal";
    animation->points.push_back({0.0, {1, 2, 3}, {0, 0, 0, 1}});
    animation->points.push_back({2.5, {-1, 0.125, 1e-9}, {0.5, 0.5, 0.5, 0.5}});
    return animation;
}

std::string childNames(const XML::Node* node) {
    std::string out;
    for (size_t i = 0; i < node->childCount(); ++i) out += node->child(i)->name + " ";
    return out;
}

TEST(AnimationXml, RoundTripsEveryStoredField) {
    auto animation = track();
    animation->speed = 2;
    animation->field_of_view = 45;
    animation->loop = true;
    animation->time = 7;  // the play position is not stored
    XML::Node parent("view");
    const XML::Node* element = writeAnimation(&parent, animation);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(childNames(element), "label speed field_of_view loop track ");

    // Through encoded text, so the number forms are what a file holds.
    XML::Document written("view");
    writeAnimation(written.root.get(), animation);
    XML::Document document;
    document.parse(written.toString());
    const auto back = readAnimation(document.root->findChild("animation"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->label, "Horizontal");
    EXPECT_EQ(back->speed, 2);
    EXPECT_EQ(back->field_of_view, 45);
    EXPECT_TRUE(back->loop);
    EXPECT_EQ(back->time, 0);
    EXPECT_EQ(back->points, animation->points);
}

TEST(AnimationXml, DefaultsAreLeftOutAndAZeroFieldOfViewReadsBackAsTheDefault) {
    auto animation = track();
    XML::Node parent("view");
    const XML::Node* element = writeAnimation(&parent, animation);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(childNames(element), "label field_of_view track ");
    EXPECT_EQ(element->findChild("field_of_view")->value, "30");

    animation->field_of_view = 0;
    animation->speed = std::nan("");
    XML::Node other("view");
    element = writeAnimation(&other, animation);
    EXPECT_EQ(childNames(element), "label speed track ");
    EXPECT_EQ(readAnimation(element)->field_of_view, 30);
}

TEST(AnimationXml, NothingIsWrittenWithoutTrackPoints) {
    auto animation = std::make_shared<ViewAnimation>();
    animation->label = "empty";
    XML::Node parent("view");
    EXPECT_EQ(writeAnimation(&parent, animation), nullptr);
    EXPECT_EQ(writeAnimation(&parent, nullptr), nullptr);
    EXPECT_EQ(writeAnimation(nullptr, track()), nullptr);
    EXPECT_EQ(parent.childCount(), 0u);
    EXPECT_EQ(readAnimation(nullptr), nullptr);
}

TEST(AnimationXml, ReadsLooseDocuments) {
    XML::Document document;
    document.parse(
        "<animation><label>a</label><loop>yes</loop><speed>x</speed>"
        "<track><point time=\"1\" pos=\"1 2\" rot=\"0 0 0 1\"/><other/></track>"
        "<label>b</label></animation>");
    const auto animation = readAnimation(document.root.get());
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->label, "b");  // a repeated child overrides
    EXPECT_TRUE(animation->loop);
    EXPECT_EQ(animation->speed, 0);  // unreadable number
    ASSERT_EQ(animation->points.size(), 1u);
    EXPECT_EQ(animation->points[0].time, 1);
    EXPECT_EQ(animation->points[0].position, vector3<double>(0, 0, 0));  // too few numbers
    EXPECT_EQ(animation->points[0].rotation, vector4<double>(0, 0, 0, 1));

    document.parse("<animation><loop>0</loop></animation>");
    const auto bare = readAnimation(document.root.get());
    EXPECT_FALSE(bare->loop);
    EXPECT_FALSE(bare->hasPoints());
    EXPECT_EQ(bare->field_of_view, 30);
}

TEST(AnimationXml, NonFiniteValuesKeepTheirDefaults) {
    XML::Document document;
    document.parse(
        "<animation><speed>nan</speed><field_of_view>inf</field_of_view>"
        "<track><point time=\"nan\" pos=\"1 2 3\" rot=\"0 0 0 1\"/>"
        "<point time=\"2\" pos=\"1 2 nan\" rot=\"0 0 0 1\"/></track></animation>");
    const auto animation = readAnimation(document.root.get());
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->speed, 1);
    EXPECT_EQ(animation->field_of_view, 30);
    // The point at no time is left out; a position that is no point stays at the origin.
    ASSERT_EQ(animation->points.size(), 1u);
    EXPECT_EQ(animation->points[0].time, 2);
    EXPECT_EQ(animation->points[0].position, vector3<double>(0, 0, 0));
}

}  // namespace
}  // namespace quarvel
