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

// Each text must be a top-level object that parses, because the helpers below dereference the
// parse result unchecked. Together they cover repeated keys, blank space around the document, an
// `items` member that is not a list, list elements that are not objects, and column values of the
// wrong type or missing altogether.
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

// Both helpers pass the same columns, so a difference in human output can only come from how the
// JSON was read. Some texts lack some of these members on purpose.
const std::vector<std::string> kColumns = {"id", "name", "status", "adapter_id"};

// Produces the reference output: the text is fully decoded first and the value is printed. The
// status is checked with EXPECT because gtest's ASSERT macros return without a value and cannot be
// used in a function returning a string.
std::string viaValue(const std::string& mode, const std::string& text) {
    CapturedOutput c(mode);
    auto st = writeJSONWithHumanColumns(c.ctx, *parseJSON(text), kColumns);
    EXPECT_TRUE(st.ok()) << st.error().message();
    return c.out.str();
}

// Hands the raw text to the printer with the same capture setup as `viaValue`, so the two strings
// can be compared directly.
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
        // With a null drain the whole encoding stays in `compact`, so it can be compared with the
        // complete encoding of the decoded value.
        ASSERT_TRUE(encodeJSONText(text, false, compact, nullptr).ok());
        EXPECT_EQ(compact, encodeJSON(*parseJSON(text), false)) << text;
    }
}

// Both paths must agree byte for byte on the numbers, strings, keys and depths where a hand-made
// re-encoder most easily drifts from the decoder.
TEST(JSONText, TrickyValuesMatchTheDecoder) {
    // The kMaxJSONDepth - 1 arrays plus the innermost object make exactly kMaxJSONDepth levels,
    // the deepest nesting the plain check accepts. The object's keys are out of order, so sorting
    // is exercised at that depth too.
    const std::string deep =
        std::string(kMaxJSONDepth - 1, '[') + R"({"b":-0,"a":1.0})" + std::string(kMaxJSONDepth - 1, ']');
    const std::vector<std::string> texts = {
        "-0",
        "0",
        "-0.0",
        "-0e5",
        "0e-3",
        "-0E+0",
        "1.0",
        "-1.0",
        "1e21",
        "1e20",
        "-1e21",
        "1E+2",
        "123.456e2",
        "1e-6",
        "1e-7",
        "-1.5e-7",
        "5e-324",
        "-5e-324",
        "2.2250738585072014e-308",
        "1e-400",
        "-1e-400",
        "1.7976931348623157e308",
        "9007199254740992",
        "9007199254740993",
        "-9007199254740993",
        "9223372036854775807",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890",
        "-123456789012345678901234567890",
        "0.1",
        "100",
        "1e2",
        "0.000001234",
        "12345678901234567890.5",
        R"([-0,[-0],{"z":-0,"y":[0,-0.0]}])",
        R"({"items":[{"id":-0,"name":-0,"status":1e21,"adapter_id":-9223372036854775808}]})",
        R"("\u0000\u001f\u007f\u0080 \b\f\n\r\t \"\\\/ \u2028\u2029 <>& \ud83d\ude00 \uFFFD é")",
        R"({"\u00e9":1,"z":2,"é":3,"a\u0000":4,"a":5,"A":6,"":7,"\ud83d\ude00":8,"\uffff":9})",
        R"({"b":{"d":1,"c":2},"a":[{"y":1,"x":2}],"b":{"c":3}})",
        R"({"items":[{"id":"a\u001b[31mb\u0007","name":"\u009b x\r\t","status":"\u202e\u0000","adapter_id":"\u001b"}]})",
        deep,
    };
    for (const auto& text : texts) {
        ASSERT_TRUE(isPlainJSON(text)) << text;
        const Json decoded = *parseJSON(text);
        for (const bool indent : {false, true}) {
            std::string out;
            ASSERT_TRUE(encodeJSONText(text, indent, out, nullptr).ok());
            EXPECT_EQ(out, encodeJSON(decoded, indent)) << text;
        }
        // The encoded forms are compared, not the values, because a numeric comparison treats -0
        // and 0 as equal and would miss a lost sign.
        EXPECT_EQ(encodeJSON(jsonTextValue(text), false), encodeJSON(decoded, false)) << text;
        // Bare numbers, strings and arrays stop at the encoder checks above; the column printer is
        // compared for top-level objects.
        if (jsonTextIsObject(text)) {
            for (const std::string mode : {"json", "human"}) {
                EXPECT_EQ(viaText(mode, text), viaValue(mode, text)) << mode << ": " << text;
            }
        }
    }
    // The integer literal -0 keeps its sign on both paths, as the decoder keeps it.
    std::string out;
    // The expected text is spelled out here, since comparing the two paths with each other would
    // still pass if both dropped the sign.
    ASSERT_TRUE(encodeJSONText(R"({"a":-0,"b":0})", false, out, nullptr).ok());
    EXPECT_EQ(out, R"({"a":-0,"b":0})");

    // Text the check refuses goes through the decoder, so the output is still the same.
    for (const std::string& text : {std::string("{\"items\":[{\"id\":\"a\xff\xfe b\",\"n\":-0}]}"),
                                    std::string("{\"items\":[{\"id\":\"\xc3\"}],\"x\":\"\xed\xa0\x80\"}"),
                                    std::string(R"({"items":[{"id":"\udc00\ud800","n":-0}]})")}) {
        // The inputs hold bytes that are not valid UTF-8, a two-byte sequence cut short, a
        // surrogate encoded as UTF-8, and a surrogate pair in the wrong order. Each also sits in a
        // printed column or beside a -0, where a different reading would show.
        EXPECT_FALSE(isPlainJSON(text));
        for (const std::string mode : {"json", "human"}) EXPECT_EQ(viaText(mode, text), viaValue(mode, text)) << mode;
    }
}

