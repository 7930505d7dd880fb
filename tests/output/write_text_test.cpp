// Printing straight from JSON text must give exactly what printing the decoded value gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "output/output_fixture.h"
#include "output/write.h"

using namespace zelk;
using namespace zelk::output;
using namespace zelk::output::testing;

namespace {

const std::vector<std::string> kTexts = {
    R"({"items":[{"id":"a","n":1.0,"x":-0,"y":-0.0,"big":9007199254740993,"huge":18446744073709551616,
        "e":1.5e-7,"f":1e21,"g":123456789012345678901234567890,"s":"a<b>&c \u2028 \/ \" \\ \t \u00e9 \ud83d\ude00 é",
        "nested":{"z":[],"a":{},"m":[1,"two",null,true,false,{"k":"v","b":[{}]}]}},{"id":"b"}],
        "next_cursor":null, "a_first": "x"})",
    R"({"b":1,"a":2,"b":3,"a":{"y":1,"x":2,"y":4}})",
    R"(  {"items":[] }  )",
    R"({"items":[{"id":"a\nb","name":"line one\nline two","status":"é"},{"id":"c","status":"ok","name":7}]})",
    R"({"items":[1,"two",{"id":"x"}]})",
    R"({"items":{"id":"not a list"}})",
    R"({"id":"single","status":"active"})",
    R"({})",
    R"({"items":[{"id":"x","name":{"deep":[1,2,3]},"status":true,"adapter_id":null}]})",
};

const std::vector<std::string> kColumns = {"id", "name", "status", "adapter_id"};

std::string viaValue(const std::string& mode, const std::string& text) {
    CapturedOutput c(mode);
    auto st = writeJSONWithHumanColumns(c.ctx, *parseJSON(text), kColumns);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return c.out.str();
}

std::string viaText(const std::string& mode, const std::string& text) {
    CapturedOutput c(mode);
    auto st = writeJSONTextWithHumanColumns(c.ctx, text, kColumns);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return c.out.str();
}

}  // namespace

TEST(JSONText, PrintsWhatTheDecodedValuePrints) {
    for (const auto& text : kTexts) {
        ASSERT_TRUE(isPlainJSON(text)) << text;
        for (const std::string mode : {"json", "human"}) {
            EXPECT_EQ(viaText(mode, text), viaValue(mode, text)) << mode << ": " << text;
        }
        std::string compact;
        ASSERT_TRUE(encodeJSONText(text, false, compact, nullptr).ok());
        EXPECT_EQ(compact, encodeJSON(*parseJSON(text), false)) << text;
    }
}

TEST(JSONText, LongOutputIsDrainedInChunks) {
    std::string text = R"({"items":[)";
    for (int i = 0; i < 5000; ++i) text += std::string(i ? "," : "") + R"({"id":"api_)" + std::to_string(i) + R"("})";
    text += "]}";
    std::vector<size_t> chunks;
    std::string out, all;
    auto drain = [&](std::string& chunk) -> Status {
        chunks.push_back(chunk.size());
        all += chunk;
        chunk.clear();
        return {};
    };
    ASSERT_TRUE(encodeJSONText(text, true, out, drain).ok());
    EXPECT_GT(chunks.size(), 1u);
    EXPECT_EQ(all + out, encodeJSON(*parseJSON(text), true));
    EXPECT_EQ(viaText("human", text), viaValue("human", text));

    auto failing = [](std::string&) -> Status { return Error("write standard output: output error"); };
    out.clear();
    auto st = encodeJSONText(text, true, out, failing);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "write standard output: output error");
}

TEST(JSONText, TextThatIsNotPlainIsDecodedFirst) {
    // A lone surrogate escape reads as U+FFFD through the decoder; the text path must agree.
    const std::string surrogate = R"({"items":[{"id":"\ud800x"}]})";
    EXPECT_FALSE(isPlainJSON(surrogate));
    EXPECT_EQ(viaText("json", surrogate), viaValue("json", surrogate));
    EXPECT_FALSE(isPlainJSON("{\"a\":1e999}"));
    EXPECT_FALSE(isPlainJSON("{\"a\":\"\xff\"}"));
    EXPECT_FALSE(isPlainJSON(std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']')));
    EXPECT_TRUE(isPlainJSON(std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']')));

    CapturedOutput c("json");
    auto st = writeJSONTextWithHumanColumns(c.ctx, "{\"a\":", kColumns);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "unexpected end of JSON input");
}

TEST(JSONText, QuietAndOutputChecks) {
    const std::string text = R"({"items":[{"id":"a"}]})";
    CapturedOutput quiet("bogus", true);
    EXPECT_TRUE(writeJSONTextWithHumanColumns(quiet.ctx, text, kColumns).ok());
    EXPECT_EQ(quiet.out.str(), "");
    CapturedOutput bad("bogus");
    auto st = writeJSONTextWithHumanColumns(bad.ctx, text, kColumns);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "--output must be human or json");
}

TEST(JSONText, MembersElementsAndValues) {
    const std::string text = R"( {"a" : [1, {"b":"c"} , "d\"e"], "k\u0041":null, "a": true} )";
    const auto members = jsonTextMembers(text);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[1].key, "kA");
    EXPECT_EQ(members[1].value, "null");
    EXPECT_EQ(jsonTextMember(text, "a"), std::optional<std::string_view>("true"));
    EXPECT_EQ(jsonTextMember(text, "zz"), std::nullopt);
    const auto elements = jsonTextElements(members[0].value);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[1], R"({"b":"c"})");
    EXPECT_EQ(jsonTextValue(elements[2]), Json("d\"e"));
    EXPECT_EQ(jsonTextValue(elements[1]), Json({{"b", "c"}}));
    EXPECT_TRUE(jsonTextIsObject(text));
    EXPECT_TRUE(jsonTextIsArray(members[0].value));
    EXPECT_TRUE(jsonTextMembers("[1]").empty());
    EXPECT_TRUE(jsonTextElements("{}").empty());
}
