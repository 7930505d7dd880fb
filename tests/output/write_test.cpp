/*
 * Pins what the output writers print in JSON and human mode, and what they return when they cannot
 * or should not print. Each case builds its own captured context, calls one or more writers and
 * compares the text on standard output and standard error. Human output takes several shapes that
 * are tested in turn: single values, tables for lists, and documents for objects. The later tests
 * cover suggested next commands, errors handed through from a request, and control characters made
 * visible before they reach a terminal.
 */
#include "output/write.h"

#include <gtest/gtest.h>

#include "output/output_fixture.h"
#include "output/terminal.h"

namespace zelk::output {
namespace {

using testing::CapturedOutput;
using testing::json;

TEST(OutputMode, Values) {
    struct Case {
        std::string output;
        bool json;
        bool valid;
    };
    // Case and surrounding space are ignored, and a blank setting means human. For yaml the JSON
    // check merely answers false, so it cannot tell an invalid mode from a human one; validation
    // has to do that.
    const Case cases[] = {
        {"json", true, true},   {"JSON", true, true},    {" Json\t", true, true}, {"human", false, true},
        {"Text", false, true},  {"table", false, true},  {"", false, true},       {"  ", false, true},
        {"yaml", false, false}, {"jsonl", false, false},
    };
    for (const auto& c : cases) {
        CapturedOutput o(c.output);
        EXPECT_EQ(cliOutputJSON(o.ctx), c.json) << c.output;
        auto st = validateCLIOutput(o.ctx);
        EXPECT_EQ(st.ok(), c.valid) << c.output;
        if (!st) {
            EXPECT_EQ(st.error().message(), "--output must be human or json");
        }
    }
}

TEST(WriteJSON, ModesAndQuiet) {
    const Json v = json(R"({"b":"<x>&","a":[1,2]})");
    {
        CapturedOutput o("json");
        ASSERT_TRUE(writeJSON(o.ctx, v).ok());
        EXPECT_EQ(o.out.str(), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"\\u003cx\\u003e\\u0026\"\n}\n");
    }
    {
        CapturedOutput o("json");
        ASSERT_TRUE(writeJSONLine(o.ctx, v).ok());
        // A floating-point 3.0 is written as 3, without a decimal part.
        ASSERT_TRUE(writeJSONLine(o.ctx, Json(3.0)).ok());
        EXPECT_EQ(o.out.str(), "{\"a\":[1,2],\"b\":\"\\u003cx\\u003e\\u0026\"}\n3\n");
    }
    // Quiet is decided before the mode is validated, so even yaml returns success. Nothing may
    // reach either stream, which is why both are joined in the check below.
    for (const char* mode : {"json", "human", "yaml"}) {
        CapturedOutput o(mode, true);
        EXPECT_TRUE(writeJSON(o.ctx, v).ok()) << mode;
        EXPECT_TRUE(writeJSONLine(o.ctx, v).ok()) << mode;
        EXPECT_TRUE(writeNextCommands(o.ctx, {"zelk api list"}).ok());
        EXPECT_TRUE(writeHuman(o.ctx, v).ok());
        EXPECT_TRUE(writeHumanScalar(o.ctx, Json(1.0)).ok());
        EXPECT_TRUE(writeHumanItemsWithColumns(o.ctx, json(R"([{"id":"x"}])"), {"id"}).ok());
        EXPECT_EQ(o.out.str() + o.err.str(), "") << mode;
    }
    {
        // Human text keeps the server's characters as they are.
        CapturedOutput o;
        ASSERT_TRUE(writeJSON(o.ctx, Json("a<b&c")).ok());
        EXPECT_EQ(o.out.str(), "a<b&c\n");
    }
    {
        CapturedOutput o("yaml");
        auto st = writeJSON(o.ctx, v);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message(), "--output must be human or json");
        // The mode is rejected before the first byte is written, so a failed call leaves no
        // partial output.
        EXPECT_EQ(o.out.str(), "");
    }
}

TEST(WriteJSON, FailedWriteIsReported) {
    CapturedOutput o("json");
    // With badbit set, insertions into the stream fail without throwing, so the writers have to
    // look at the stream's state to report the failure.
    o.out.setstate(std::ios::badbit);
    EXPECT_FALSE(writeJSON(o.ctx, Json::object()).ok());
    EXPECT_FALSE(writeHuman(o.ctx, json(R"({"items":[{"id":"x"}]})")).ok());
}

TEST(HumanValue, Forms) {
    struct Case {
        Json in;
        std::string want;
    };
    const Case cases[] = {
        {Json(), ""},
        {Json("a<b&c"), "a<b&c"},
        {Json(""), ""},
        {Json(true), "true"},
        {Json(false), "false"},
        {Json(12.0), "12"},
        {Json(0.5), "0.5"},
        {Json(-3.25), "-3.25"},
        {Json(1000000.0), "1e+06"},
        {Json(1500000.0), "1.5e+06"},
        {Json(999999.0), "999999"},
        {Json(0.00001), "1e-05"},
        {Json(0.0001), "0.0001"},
        {Json(1e21), "1e+21"},
        {Json(int64_t{1000000}), "1e+06"},
        {Json(int64_t{42}), "42"},
        {json(R"({"b":1,"a":"<"})"), R"({"a":"\u003c","b":1})"},
        {json("[1,\"x\",null]"), R"([1,"x",null])"},
        {Json::object(), "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanValue(c.in), c.want) << c.in.dump();
}

TEST(HumanValue, LongJSONIsCutAt160Bytes) {
    Json v = Json::object();
    v["k"] = std::string(300, 'x');
    const std::string text = humanValue(v);
    EXPECT_EQ(text.size(), 160u);
    // The limit includes the dots: 6 bytes of opening JSON, 151 of the 300 x's and 3 dots make
    // 160.
    EXPECT_EQ(text, R"({"k":")" + std::string(151, 'x') + "...");
    // Exactly 160 bytes stays whole.
    v["k"] = std::string(152, 'y');
    EXPECT_EQ(humanValue(v).size(), 160u);
    // 6 opening bytes, 152 y's and 2 closing bytes make 160, so the text must end in its own
    // closing quote and brace, not in dots.
    EXPECT_EQ(humanValue(v).substr(157), "y\"}");
    // A cut never splits a character.
    std::string multi;
    // Each mark takes 3 bytes in UTF-8, so 100 of them go well past the limit.
    for (int i = 0; i < 100; ++i) multi += "✓";
    v["k"] = multi;
    const std::string cut = humanValue(v);
    EXPECT_LE(cut.size(), 160u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "...");
    // With 3 bytes kept for the dots, 157 remain. The 6 opening bytes and 50 whole marks fill 156;
    // using the last byte would split the next mark and leave a remainder of 1 instead of 0.
    EXPECT_EQ(cut.substr(0, cut.size() - 3).size() % 3, 6 % 3);  // {"k":" is 6 bytes, then whole 3-byte characters
}

TEST(CompactHumanJSON, ReencodesOrReturnsUnchanged) {
    EXPECT_EQ(compactHumanJSON(" { \"z\" : 1 , \"a\" : \"&\" } "), R"({"a":"\u0026","z":1})");
    EXPECT_EQ(compactHumanJSON("not json"), "not json");
    const std::string longInvalid = "{" + std::string(400, 'x');
    // Text that does not parse comes back whole, even at 401 bytes; the 160-byte cut applies to
    // text that was re-encoded, as the next check shows.
    EXPECT_EQ(compactHumanJSON(longInvalid), longInvalid);
    EXPECT_EQ(compactHumanJSON("[\"" + std::string(200, 'a') + "\"]").size(), 160u);
}

TEST(HumanKeys, PreferredOrderThenBytes) {
    const Json obj = json(R"({"zeta":1,"updated_at":1,"Alpha":1,"name":1,"id":1,"status":1,"beta":{},"email":1})");
    // After the preferred keys, the rest sort by byte value, which puts the capital in Alpha ahead
    // of beta.
    EXPECT_EQ(preferredHumanKeys(obj),
              (std::vector<std::string>{"id", "email", "name", "status", "updated_at", "Alpha", "beta", "zeta"}));
    // The table variant leaves out beta because its value is an object.
    EXPECT_EQ(humanTableKeys(obj),
              (std::vector<std::string>{"id", "email", "name", "status", "updated_at", "Alpha", "zeta"}));
    EXPECT_TRUE(preferredHumanKeys(Json::array()).empty());
}

TEST(HumanKeys, TableKeysStopAtTen) {
    Json obj = json(R"({"id":"x","nested":{"a":1},"list":[1],"nothing":null})");
    // Adds twelve keys, k_a to k_l. With id taking the first of ten places, nine remain, so the
    // columns end at k_i.
    for (char c = 'a'; c <= 'l'; ++c) obj[std::string("k_") + c] = 1;
    EXPECT_EQ(humanTableKeys(obj),
              (std::vector<std::string>{"id", "k_a", "k_b", "k_c", "k_d", "k_e", "k_f", "k_g", "k_h", "k_i"}));
}

TEST(HumanTable, ListResponse) {
    CapturedOutput o;
    const Json response = json(R"({"items":[
        {"name":"alpha","id":"api_1","status":"active","config":{"b":2,"a":1}},
        {"id":"api_22","name":"bé","extra":true,"count":1000000}
    ]})");
    ASSERT_TRUE(writeJSON(o.ctx, response).ok());
    // Columns are gathered from both rows: STATUS occurs only in the first, COUNT and EXTRA only
    // in the second. The config object gets no column. Width is counted in characters, not bytes,
    // so "bé" counts as 2, and a row has no padding after its last filled cell.
    EXPECT_EQ(o.out.str(),
              " ID      NAME   STATUS  COUNT  EXTRA\n"
              " api_1   alpha  active\n"
              " api_22  bé             1e+06  true\n");
}

TEST(HumanTable, ExplicitColumnsIncludeObjectsAndMissingKeys) {
    CapturedOutput o;
    const Json response = json(R"({"items":[{"id":"a","config":{"b":2,"a":"<"}}]})");
    // Named columns are taken in the given order and without the usual filter: the object appears
    // as compact JSON, and a key that no item has still gets a heading over an empty cell.
    ASSERT_TRUE(writeJSONWithHumanColumns(o.ctx, response, {"config", "id", "missing"}).ok());
    EXPECT_EQ(o.out.str(),
              " CONFIG                ID  MISSING\n"
              " {\"a\":\"\\u003c\",\"b\":2}  a\n");
}

TEST(HumanTable, EmptyLists) {
    {
        CapturedOutput o;
        ASSERT_TRUE(writeJSON(o.ctx, json(R"({"items":[],"next_cursor":"x"})")).ok());
        // Without named columns there are no rows to derive a heading from, so nothing is printed,
        // and next_cursor is not shown either.
        EXPECT_EQ(o.out.str(), "");
    }
    {
        CapturedOutput o;
        ASSERT_TRUE(writeJSONWithHumanColumns(o.ctx, json(R"({"items":[]})"), {"id", "name"}).ok());
        EXPECT_EQ(o.out.str(), " ID  NAME\n");
    }
}

TEST(HumanTable, ItemsThatAreNotObjectsPrintEachOnItsOwnLine) {
    CapturedOutput o;
    ASSERT_TRUE(writeJSON(o.ctx, json(R"({"items":[{"id":"a","k":1},"text",2000000,null,[1]]})")).ok());
    // One item that is not an object turns the whole list into lines, so the first item prints as
    // JSON instead of a table row. The null yields an empty line.
    EXPECT_EQ(o.out.str(), "{\"id\":\"a\",\"k\":1}\ntext\n2e+06\n\n[1]\n");
}

TEST(HumanTable, MultiLineCellsKeepColumnsAligned) {
    CapturedOutput o;
    // An empty column list asks for columns derived from the items.
    ASSERT_TRUE(writeHumanItemsWithColumns(o.ctx, json(R"([{"id":"a","note":"one\ntwo","x":"y"}])"), {}).ok());
    // The second line of the note becomes a row of its own, padded to the NOTE column, and x is
    // not repeated there.
    EXPECT_EQ(o.out.str(),
              " ID  NOTE  X\n"
              " a   one   y\n"
              "     two\n");
}

TEST(HumanMap, ClientWithBindings) {
    CapturedOutput o;
    const Json v = json(R"({"client":{"id":"cli_1","name":"bot"},"bindings":[{"id":"bind_1","binding_alias":"gh"}],
                            "other":"not shown"})");
    // A client together with bindings is a special shape: the client prints as a document, the
    // bindings as a table, and the remaining members are left out.
    ASSERT_TRUE(writeJSON(o.ctx, v).ok());
    EXPECT_EQ(o.out.str(),
              "bot (cli_1)\n"
              "ID: cli_1\n"
              "Name: bot\n"
              "\n"
              " ID      BINDING_ALIAS\n"
              " bind_1  gh\n");
}

