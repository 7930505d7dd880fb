/*
 * Checks the helpers that turn JSON given as flag text, a file or standard input into request
 * data. Each table row pairs an input with either the expected value or the exact message, since
 * users see these texts. The rows mark the line between blank input, which may be allowed or
 * replaced by a default, and input that is present but malformed. Files come from a temporary
 * directory that is set as the context's working directory.
 */
#include "commands/shared/input.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "output/output_fixture.h"
#include "support/command_test.h"

namespace zelk::commands {
namespace {

using output::testing::CapturedOutput;

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/zelk-input-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }
    void write(const std::string& name, const std::string& data) const { testing::writeFile(path_ / name, data); }

private:
    std::filesystem::path path_;
};

// Gives an empty string for success, so one comparison with the expected error covers both
// outcomes.
std::string messageOf(const Status& st) { return st.ok() ? "" : st.error().message(); }
template <class T>
std::string messageOf(const Result<T>& r) {
    return r.ok() ? "" : r.error().message();
}

TEST(ParseJSONObject, Cases) {
    struct Case {
        std::string in;
        bool allowEmpty;
        std::string want;   // result when ok
        std::string error;  // message when not
    };
    // Outer whitespace is cut but the text inside stays as typed, as the space in the first row
    // shows. Blank input becomes {} when empty is allowed and stays an empty string otherwise;
    // neither is an error. The flag excuses nothing else: {x} fails with it set.
    const Case cases[] = {
        {R"(  {"a": 1}  )", false, R"({"a": 1})", ""},
        {" null ", false, "null", ""},
        {" \t\n", true, "{}", ""},
        {"   ", false, "", ""},
        {"[1]", false, "", "--metadata must be a valid JSON object: cannot decode array into a JSON object"},
        {"\"s\"", false, "", "--metadata must be a valid JSON object: cannot decode string into a JSON object"},
        {"{\"a\":", false, "", "--metadata must be a valid JSON object: unexpected end of JSON input"},
        {"{x}", true, "",
         "--metadata must be a valid JSON object: invalid character 'x' looking for beginning of "
         "object key string"},
    };
    for (const auto& c : cases) {
        auto r = parseJSONObject(c.in, "--metadata", c.allowEmpty);
        EXPECT_EQ(messageOf(r), c.error) << c.in;
        if (r.ok()) {
            EXPECT_EQ(*r, c.want) << c.in;
        }
    }
}

TEST(ParseJSONObject, MapAndSet) {
    auto map = parseJSONObjectMap(R"({"b":2})", "body", false);
    ASSERT_TRUE(map.ok());
    ASSERT_TRUE(map->has_value());
    // The first star takes the optional out of the result, the second takes the map out of the
    // optional.
    EXPECT_EQ((**map)["b"], 2.0);
    // Blank text and null both succeed without a map, so callers must test for a value before
    // using it.
    for (const char* none : {"", "null"}) {
        auto empty = parseJSONObjectMap(none, "body", false);
        ASSERT_TRUE(empty.ok());
        EXPECT_FALSE(empty->has_value()) << none;
    }
    EXPECT_EQ(messageOf(parseJSONObjectMap("[]", "body", false)),
              "body must be a valid JSON object: cannot decode array into a JSON object");

    Json body = Json::object();
    // Blank text leaves the body untouched, without even an empty key.
    ASSERT_TRUE(setJSONObject(body, "config", "  ", "--config-json").ok());
    EXPECT_EQ(body, Json::object());
    ASSERT_TRUE(setJSONObject(body, "config", R"( { "z" : 1, "a" : [ ] } )", "--config-json").ok());
    // Unlike blank text, an explicit null is stored and sent as null.
    ASSERT_TRUE(setJSONObject(body, "extra", "null", "--extra").ok());
    // The value was parsed and encoded again, which is why the spaces are gone and a now comes
    // before z.
    EXPECT_EQ(encodeJSON(body, false), R"({"config":{"a":[],"z":1},"extra":null})");
    EXPECT_EQ(messageOf(setJSONObject(body, "config", "1", "--config-json")),
              "--config-json must be a valid JSON object: cannot decode number into a JSON object");
}

