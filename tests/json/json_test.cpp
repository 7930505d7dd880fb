/*
 * Pins the JSON layer from text to value and back: the encoder's exact bytes, the parser's values
 * and error messages, the conversions to int64_t, and the insertion-ordered object. Parsing turns
 * each number into a double, while values built in code keep their integer type, so the same
 * digits can print differently depending on their origin. Expected strings are compared byte for
 * byte, because key order, escapes and number format are all part of the contract. The large cases
 * guard against recursion and against lookups that slow down with object size.
 */
#include "json/json.h"
#include "json/exact_int.h"
#include "json/ordered.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

namespace zelk {
namespace {

// For inputs that must parse. A failure is recorded without stopping the test, and the caller goes
// on with a null value.
Json parsed(std::string_view text) {
    auto r = parseJSON(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : Json();
}

TEST(EncodeJSON, StringEscapes) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"quote\" back\\ slash/", R"("quote\" back\\ slash/")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\b\f\x01\x1f\x7f", 5), "\"\\u0008\\u000c\\u0001\\u001f\x7f\""},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
        {"héllo ✓ 😀", "\"héllo ✓ 😀\""},
        {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
        {"cut\xe2\x9c", R"("cut\ufffd\ufffd")"},      // truncated sequence
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
    };
    for (const auto& c : cases) {
        // A string inside a value and a bare string must come out the same.
        EXPECT_EQ(encodeJSON(Json(c.in), false), c.want) << c.in;
        EXPECT_EQ(encodeJSONString(c.in), c.want);
    }
}