TEST(HumanMap, ClientWithoutBindingsPrintsEachMemberOnce) {
    CapturedOutput o;
    ASSERT_TRUE(writeJSON(o.ctx, json(R"({"client":{"id":"cli_1"},"status":"ok"})")).ok());
    // Without bindings, the client is followed by a second document made of the other members,
    // with its own title, so client itself does not appear twice.
    EXPECT_EQ(o.out.str(),
              "Client cli_1\n"
              "ID: cli_1\n"
              "\n"
              "ZELK OK\n"
              "Status: ok\n");
    CapturedOutput alone;
    ASSERT_TRUE(writeJSON(alone.ctx, json(R"({"client":{"id":"cli_1"}})")).ok());
    // When client is the sole member, no empty second document follows.
    EXPECT_EQ(alone.out.str(), "Client cli_1\nID: cli_1\n");
}

TEST(NextCommands, HumanModeOnlyOnStandardError) {
    const auto next = [](const std::string& id) { return std::vector<std::string>{"zelk client get " + id, "zelk x"}; };
    const Json created = json(R"({"client_id":"cli_7","name":"n"})");
    {
        CapturedOutput o;
        ASSERT_TRUE(writeHTTPJSONWithNext(o.ctx, created, "client_id", next).ok());
        EXPECT_EQ(o.out.str(), "n (cli_7)\nClient ID: cli_7\nName: n\n");
        // Suggestions go to standard error, so standard output carries just the result. The
        // callback receives the id read from the named key.
        EXPECT_EQ(o.err.str(), "Next:\n  zelk client get cli_7\n  zelk x\n");
    }
    {
        CapturedOutput o("json");
        ASSERT_TRUE(writeHTTPJSONWithNext(o.ctx, created, "client_id", next).ok());
        EXPECT_EQ(o.out.str(), "{\n  \"client_id\": \"cli_7\",\n  \"name\": \"n\"\n}\n");
        EXPECT_EQ(o.err.str(), "");
    }
    // A blank id, a number and an absent key all count as no id. The response still prints
    // successfully, but no suggestion is built from it.
    for (const char* blank : {R"({"client_id":"  "})", R"({"client_id":7})", R"({"other":"x"})"}) {
        CapturedOutput o("json");
        ASSERT_TRUE(writeHTTPJSONWithNext(o.ctx, json(blank), "client_id", next).ok());
        CapturedOutput h;
        ASSERT_TRUE(writeHTTPJSONWithNext(h.ctx, json(blank), "client_id", next).ok());
        EXPECT_EQ(h.err.str(), "") << blank;
    }
    CapturedOutput empty;
    ASSERT_TRUE(writeNextCommands(empty.ctx, {}).ok());
    // An empty list prints no "Next:" heading either.
    EXPECT_EQ(empty.err.str(), "");
}

