#include "core/xml_document.h"

#include "core/exceptions.h"
#include "core/utf8_fstream.h"
#include "support/comma_decimal_locale.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarvel {
namespace {

using test::TempDir;

std::string parseFailure(XML::Document& doc, const std::string& text, bool report = false) {
    try {
        doc.parse(text, report);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(XmlDocument, MalformedTextRaisesAndKeepsTheTree) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"empty", "", "Empty XML data"},
        {"no markup", "just words", "XML syntax error"},
        {"unclosed", "<a><b></a>", "XML syntax error"},
        {"declaration only", "<?xml version=\"1.0\"?>", "XML syntax error"},
        {"two roots", "<a/><b/>", "XML syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XML::Document doc("kept");
        EXPECT_EQ(parseFailure(doc, c.text), c.message);
        ASSERT_NE(doc.root, nullptr);
        EXPECT_EQ(doc.root->name, "kept");
    }
}

TEST(XmlDocument, ErrorReportingGoesToStandardErrorOnlyWhenAsked) {
    XML::Document doc;
    testing::internal::CaptureStderr();
    parseFailure(doc, "<a><b></a>", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    parseFailure(doc, "<a><b></a>", true);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlDocument, ReadsValuesFromTheFirstChildNode) {
    struct Case {
        const char* name;
        std::string text;
        std::string value;
        size_t children;
    };
    const Case cases[] = {
        {"empty element", "<a/>", "", 0},
        {"text", "<a>t &amp; &#x41;</a>", "t & A", 0},
        {"indented children", "<a>\n  <b/>\n  <c/>\n</a>", "\n  ", 2},
        {"mixed content", "<a>x<b/>y</a>", "x", 1},
        {"first child element", "<a><b/>y</a>", "", 1},
        {"comment", "<a><!--note--><b/></a>", "note", 1},
        {"cdata", "<a><![CDATA[<x> & y]]></a>", "<x> & y", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XML::Document doc;
        doc.parse(c.text);
        EXPECT_EQ(doc.root->value, c.value);
        EXPECT_EQ(doc.root->childCount(), c.children);
    }
}

TEST(XmlDocument, EntitiesAreNotExpandedAndNoDtdIsLoaded) {
    TempDir dir;
    writeStringToFile(dir.file("secret.txt"), "secret");
    const std::string external =
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + dir.file("secret.txt") + "\">]><a>&e;</a>";
    XML::Document doc;
    doc.parse(external, false);
    EXPECT_EQ(doc.root->value.find("secret"), std::string::npos);

    doc.parse("<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>", false);
    EXPECT_EQ(doc.root->value, "");
}

TEST(XmlDocument, NamespacesAreReadButNotWritten) {
    XML::Document doc;
    doc.parse(
        "<r:root xmlns:r=\"urn:r\" r:attr=\"1\" plain=\"2\"><r:c/><d xmlns=\"urn:d\"/></r:root>");
    const XML::Node& root = *doc.root;
    EXPECT_EQ(root.name, "root");
    EXPECT_EQ(root.ns, "urn:r");
    ASSERT_EQ(root.properties.size(), 2u);
    EXPECT_EQ(root.properties[0].name, "attr");
    EXPECT_EQ(root.properties[0].ns, "urn:r");
    EXPECT_EQ(root.properties[1].name, "plain");
    EXPECT_EQ(root.properties[1].ns, "");
    EXPECT_EQ(root.child(0)->ns, "urn:r");
    EXPECT_EQ(root.child(1)->ns, "urn:d");

    const std::string text = doc.toString();
    EXPECT_NE(text.find("<root attr=\"1\" plain=\"2\">"), std::string::npos) << text;
    EXPECT_EQ(text.find("xmlns"), std::string::npos) << text;
}

TEST(XmlDocument, EncodesInLibxmlLayout) {
    XML::Document doc("doc");
    doc.root->setProperty("version", "1.2.0");
    doc.root->addChild("c", "v");
    EXPECT_EQ(doc.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<doc version=\"1.2.0\">\n"
              "  <c>v</c>\n"
              "</doc>\n");
}

TEST(XmlDocument, EscapesAndSanitisesOnTheWayOut) {
    XML::Document doc("r");
    const std::string tricky = "a & b <c> \"q\" 'p' \xC3\xA9";
    doc.root->setValue(tricky);
    doc.root->setProperty("p", tricky);
    doc.root->setProperty("empty", "");
    doc.root->addChild("ctl", std::string("x\x01y\tz"));
    const std::string text = doc.toString();
    EXPECT_NE(text.find("&amp;"), std::string::npos);
    EXPECT_NE(text.find("&lt;c&gt;"), std::string::npos);
    EXPECT_NE(text.find("empty=\"\""), std::string::npos);

    XML::Document back;
    back.parse(text);
    EXPECT_EQ(back.root->value, tricky);
    EXPECT_EQ(back.root->property("p", ""), tricky);
    EXPECT_EQ(back.root->property("empty", "missing"), "");
    EXPECT_EQ(back.root->findChild("ctl")->value, "x?y\tz");
}

TEST(XmlNode, PropertiesAndChildren) {
    XML::Node node("n", "", "");
    node.setProperty("a", "1");
    node.setProperty("b", "2", "urn:x");
    node.setProperty("a", "3");
    node.propertyList().emplace_back("a", "4");
    node.setProperty("b", "5");
    ASSERT_EQ(node.properties.size(), 3u);
    EXPECT_EQ(node.properties[0].value, "3");
    EXPECT_EQ(node.properties[1].value, "5");
    EXPECT_EQ(node.properties[1].ns, "urn:x");
    EXPECT_EQ(node.property("a", Variant()).toInt(), 3);
    EXPECT_EQ(node.property("none", Variant(7)).toInt(), 7);
    node.removeProperty("a");
    ASSERT_EQ(node.properties.size(), 1u);
    EXPECT_FALSE(node.hasProperty("a"));
    EXPECT_TRUE(node.hasProperty("b"));

    node.addChild("x", 1);
    node.addChild("y", 2);
    node.addChild("x", 3);
    node.appendChild(nullptr);
    node.appendChild(std::make_unique<XML::Node>("z", "4", ""));
    EXPECT_EQ(node.childCount(), 4u);
    EXPECT_EQ(node.child(4), nullptr);
    EXPECT_EQ(node.findChild("x")->value, "1");
    EXPECT_TRUE(node.hasChild("z"));
    EXPECT_FALSE(node.hasChild("w"));
    const std::vector<XML::Node*> xs = node.children("x");
    ASSERT_EQ(xs.size(), 2u);
    EXPECT_EQ(xs[1]->value, "3");
    EXPECT_EQ(node.allChildren().size(), 4u);
}

TEST(XmlDocument, VariantValuesRoundTripUnderACommaLocale) {
    test::CommaDecimalLocale comma;
    XML::Document doc("r");
    doc.root->addChild("d", 0.1);
    doc.root->setProperty("big", Variant(1234567.5));
    const std::vector<std::string> texts = {"a;b", "back\\slash", "", "last"};
    doc.root->setProperty("list", Variant(texts));
    doc.root->setProperty("ints", Variant(std::vector<int>{1, -2, 3}));

    XML::Document back;
    back.parse(doc.toString());
    EXPECT_EQ(back.root->findChild("d")->value, "0.1");
    EXPECT_EQ(back.root->property("big", ""), "1234567.5");
    EXPECT_DOUBLE_EQ(back.root->property("big", Variant()).toDouble(), 1234567.5);
    Variant list = back.root->property("list", Variant());
    ASSERT_TRUE(list.convert(Variant::kStringList));
    EXPECT_EQ(list.toStringList(), texts);
    EXPECT_EQ(back.root->property("ints", Variant()).toIntVector(), (std::vector<int>{1, -2, 3}));
}

TEST(XmlDocument, SaveAndLoadFiles) {
    TempDir dir;
    XML::Document doc("project");
    doc.root->addChild("chunk", "c");
    doc.save(dir.file("p.xml"));
    XML::Document back;
    back.load(dir.file("p.xml"));
    EXPECT_EQ(back.root->name, "project");
    EXPECT_EQ(back.root->findChild("chunk")->value, "c");

    EXPECT_THROW(back.load(dir.file("none.xml")), file_io_error);
    EXPECT_THROW(doc.save(dir.file("none/p.xml")), file_io_error);
    writeStringToFile(dir.file("bad.xml"), "<a>");
    EXPECT_THROW(back.load(dir.file("bad.xml")), std::runtime_error);
    EXPECT_EQ(back.root->name, "project");
}

TEST(XmlDocument, ParsesAndEncodesFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 100; ++i) {
                XML::Document doc("r");
                doc.root->setProperty("i", Variant(i * 10 + t));
                XML::Document back;
                back.parse(doc.toString());
                if (back.root->property("i", Variant()).toInt() != i * 10 + t) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quarvel