TEST(EncodeJSON, Numbers) {
    struct Case {
        double in;
        std::string want;
    };
    // Plain digits are used from 1e-6 up to, but not including, 1e21; outside that range the
    // exponent form appears. The digits are the shortest that read back to the same double, padded
    // with zeros: 2^64 prints as 18446744073709552000. 9007199254740993.0 is 2^53 + 1, which no
    // double holds, so the literal is already 2^53. NaN and infinity have no JSON form and become
    // null.
    const Case cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-12, "-12"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {123456789, "123456789"},
        {1e6, "1000000"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {-2.5e-7, "-2.5e-7"},
        {1e20, "100000000000000000000"},
        {123.456, "123.456"},
        {-0.00123, "-0.00123"},
        {1.8446744073709552e19, "18446744073709552000"},
        {1e21, "1e+21"},
        {1.2345e100, "1.2345e+100"},
        {9007199254740993.0, "9007199254740992"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(encodeJSON(Json(c.in), false), c.want) << c.in;
    // Integer-typed values keep their integer form.
    EXPECT_EQ(encodeJSON(Json(int64_t{-9007199254740993}), false), "-9007199254740993");
    EXPECT_EQ(encodeJSON(Json(std::numeric_limits<int64_t>::max()), false), "9223372036854775807");
    EXPECT_EQ(encodeJSON(Json(std::numeric_limits<int64_t>::min()), false), "-9223372036854775808");
    // As a double the same number would print as 18446744073709552000.
    EXPECT_EQ(encodeJSON(Json(uint64_t{18446744073709551615u}), false), "18446744073709551615");
}

TEST(EncodeJSON, IndentedLayoutSortsKeysAndKeepsEmptyContainers) {
    // Keys sort by their bytes, not by alphabet: B is 0x42, _ is 0x5f, a is 0x61 and é starts with
    // 0xc3.
    Json v = parsed(R"({"b":[1,{"z":null,"a":true}],"a":{},"c":[],"B":"x","é":1,"_":2})");
    EXPECT_EQ(encodeJSON(v, true),
              "{\n"
              "  \"B\": \"x\",\n"
              "  \"_\": 2,\n"
              "  \"a\": {},\n"
              "  \"b\": [\n"
              "    1,\n"
              "    {\n"
              "      \"a\": true,\n"
              "      \"z\": null\n"
              "    }\n"
              "  ],\n"
              "  \"c\": [],\n"
              "  \"é\": 1\n"
              "}");
    EXPECT_EQ(encodeJSON(v, false), R"({"B":"x","_":2,"a":{},"b":[1,{"a":true,"z":null}],"c":[],"é":1})");
    EXPECT_EQ(encodeJSON(Json::object(), true), "{}");
    EXPECT_EQ(encodeJSON(Json::array(), true), "[]");
    EXPECT_EQ(encodeJSON(Json("x<"), true), R"("x\u003c")");
}

TEST(EncodeJSON, OrderedObjectsKeepInsertionOrderAndEscapeKeys) {
    OrderedJson v;
    v["zeta"] = 1;
    v["alpha"] = OrderedJson::array();
    v["<key>"] = "v";
    // Keys go through the same escaping as string values.
    EXPECT_EQ(encodeJSON(v, true), "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"\\u003ckey\\u003e\": \"v\"\n}");
    auto reparsed = parseOrderedJSON(R"({"z":1,"a":2})");
    ASSERT_TRUE(reparsed.ok());
    EXPECT_EQ(encodeJSON(*reparsed, false), R"({"z":1,"a":2})");
}

TEST(EncodeJSON, DeepNestingDoesNotRecurse) {
    // Built by hand, far beyond what the parser accepts.
    constexpr int depth = 100000;
    // cur always points at the innermost array. Each pass puts an object in it and a new array
    // under "k", then moves down to that array.
    Json root = Json::array();
    Json* cur = &root;
    for (int i = 0; i < depth; ++i) {
        cur->push_back(Json::object());
        cur = &(*cur)[0];
        (*cur)["k"] = Json::array();
        cur = &(*cur)["k"];
    }
    const std::string compact = encodeJSON(root, false);
    EXPECT_EQ(compact.substr(0, 12), R"([{"k":[{"k":)");
    // Each level adds six bytes going in, {"k":[, and two coming out, ]}. With the outer brackets
    // that makes 800,002 bytes.
    EXPECT_EQ(compact.size(), 2 + static_cast<size_t>(depth) * 8);
    // Indented output grows with the square of the depth; a few thousand levels show the layout.
    Json deep = Json::array();
    // For n levels the indentation alone takes 2n² spaces: 18 million at 3,000 levels, but 20
    // billion at the depth used above.
    Json* inner = &deep;
    for (int i = 0; i < 3000; ++i) {
        inner->push_back(Json::array());
        inner = &(*inner)[0];
    }
    const std::string indented = encodeJSON(deep, true);
    EXPECT_EQ(indented.substr(0, 8), "[\n  [\n  ");
    EXPECT_EQ(indented.substr(indented.size() - 5), "  ]\n]");
}

TEST(ParseJSON, NumbersAreDoubles) {
    Json v = parsed(R"({"i":42,"n":-7,"big":18446744073709551615,"f":1.5,"e":1e2})");
    for (const auto& [key, value] : v.items()) EXPECT_TRUE(value.is_number_float()) << key;
    // 18446744073709551615 is 2^64 - 1; the nearest double is 2^64, hence the different digits.
    EXPECT_EQ(encodeJSON(v, false), R"({"big":18446744073709552000,"e":100,"f":1.5,"i":42,"n":-7})");
    EXPECT_DOUBLE_EQ(numberValue(v["i"]), 42);
}

TEST(ParseJSON, NegativeZeroKeepsItsSign) {
    // An integer type has no negative zero, so "-0" must be kept as a double for its sign to last.
    EXPECT_EQ(encodeJSON(parsed(R"({"a":-0,"b":0,"c":-0.0,"d":[-0,-1]})"), false),
              R"({"a":-0,"b":0,"c":-0,"d":[-0,-1]})");
    EXPECT_EQ(encodeJSON(parsed("-0"), false), "-0");
    // The insertion-ordered form too, so that "-0" survives an encode and parse round trip.
    auto ordered = parseOrderedJSON(R"({"d":[-0,-1],"a":-0,"b":0})");
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(encodeJSON(*ordered, false), R"({"d":[-0,-1],"a":-0,"b":0})");
}

TEST(ExactInt64, WholeNumbersInRangeOnly) {
    struct Case {
        Json value;
        std::optional<int64_t> want;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    // The upper bound has to be tested as "below 2^63": the highest int64_t is not a double and
    // would round up to 2^63 in a comparison. Integer-typed values skip that rounding, so kMax
    // itself passes. Strings, booleans and null are not converted.
    const Case cases[] = {
        {Json(3.0), 3},
        {Json(-0.0), 0},
        {Json(-42.0), -42},
        {Json(3.5), std::nullopt},
        {Json(-0.5), std::nullopt},
        {Json(kMax), kMax},
        {Json(kMin), kMin},
        {Json(uint64_t{9223372036854775807u}), kMax},
        {Json(uint64_t{9223372036854775808u}), std::nullopt},
        {Json(-9223372036854775808.0), kMin},                // -2^63: the lowest int64_t, exactly
        {Json(9223372036854775808.0), std::nullopt},         // 2^63: one above the highest
        {Json(9223372036854774784.0), 9223372036854774784},  // the highest whole double below 2^63
        {Json(1e300), std::nullopt},
        {Json(-1e19), std::nullopt},
        {Json(std::numeric_limits<double>::infinity()), std::nullopt},
        {Json(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
        {Json("3"), std::nullopt},
        {Json(true), std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(exactInt64(c.value), c.want) << c.value.dump();

    // Parsed numbers are doubles: exact up to 2^53, the nearest double beyond.
    EXPECT_EQ(exactInt64(parsed("9007199254740992")), 9007199254740992);
    EXPECT_EQ(exactInt64(parsed("9007199254740993")), 9007199254740992);
    EXPECT_EQ(exactInt64(parsed("7e2")), 700);
    EXPECT_EQ(exactInt64(parsed("9223372036854775807")), std::nullopt);  // reads as 2^63
    // Unlike the upper limit, -2^63 is a power of two and survives the trip through a double.
    EXPECT_EQ(exactInt64(parsed("-9223372036854775808")), kMin);
}

TEST(PositiveTruncatedInt64, PositiveNumbersTruncatedElseZero) {
    struct Case {
        Json value;
        int64_t want;
    };
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Here 0 stands for everything unusable: negative, too large, NaN or not a number. A fraction
    // below one also gives 0, so the result can't tell these apart. The unsigned 2^63 must give 0
    // and not wrap to a negative value.
    const Case cases[] = {
        {Json(502.0), 502},
        {Json(41.7), 41},
        {Json(0.5), 0},
        {Json(-3.0), 0},
        {Json(int64_t{-3}), 0},
        {Json(kMax), kMax},
        {Json(uint64_t{9223372036854775808u}), 0},
        {Json(9223372036854775808.0), 0},  // 2^63
        {Json(std::numeric_limits<double>::quiet_NaN()), 0},
        {Json("502"), 0},
        {Json(nullptr), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(positiveTruncatedInt64(c.value), c.want) << c.value.dump();
}

TEST(ParseJSON, SyntaxErrorMessages) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Input that merely stops too early has one message, wherever it stops; otherwise the first
    // offending character is named with what was expected there. "01" is read as a complete 0
    // followed by a stray 1. 1e400 is well-formed but beyond the range of a double.
    const Case cases[] = {
        {"", "unexpected end of JSON input"},
        {"   ", "unexpected end of JSON input"},
        {"x", "invalid character 'x' looking for beginning of value"},
        {"{\"a\":1", "unexpected end of JSON input"},
        {"[1,2", "unexpected end of JSON input"},
        {"\"abc", "unexpected end of JSON input"},
        {"tru", "unexpected end of JSON input"},
        {"{} x", "invalid character 'x' after top-level value"},
        {"{\"a\" 1}", "invalid character '1' after object key"},
        {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
        {"[1 2]", "invalid character '2' after array element"},
        {"[1,]", "invalid character ']' looking for beginning of value"},
        {"{1:2}", "invalid character '1' looking for beginning of object key string"},
        {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
        {"\"a\nb\"", "invalid character '\\n' in string literal"},
        {"\"\\q\"", "invalid character 'q' in string escape code"},
        {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
        {"-x", "invalid character 'x' in numeric literal"},
        {"1.x", "invalid character 'x' after decimal point in numeric literal"},
        {"1ex", "invalid character 'x' in exponent of numeric literal"},
        {"01", "invalid character '1' after top-level value"},
        {"nul!", "invalid character '!' in literal null (expecting 'l')"},
        {"'a'", "invalid character '\\'' looking for beginning of value"},
        {"1e400", "number 1e400 is out of range"},
    };
    for (const auto& c : cases) {
        auto r = parseJSON(c.in);
        ASSERT_FALSE(r.ok()) << c.in;
        EXPECT_EQ(r.error().message(), c.want) << c.in;
    }
}

TEST(ParseJSON, InvalidUTF8InStringsReadsAsReplacementCharacter) {
    // 0xc3 announces a two-byte character, but the closing quote follows. The quote must still end
    // the string and not be swallowed as the second byte.
    Json v = parsed("{\"k\":\"a\xff\xc3\"}");
    EXPECT_EQ(v["k"].get<std::string>(), "a\uFFFD\uFFFD");
    // Outside a string the byte is still a syntax error, never a crash.
    EXPECT_FALSE(parseJSON("\xff").ok());
}

TEST(ParseJSON, LoneSurrogateEscapesReadAsReplacementCharacter) {
    EXPECT_EQ(parsed(R"(["\ud800x","\udc00","\ud83d\ude00","\ud800\u0041","\\ud800"])"),
              Json::array({"\uFFFDx", "\uFFFD", "😀", "\uFFFDA", "\\ud800"}));
}

TEST(ParseJSON, NestingLimit) {
    // nested(3) is "[[[]]]", so the argument is exactly the deepest level reached.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parseJSON(nested(kMaxJSONDepth)).ok());
    auto tooDeep = parseJSON(nested(kMaxJSONDepth + 1));
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_EQ(tooDeep.error().message(), "exceeded max depth of 1000 nested levels");
    // Thousands of unclosed levels: an error, not a crash.
    EXPECT_FALSE(parseJSON(std::string(100000, '{')).ok());
    EXPECT_FALSE(parseJSON(std::string(100000, '[')).ok());
}

TEST(ParseJSON, RoundTripsBinaryBytesThroughEscapes) {
    std::string raw;
    // Covers all 32 control characters, including NUL, which the string must carry as an ordinary
    // byte.
    for (int c = 0; c < 0x20; ++c) raw.push_back(static_cast<char>(c));
    raw += "<>&\u2028";
    const std::string encoded = encodeJSON(Json(raw), false);
    EXPECT_EQ(parsed(encoded).get<std::string>(), raw);
}

// Sized so that an object with quadratic-time member lookup takes minutes, while a linear one
// takes well under a second (smaller under the sanitizers, where everything is slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLargeObjectMembers = 30'000;
#else
constexpr int kLargeObjectMembers = 100'000;
#endif

TEST(OrderedJSON, LargeObjectsParseInLinearTimeAndKeepOrder) {
    std::string text = "{";
    for (int i = 0; i < kLargeObjectMembers; ++i) {
        // Descending keys: insertion order differs from byte order.
        text += (i ? ",\"k" : "\"k") + std::to_string(kLargeObjectMembers - i) + "\":" + std::to_string(i);
    }
    // Repeats the last key of the loop. The member count must therefore stay the same, and k1 must
    // keep its place at the end.
    text += ",\"k1\":\"last wins\"}";
    auto parsedObject = parseOrderedJSON(text);
    ASSERT_TRUE(parsedObject.ok());
    const OrderedJson& v = *parsedObject;
    ASSERT_EQ(v.size(), static_cast<size_t>(kLargeObjectMembers));
    EXPECT_EQ(v.begin().key(), "k" + std::to_string(kLargeObjectMembers));
    // Member i has the key k(N - i), so k2 holds N - 2, as a double like every parsed number.
    EXPECT_EQ(v.at("k2"), kLargeObjectMembers - 2.0);
    EXPECT_EQ(v.at("k1"), "last wins");  // a repeated key replaces the value in place
    EXPECT_EQ(std::prev(v.end()).key(), "k1");
    EXPECT_FALSE(v.contains("k0"));

    // Encoding keeps the order, and the encoding parses back to the same object.
    const std::string encoded = encodeJSON(v, false);
    EXPECT_TRUE(encoded.starts_with("{\"k" + std::to_string(kLargeObjectMembers) + "\":0,"));
    auto again = parseOrderedJSON(encoded);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(encodeJSON(*again, false), encoded);
}

// The caller's side of a large object: every operator[], find, contains and erase goes through
// the index, members appended without a lookup are indexed on the next lookup, and copies and
// erasures never leave the index pointing at the wrong member.
TEST(OrderedJSON, LargeObjectsBuiltMemberByMemberStayLinear) {
    const auto start = std::chrono::steady_clock::now();
    // Builds the member names for this test; the number in a key tells which value belongs to it.
    const auto key = [](int i) { return "k" + std::to_string(i); };
    OrderedJson built = OrderedJson::object();
    std::string expected = "{";
    for (int i = kLargeObjectMembers; i > 0; --i) {
        // Each new key is looked up before it is inserted, so a linear search here would make the
        // whole loop quadratic.
        built[key(i)] = i;
        expected += (i == kLargeObjectMembers ? "\"" : ",\"") + key(i) + "\":" + std::to_string(i);
    }
    expected += "}";
    // Two lookups and one write per member. Adding 0 leaves the values alone, so the text
    // collected above still has to match.
    for (int i = 1; i <= kLargeObjectMembers; ++i) built[key(i)] = built[key(i)].get<int>() + 0;
    ASSERT_EQ(built.size(), static_cast<size_t>(kLargeObjectMembers));
    EXPECT_EQ(encodeJSON(built, false), expected);  // insertion order, as before

    OrderedJson appended = OrderedJson::object();
    for (int i = 0; i < kLargeObjectMembers; ++i) {
        // Appends without checking for a duplicate; the rising i keeps the keys distinct. The find
        // on each seventh pass makes the index catch up with a few unindexed members again and
        // again, instead of once at the end.
        appendNewMember(appended, key(i), OrderedJson(i));
        if (i % 7 == 0) {
            ASSERT_EQ(appended.find(key(i / 2)).value(), i / 2) << i;
        }
    }
    EXPECT_FALSE(appended.contains(key(kLargeObjectMembers)));

    OrderedJson copy = built;
    // Removing a middle member shifts all later ones by one place, so positions remembered from
    // before the erase would be off by one for them.
    copy.erase(key(kLargeObjectMembers / 2));
    EXPECT_FALSE(copy.contains(key(kLargeObjectMembers / 2)));
    for (int i = 1; i <= kLargeObjectMembers; i += 97) {
        if (i != kLargeObjectMembers / 2) {
            ASSERT_EQ(copy.at(key(i)), i) << i;
        }
    }
    // The copy must not share its index or members with the source.
    EXPECT_EQ(built.at(key(kLargeObjectMembers / 2)), kLargeObjectMembers / 2);
    // After clear, a leftover index entry would still claim that k1 exists, and the insertion
    // below would go astray.
    copy.clear();
    EXPECT_FALSE(copy.contains(key(1)));
    copy[key(1)] = 1;
    EXPECT_EQ(encodeJSON(copy, false), "{\"k1\":1}");

    // Quadratic lookup takes minutes here even optimised; linear takes a fraction of a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Small objects are searched without the index, large ones with it; both keep the same order
// and the same answers, also around the size where the index starts.
TEST(OrderedJSON, LookupsAgreeBelowAndAboveTheIndexedSize) {
    OrderedJson object = OrderedJson::object();
    for (int i = 0; i < 40; ++i) {
        object["m" + std::to_string(39 - i)] = i;
        // After each insertion all members so far are looked up again, so the switch to the index
        // is crossed with every earlier key checked. Key m(39 - j) holds j: the first one, m39,
        // holds 0.
        for (int j = 0; j <= i; ++j) ASSERT_EQ(object.at("m" + std::to_string(39 - j)), j) << i << " " << j;
        ASSERT_FALSE(object.contains("m40"));
    }
    // Takes away the first and the last member. Losing the first moves all the others forward, and
    // m1 to m38 must still be found with their old values.
    object.erase("m39");
    object.erase("m0");
    EXPECT_EQ(object.size(), 38u);
    EXPECT_EQ(object.begin().key(), "m38");
    EXPECT_EQ(std::prev(object.end()).key(), "m1");
    for (int j = 1; j < 39; ++j) ASSERT_EQ(object.at("m" + std::to_string(j)), 39 - j);
}

}  // namespace
}  // namespace zelk