TEST(HTTPWriters, ErrorsPassThroughUnprinted) {
    CapturedOutput o;
    const Result<Json> failed = Error("control plane returned 404 Not Found");
    // Fails the test if it is called: with no response there is no id to build commands from.
    const auto never = [](const std::string&) -> std::vector<std::string> {
        ADD_FAILURE();
        return {};
    };
    // All three writers run before the first pass of the loop, while the list of results is built.
    for (const Status& st : {writeHTTPJSON(o.ctx, failed), writeHTTPJSONWithNext(o.ctx, failed, "id", never),
                             writeHTTPJSONWithHumanColumns(o.ctx, failed, {"id"})}) {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message(), "control plane returned 404 Not Found");
    }
    EXPECT_EQ(o.out.str() + o.err.str(), "");
}

TEST(HTTPWriters, HumanColumnsFallBackToDocumentAndHonourModes) {
    {
        CapturedOutput o;
        ASSERT_TRUE(writeHTTPJSONWithHumanColumns(o.ctx, json(R"({"id":"pol_1"})"), {"id"}).ok());
        // The columns apply to a response with items; a single object prints as a document
        // instead.
        EXPECT_EQ(o.out.str(), "Policy pol_1\nID: pol_1\n");
    }
    {
        CapturedOutput o("json");
        ASSERT_TRUE(writeHTTPJSONWithHumanColumns(o.ctx, json(R"({"items":[]})"), {"id"}).ok());
        // JSON mode ignores the columns and writes the response as it is.
        EXPECT_EQ(o.out.str(), "{\n  \"items\": []\n}\n");
    }
    {
        CapturedOutput o("yaml");
        EXPECT_FALSE(writeJSONWithHumanColumns(o.ctx, json(R"({"items":[]})"), {"id"}).ok());
        CapturedOutput q("yaml", true);
        // Quiet comes first here as well, so the invalid mode goes unreported.
        EXPECT_TRUE(writeJSONWithHumanColumns(q.ctx, json(R"({"items":[]})"), {"id"}).ok());
    }
}

