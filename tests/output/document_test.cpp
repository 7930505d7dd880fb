/*
 * Pins the plain-text layout that a JSON object gets in human output, down to blank lines,
 * indentation and colour codes. The document helper renders a value into a captured stream and
 * returns the text, which most layout tests compare whole. Titles, labels, item headings and the
 * split into fields and sections are also tested on their own, so a failure there points at the
 * step that changed. Very deep values check that rendering stays bounded.
 */
#include "output/document.h"

#include <gtest/gtest.h>

#include "output/output_fixture.h"
#include "output/style.h"

namespace zelk::output {
namespace {

using testing::CapturedOutput;
using testing::json;

// A failed write is recorded with EXPECT, not ASSERT, because ASSERT needs a void function; the
// caller still gets whatever text was written.
std::string document(const Json& v, bool colour = false) {
    CapturedOutput o;
    o.ctx.stdoutColour = colour;
    EXPECT_TRUE(writeHumanDocument(o.ctx, o.out, v).ok());
    return o.out.str();
}

TEST(HumanDocument, Titles) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Rows pair clues that compete, so they fix the order of the rules. A validation_level key
    // wins over user_id even when its value is null. A checks list holding only a string is passed
    // over and user_id decides. Empty or non-string names and ids are skipped: with name "" and id
    // 7, the title comes from status, in upper case.
    const Case cases[] = {
        {R"({"validation_level":null,"user_id":"u"})", "Policy source check"},
        {R"({"checks":[{"name":"x"}],"user_id":"u"})", "ZELK doctor"},
        {R"({"checks":{},"user_id":"u"})", "ZELK doctor"},
        {R"({"checks":["x"],"user_id":"u"})", "Current user"},
        {R"({"checks":[],"config_file":"/c"})", "CLI configuration"},
        {R"({"name":"alpha","id":"cli_123"})", "alpha (cli_123)"},
        {R"({"name":"alpha","id":"","policy_id":"pol_1"})", "alpha (pol_1)"},
        {R"({"name":"alpha","status":"ok"})", "alpha"},
        {R"({"client_id":"cli_9"})", "Client cli_9"},
        {R"({"request_id":"req_1"})", "Request req_1"},
        {R"({"id":"pbind_1"})", "Policy Binding pbind_1"},
        {R"({"id":"xlog_1"})", "Access Log Event xlog_1"},
        {R"({"id":"xyz"})", "ZELK Resource xyz"},
        {R"({"name":"","id":7,"status":"ok"})", "ZELK OK"},
        {R"({"status":"Degraded"})", "ZELK DEGRADED"},
        {R"({"status":""})", "ZELK RESULT"},
        {R"({"other":1})", "ZELK RESULT"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanDocumentTitle(json(c.in)), c.want) << c.in;
}

TEST(HumanDocument, Labels) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Words split at underscores and spaces, with runs collapsed, so "__a__b  c_" gives "A B C". A
    // change of case does not split: apiKey stays one word. Some words have a fixed spelling,
    // which can also keep a leading lower-case letter, as in spidermonkey.
    const Case cases[] = {
        {"expires_at", "Expires At"},
        {"api_instance_id", "API Instance ID"},
        {"apiKey", "ApiKey"},
        {"request_ids", "Request IDs"},
        {"sha256", "SHA-256"},
        {"base_URL", "Base URL"},
        {"clickhouse_http", "ClickHouse HTTP"},
        {"spidermonkey_js", "spidermonkey JS"},
        {"__a__b  c_", "A B C"},
        {"", ""},
        {"éclair", "Éclair"},
        {"csrf_header", "CSRF Header"},
        {"cli_json", "CLI JSON"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanLabel(c.in), c.want) << c.in;
}

TEST(HumanDocument, ItemTitles) {
    EXPECT_EQ(humanItemTitle(json(R"({"name":"billing_read","id":"x"})"), 0), "Billing Read");
    EXPECT_EQ(humanItemTitle(json(R"({"name":"","case_id":"allow_get","id":"x"})"), 0), "Allow Get");
    // A name that is not a string is skipped, and an id is used exactly as written, while name and
    // case_id above are turned into labels.
    EXPECT_EQ(humanItemTitle(json(R"({"name":3,"id":"api_x_y"})"), 0), "api_x_y");
    // The index counts from zero but the heading from one, so 4 gives "Item 5".
    EXPECT_EQ(humanItemTitle(json(R"({"other":"x"})"), 4), "Item 5");
}

TEST(HumanDocument, EmptyObject) { EXPECT_EQ(document(Json::object()), "(no details)\n"); }

TEST(HumanDocument, FieldsSectionsAndItems) {
    const Json v = json(R"({
        "status":"active","name":"alpha","id":"api_1","blank":"","none":null,"empty":[],
        "tags":["a",{"k":"<"},2000000,null],
        "config":{"base_url":"https://x","blank":"","nested":{"deep":true},"list":[{"id":"i1","v":1}]},
        "rules":[{"name":"allow_get","method":"GET","when":{"path":"/x"}},{"v":2},{"case_id":"c_1","id":"z"}],
        "mixed":[{"a":1},"text"],
        "empty_obj":{}
    })");
    // Preferred keys lead and the rest follow in byte order. A blank string is dropped at the top
    // level but keeps its line inside Config, while null and an empty list print "(none)". The
    // member that supplied an item's heading is not repeated below it: the last rule is headed "C
    // 1" from case_id and still lists its id. An empty object leaves just its heading.
    EXPECT_EQ(document(v),
              "alpha (api_1)\n"
              "ID: api_1\n"
              "Name: alpha\n"
              "Status: active\n"
              "Empty: (none)\n"
              "None: (none)\n"
              "Tags: a, {\"k\":\"\\u003c\"}, 2e+06, (none)\n"
              "\n"
              "Config:\n"
              "  Base URL: https://x\n"
              "  Blank: \n"
              "  List:\n"
              "    i1\n"
              "      V: 1\n"
              "  Nested:\n"
              "    Deep: true\n"
              "\n"
              "Empty Obj:\n"
              "\n"
              "Mixed:\n"
              "  Item 1\n"
              "    A: 1\n"
              "  - text\n"
              "\n"
              "Rules:\n"
              "  Allow Get\n"
              "    Method: GET\n"
              "    When:\n"
              "      Path: /x\n"
              "  Item 2\n"
              "    V: 2\n"
              "  C 1\n"
              "    ID: z\n");
}

TEST(HumanDocument, SplitKeepsPreferredOrder) {
    // An object is a section even when empty, and so is the list a, which starts with an object.
    // The list c starts with a string and stays a field although an object follows; the empty list
    // b is a field too.
    const auto split = splitHumanDocumentFields(json(R"({"z":{},"b":[],"a":[{}],"id":"x","c":["s",{}],"name":"n"})"));
    EXPECT_EQ(split.fields, (std::vector<std::string>{"id", "name", "b", "c"}));
    EXPECT_EQ(split.sections, (std::vector<std::string>{"a", "z"}));
}

TEST(HumanDocument, SectionOfScalarAndEmptyList) {
    CapturedOutput o;
    // Each indent level is two spaces and the body sits one level below its heading, so level 1
    // puts "Note:" after two spaces and "hi" after four.
    ASSERT_TRUE(writeHumanDocumentSection(o.ctx, o.out, "Note", Json("hi"), 1).ok());
    ASSERT_TRUE(writeHumanDocumentSection(o.ctx, o.out, "List", Json::array(), 2).ok());
    EXPECT_EQ(o.out.str(), "  Note:\n    hi\n    List:\n      (none)\n");
}

TEST(HumanDocument, StylesOnlyOnColourTerminals) {
    const Json v = json(R"({"name":"n","none":null,"sub":{"k":1}})");
    // The colon after a field label lies outside the colour codes, but the one after a section
    // heading lies inside. Ordinary values such as n stay unstyled.
    EXPECT_EQ(document(v, true),
              "\x1b[1;38;5;39mn\x1b[0m\n"
              "\x1b[38;5;244mName\x1b[0m: n\n"
              "\x1b[38;5;244mNone\x1b[0m: \x1b[38;5;242m(none)\x1b[0m\n"
              "\n"
              "\x1b[1;38;5;63mSub:\x1b[0m\n"
              "  \x1b[38;5;244mK\x1b[0m: 1\n");
    EXPECT_EQ(document(Json::object(), true), "\x1b[38;5;242m(no details)\x1b[0m\n");
}

// Nests `leaf` under `levels` containers built in place (copying a deep value would recurse).
Json nested(int levels, Json leaf, bool arrays, const char* key = "n") {
    Json root;
    // The slot cur points at is null until the next container or the leaf replaces it. With zero
    // levels that slot is root itself, so the leaf is returned alone.
    Json* cur = &root;
    for (int i = 0; i < levels; ++i) {
        if (arrays) {
            *cur = Json::array({nullptr});
            // The array was made with one null element so that index 0 exists to descend into.
            cur = &(*cur)[0];
        } else {
            *cur = Json::object();
            // Indexing an object by a missing key inserts null there, which gives the next level
            // its slot.
            cur = &(*cur)[key];
        }
    }
    *cur = std::move(leaf);
    return root;
}

TEST(HumanDocument, DeepNestingIsBounded) {
    Json doc = Json::object();
    doc["root"] = nested(5000, Json::object({{"leaf", 1}}), false);
    doc["arrays"] = nested(5000, "x", true);
    const std::string text = document(doc);
    // Compact JSON here, instead of a "Leaf: 1" line, shows that the labelled layout gives way to
    // JSON at depth.
    EXPECT_NE(text.find("{\"leaf\":1}"), std::string::npos);
    // Shallow nested lists are flattened into one comma-separated line, so the brackets show that
    // flattening stops too.
    EXPECT_NE(text.find("[[[["), std::string::npos);
    // Lists of objects holding lists of objects.
    Json items = Json::array({Json::object({{"id", "a"}})});
    Json* cur = &items;
    for (int i = 0; i < 3000; ++i) {
        (*cur)[0] = Json::object({{"items", Json::array({nullptr})}});
        // The new list holds one null, so cur points at a one-element list on each pass and index
        // 0 stays valid, also for the assignment after the loop.
        cur = &(*cur)[0]["items"];
    }
    (*cur)[0] = Json::object({{"id", "a"}});
    Json top = Json::object();
    // Moved, since a copy would walk all 3000 levels recursively.
    top["root"] = std::move(items);
    EXPECT_NE(document(top).find("\"id\":\"a\""), std::string::npos);
}

TEST(AdapterLine, SkipsBlankText) {
    CapturedOutput o;
    writeAdapterLine(o.ctx, o.out, "Base URL", "https://x");
    writeAdapterLine(o.ctx, o.out, "Empty", " \t ");
    // Only the blank check ignores surrounding space; the value is printed untrimmed, hence two
    // spaces after the colon.
    writeAdapterLine(o.ctx, o.out, "Kept", " x ");
    EXPECT_EQ(o.out.str(), "Base URL: https://x\nKept:  x \n");
}

TEST(DocumentScalar, ListsOfStrings) {
    CapturedOutput o;
    EXPECT_EQ(humanDocumentScalar(o.ctx, std::vector<std::string>{"a", "b"}), "a, b");
    EXPECT_EQ(humanDocumentScalar(o.ctx, std::vector<std::string>{}), "(none)");
    // The inner list is flattened into the outer one, and its empty list still shows as "(none)".
    EXPECT_EQ(humanDocumentScalar(o.ctx, json(R"([[1,[]],"x"])")), "1, (none), x");
}

TEST(Styles, RenderOnlyWithColour) {
    EXPECT_EQ(renderStyle(true, titleStyle, "T"), "\x1b[1;38;5;39mT\x1b[0m");
    EXPECT_EQ(renderStyle(true, strongStyle, "S"), "\x1b[1mS\x1b[0m");
    EXPECT_EQ(renderStyle(true, dangerStyle, "D"), "\x1b[1;38;5;196mD\x1b[0m");
    // Empty text gets no escape codes even with colour on.
    EXPECT_EQ(renderStyle(true, metaStyle, ""), "");
    for (TextStyle s : {titleStyle, sectionStyle, labelStyle, strongStyle, metaStyle, descriptionStyle, mutedStyle,
                        successStyle, warningStyle, dangerStyle}) {
        EXPECT_EQ(renderStyle(false, s, "plain"), "plain");
    }
}

}  // namespace
}  // namespace zelk::output