// 5000 items make the indented output long enough to be handed over before encoding ends.
TEST(JSONText, LongOutputIsDrainedInChunks) {
    std::string text = R"({"items":[)";
    for (int i = 0; i < 5000; ++i) text += std::string(i ? "," : "") + R"({"id":"api_)" + std::to_string(i) + R"("})";
    text += "]}";
    std::vector<size_t> chunks;
    std::string out, all;
    // The drain takes ownership of the bytes by copying them and then clearing the buffer; without
    // the clear, bytes already taken would show up again in the next chunk.
    auto drain = [&](std::string& chunk) -> Status {
        chunks.push_back(chunk.size());
        all += chunk;
        chunk.clear();
        return {};
    };
    ASSERT_TRUE(encodeJSONText(text, true, out, drain).ok());
    // More than one chunk shows that draining happens along the way and not just once at the end.
    EXPECT_GT(chunks.size(), 1u);
    // Whatever was not drained is left in `out`, so the full text is the drained chunks followed
    // by that tail. A caller that ignored the tail would lose the end of the document.
    EXPECT_EQ(all + out, encodeJSON(*parseJSON(text), true));
    EXPECT_EQ(viaText("human", text), viaValue("human", text));

    auto failing = [](std::string&) -> Status { return Error("write standard output: output error"); };
    // Drops the tail of the first run. The drain's own error must then come back from the encoder
    // with its message unchanged.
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
    // A number too large for a double is not plain, whereas one too small, such as 1e-400 in the
    // test above, is.
    EXPECT_FALSE(isPlainJSON("{\"a\":1e999}"));
    EXPECT_FALSE(isPlainJSON("{\"a\":\"\xff\"}"));
    // One level past the limit is refused and the limit itself is accepted, which pins the
    // boundary from both sides.
    EXPECT_FALSE(isPlainJSON(std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']')));
    EXPECT_TRUE(isPlainJSON(std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']')));

    CapturedOutput c("json");
    // Text cut off in the middle is not plain either, so the caller sees the decoder's own error.
    auto st = writeJSONTextWithHumanColumns(c.ctx, "{\"a\":", kColumns);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "unexpected end of JSON input");
}

TEST(JSONText, QuietAndOutputChecks) {
    const std::string text = R"({"items":[{"id":"a"}]})";
    // The mode is invalid but quiet is set, and the call still succeeds with no output: quiet is
    // decided before the mode is checked. The same mode without quiet fails below.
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
    // Looking up a repeated key gives its last value, here `true` and not the array.
    EXPECT_EQ(jsonTextMember(text, "a"), std::optional<std::string_view>("true"));
    EXPECT_EQ(jsonTextMember(text, "zz"), std::nullopt);
    const auto elements = jsonTextElements(members[0].value);
    ASSERT_EQ(elements.size(), 3u);
    // The blank before the comma is not part of the element's text.
    EXPECT_EQ(elements[1], R"({"b":"c"})");
    EXPECT_EQ(jsonTextValue(elements[2]), Json("d\"e"));
    EXPECT_EQ(jsonTextValue(elements[1]), Json({{"b", "c"}}));
    EXPECT_TRUE(jsonTextIsObject(text));
    EXPECT_TRUE(jsonTextIsArray(members[0].value));
    // Asking for members of an array, or elements of an object, gives an empty list and no error.
    EXPECT_TRUE(jsonTextMembers("[1]").empty());
    EXPECT_TRUE(jsonTextElements("{}").empty());
}