TEST(ParseJSONObject, NullBodyIsNeverTurnedIntoAnObject) {
    Json body;  // null
    EXPECT_EQ(messageOf(setJSONObject(body, "config", R"({"a":1})", "--config-json")),
              "cannot set config: the request body is not a JSON object");
    // A refused call must leave the body as it was: still null here, and still an empty array
    // below.
    EXPECT_TRUE(body.is_null());
    Json list = Json::array();
    EXPECT_FALSE(setJSONObject(list, "config", "{}", "--config-json").ok());
    EXPECT_EQ(list, Json::array());
}

TEST(ReadJSONArgOrFile, Cases) {
    TempDir dir;
    dir.write("rules.json", "  [1, 2]\n");
    // A file really named "-": the helper opens it like any other path and does not take the dash
    // for standard input.
    dir.write("-", "{}");
    dir.write("bad.json", "{");
    CapturedOutput o;
    // Relative paths in the table resolve against this directory, not against the one the test
    // process runs in.
    o.ctx.workingDir = dir.path();
    struct Case {
        std::string inlineText, path, want, error;
    };
    // Giving both sources is refused even though each would be valid alone. Three spaces count as
    // given but invalid, while an empty string counts as absent. The directory row fails with
    // "read" and the missing file with "open", as opening a directory succeeds and only reading it
    // fails.
    const Case cases[] = {
        {"{}", "rules.json", "", "use only one of --rules-json or --rules"},
        {" {\"a\":1} ", "", R"({"a":1})", ""},
        {"   ", "", "", "rules input must be valid JSON"},
        {"", "", "", "rules input is required"},
        {"", "rules.json", "[1, 2]", ""},
        {"", (dir.path() / "rules.json").string(), "[1, 2]", ""},
        {"", "-", "{}", ""},
        {"", "bad.json", "", "rules input must be valid JSON"},
        {"", "missing.json", "", "open missing.json: no such file or directory"},
        {"", ".", "", "read .: is a directory"},
    };
    for (const auto& c : cases) {
        // The last argument is the stem of the messages and flag names: rules gives --rules and
        // --rules-json.
        auto r = readJSONArgOrFile(o.ctx, c.inlineText, c.path, "rules");
        EXPECT_EQ(messageOf(r), c.error) << c.inlineText << "|" << c.path;
        if (r.ok()) {
            EXPECT_EQ(*r, c.want);
        }
    }
}

TEST(ReadCredentialInput, Cases) {
    TempDir dir;
    dir.write("cred.json", "\n{\"token\":\"t\"}\n");
    dir.write("bad.json", "token=t");
    struct Case {
        std::string path;
        bool fromStdin, allowDefault;
        std::string stdinText, want, error;
    };
    // The default {} applies only when neither a file nor standard input was asked for. Empty
    // standard input, a malformed file and a missing file all stay errors with the default
    // allowed. Text waiting on standard input is not used unless the flag asks for it.
    const Case cases[] = {
        {"cred.json", true, false, "", "", "use only one of --credential-file or --credential-stdin"},
        {"cred.json", false, false, "", R"({"token":"t"})", ""},
        {"", true, false, " [\"x\"] \n", R"(["x"])", ""},
        {"", true, true, "", "", "credential input must be valid JSON"},
        {"", false, true, "ignored", "{}", ""},
        {"", false, false, "", "", "credential input is required: use --credential-file or --credential-stdin"},
        {"bad.json", false, true, "", "", "credential input must be valid JSON"},
        {"none.json", false, true, "", "", "open none.json: no such file or directory"},
    };
    for (const auto& c : cases) {
        // Built anew for each row because the third argument is that row's standard input.
        CapturedOutput o("human", false, c.stdinText);
        o.ctx.workingDir = dir.path();
        auto r = readCredentialInputWithDefault(o.ctx, c.path, c.fromStdin, c.allowDefault);
        EXPECT_EQ(messageOf(r), c.error) << c.path << "|" << c.stdinText;
        if (r.ok()) {
            EXPECT_EQ(*r, c.want);
        }
    }
}

}  // namespace
}  // namespace zelk::commands
