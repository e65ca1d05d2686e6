#include "core/json.h"

#include "core/xml_document.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(JSON, StoresScalarMembersByPath) {
    JSON reply;
    ASSERT_TRUE(
        reply.parse("{ \"a\": {\"b\": 1, \"c\": \"x\"}, \"ok\": true, \"none\": null, \"n\": 12.5,"
                    "  \"list\": [1, 2, 3], \"d\": \"one\", \"d\": \"two\" }"));
    const std::map<std::string, std::string> expected = {
        {"a/b", "1"}, {"a/c", "x"}, {"ok", "true"}, {"none", "null"}, {"n", "12.5"}, {"d", "two"}};
    EXPECT_EQ(reply.values(), expected);
    EXPECT_TRUE(reply.contains("a/c"));
    EXPECT_FALSE(reply.contains("list"));
    EXPECT_EQ(reply.value("missing"), "");
}

TEST(JSON, ResolvesEscapesInStrings) {
    JSON reply;
    ASSERT_TRUE(reply.parse(
        R"({"t": "line\nnext", "q": "say \"hi\", ok", "u": "\u00e9", "s": "a\/b\\c"})"));
    EXPECT_EQ(reply.value("t"), "line\nnext");
    EXPECT_EQ(reply.value("q"), "say \"hi\", ok");
    EXPECT_EQ(reply.value("u"), "u00e9");
    EXPECT_EQ(reply.value("s"), "a/b\\c");
}

TEST(JSON, RefusesTextThatIsNoObject) {
    const char* const texts[] = {"", "   ", "[{\"a\": 1}]", "\"a\""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        JSON reply;
        EXPECT_FALSE(reply.parse(text));
        EXPECT_TRUE(reply.values().empty());
    }
    // A truncated or garbled object is read as far as it goes, never past its end.
    JSON truncated;
    EXPECT_TRUE(truncated.parse("{\"a\": {\"b\": 1, \"c\":"));
    EXPECT_EQ(truncated.value("a/b"), "1");
    JSON backslash;
    EXPECT_TRUE(backslash.parse("{\"a\": \"x\\"));
}

TEST(JSON, ObjectsInsideArraysPopTheArrayName) {
    JSON reply;
    ASSERT_TRUE(reply.parse(R"({"a": [{"b": 1}, {"b": 2}], "c": 3})"));
    const std::map<std::string, std::string> expected = {{"a/b", "1"}, {"b", "2"}, {"c", "3"}};
    EXPECT_EQ(reply.values(), expected);
}

TEST(JSON, KeysWithPrefix) {
    JSON reply;
    reply.parse(R"({"data": {"storage": {"z": 1, "a": 2}, "storagex": 3, "other": 4}})");
    EXPECT_EQ(reply.keysWithPrefix("data/storage/"),
              (std::vector<std::string>{"data/storage/a", "data/storage/z"}));
    EXPECT_TRUE(reply.keysWithPrefix("nothing").empty());
}

TEST(JSON, ParseArrayOfFlatObjects) {
    const std::vector<JSON> two = JSON::parseArray(R"([{"id": 1}, {"id": 2, "name": "b"}])");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].value("id"), "1");
    EXPECT_EQ(two[1].value("name"), "b");

    const char* const refused[] = {
        R"([{"a": {"b": 1}}])", "[1, 2]", R"({"a": 1})", "[]", "[", "", "[}]"};
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(JSON::parseArray(text).empty());
    }
}

TEST(JSON, TokenizeAndUnquote) {
    EXPECT_EQ(JSON::tokenize("{\"a b\":[1,true]}"),
              (std::vector<std::string>{"{", "\"a b\"", ":", "[", "1", ",", "true", "]", "}"}));
    EXPECT_EQ(JSON::unquote("\"x\""), "x");
    EXPECT_EQ(JSON::unquote("\""), "\"");
    EXPECT_EQ(JSON::unquote("12"), "12");
}

TEST(XmlJson, DocumentToJsonAndBack) {
    XML::Document doc("r");
    doc.root->setProperty("k", "1");
    doc.root->setValue(Variant("t"));
    doc.root->addChild("c", "first");
    doc.root->addChild("c", "second");
    doc.root->addChild("e");
    doc.root->addChild("s")->setProperty("p", "q");

    const std::string json = doc.toJson();
    XML::Document back;
    back.parseJson(json);
    const XML::Node& root = *back.root;
    EXPECT_EQ(root.name, "r");
    EXPECT_EQ(root.value, "t");
    EXPECT_EQ(root.property("k", ""), "1");
    const std::vector<XML::Node*> cs = root.children("c");
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0]->value, "first");
    EXPECT_EQ(cs[1]->value, "second");
    ASSERT_TRUE(root.hasChild("e"));
    EXPECT_EQ(root.findChild("e")->childCount(), 0u);
    EXPECT_EQ(root.findChild("s")->property("p", ""), "q");
}

TEST(XmlJson, ParseJsonFailuresLeaveTheDocument) {
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // empty: any reader message
    };
    const Case cases[] = {
        {"not json", "{\"a\": ", ""},
        {"two members", R"({"a": {}, "b": {}})", "Invalid syntax"},
        {"null", "null", "Invalid syntax"},
        {"string member",
         R"({"x": "text"})",
         "in Json::Value::getMemberNames(), value must be objectValue"},
        {"array text", R"({"x": {"#text": [1]}})", "Type is not convertible to string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XML::Document doc("kept");
        try {
            doc.parseJson(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            if (c.message.empty()) {
                EXPECT_NE(std::string(e.what()), "");
            } else {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        EXPECT_EQ(doc.root->name, "kept");
    }
    XML::Document number;
    number.parseJson(R"({"x": {"#text": 12}})");
    EXPECT_EQ(number.root->value, "12");
}

}  // namespace
}  // namespace quarvel