TEST(TerminalSafe, ControlCharactersBecomeVisible) {
    struct Case {
        std::string in;
        bool keepLayout;
        std::string want;
    };
    const Case cases[] = {
        {"plain text é ✓", true, "plain text é ✓"},
        {"\x1b]0;owned\x07title", true, "\\x1b]0;owned\\x07title"},
        {"\x1b[2J\x1b[H", true, "\\x1b[2J\\x1b[H"},
        {"a\rb\bc\x7f", true, "a\\x0db\\x08c\\x7f"},
        {std::string("nul\0!", 5), true, "nul\\x00!"},
        {"line\n\tindented", true, "line\n\tindented"},
        {"line\n\tindented", false, "line\\x0a\\x09indented"},
        {"c1 \xc2\x9b"
         "31m \xc2\x85",
         true, "c1 \\u009b31m \\u0085"},  // CSI and NEL as characters
        {"raw \x9b"
         "31m",
         true, "raw \\x9b31m"},                  // a lone byte, not UTF-8
        {"\xc2\xa0nbsp", true, "\xc2\xa0nbsp"},  // the first character after C1
    };
    for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.in, c.keepLayout), c.want) << c.in;
}

TEST(TerminalSafe, HumanOutputShowsEscapesAndJSONStaysExact) {
    const Json v = json(R"({"items":[{"id":"cli_1","name":"\u001b[31mred\u001b]0;title\u0007","note":"a\u009bb"}],
                           "\u001b[2Jkey":1})");
    {
        CapturedOutput o;
        ASSERT_TRUE(writeHumanItemsWithColumns(o.ctx, v["items"], {}).ok());
        EXPECT_EQ(o.out.str().find('\x1b'), std::string::npos) << o.out.str();
        EXPECT_NE(o.out.str().find("\\x1b[31mred\\x1b]0;title\\x07"), std::string::npos) << o.out.str();
        EXPECT_NE(o.out.str().find("a\\u009bb"), std::string::npos) << o.out.str();
    }
    {
        CapturedOutput o;
        ASSERT_TRUE(writeHumanMap(o.ctx, json(R"({"id":"cli_1","name":"\u001b[2Jx","\u001b]0;k":"v\u0007",
                                                  "nested":{"deep\u001b":"\u001b[1m"}})"))
                        .ok());
        EXPECT_EQ(o.out.str().find('\x1b'), std::string::npos) << o.out.str();
        EXPECT_EQ(o.out.str().find('\x07'), std::string::npos) << o.out.str();
        // Titles are escaped as well, and the two checks above cover keys and nested members,
        // since a response can carry control characters in those too.
        EXPECT_NE(o.out.str().find("\\x1b[2Jx (cli_1)"), std::string::npos) << o.out.str();
    }
    {
        CapturedOutput o;
        ASSERT_TRUE(writeNextCommands(o.ctx, {"zelk client show \x1b[2J"}).ok());
        EXPECT_EQ(o.err.str(), "Next:\n  zelk client show \\x1b[2J\n");
    }
    {
        CapturedOutput o("json");
        ASSERT_TRUE(writeJSON(o.ctx, v).ok());
        EXPECT_EQ(o.out.str(), encodeJSON(v, true) + "\n");  // escaped by JSON itself, byte for byte
    }
}

}  // namespace
}  // namespace zelk::output
