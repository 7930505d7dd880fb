/*
 * Checks tolerant lookups in a JSON value and the words used to describe JSON types. One sample
 * document feeds the whole first test, which covers absent keys, values of the wrong type and
 * paths that run into a list or a string. The second test walks a table of values, one row at a
 * time.
 */
#include "json/members.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(Members, LookupsToleratePartsThatAreMissingOrNotObjects) {
    const Json doc = {
        {"name", "  Ops  "}, {"active", true}, {"count", 3}, {"selection", {{"shape_id", "s1"}, {"list", {1, 2}}}}};

    ASSERT_NE(findMember(doc, "count"), nullptr);
    EXPECT_EQ(*findMember(doc, "count"), 3);
    EXPECT_EQ(findMember(doc, "absent"), nullptr);
    EXPECT_EQ(findMember(Json::array({1}), "count"), nullptr);
    EXPECT_TRUE(memberOrNull(doc, "absent").is_null());
    EXPECT_TRUE(memberOrNull(Json("text"), "name").is_null());

    EXPECT_EQ(memberAt(doc, {"selection", "shape_id"}), "s1");
    EXPECT_EQ(&memberAt(doc, {"selection"}), findMember(doc, "selection"));  // no copy
    // The step into list succeeds, but a list has no named members, so the path ends in null
    // instead of an exception.
    EXPECT_TRUE(memberAt(doc, {"selection", "list", "x"}).is_null());
    EXPECT_TRUE(memberAt(doc, {"name", "x"}).is_null());

    EXPECT_EQ(stringMember(doc, "name"), "  Ops  ");
    EXPECT_EQ(trimmedStringMember(doc, "name"), "Ops");
    // A number is not converted to text: count holds 3, yet the result is empty, and the
    // comparison with "3" below fails too.
    EXPECT_EQ(stringMember(doc, "count"), "");
    EXPECT_TRUE(stringMemberIs(doc, "name", "  Ops  "));
    EXPECT_FALSE(stringMemberIs(doc, "count", "3"));
    EXPECT_TRUE(boolMemberIs(doc, "active", true));
    EXPECT_FALSE(boolMemberIs(doc, "active", false));
    // An absent flag does not count as false.
    EXPECT_FALSE(boolMemberIs(doc, "absent", false));
}

TEST(Members, TypeWordsOfEveryKind) {
    struct Case {
        Json value;
        const char* name;
        const char* word;
        const char* phrase;
    };
    // 1.5 and the unsigned 7 are stored as different kinds of number but share one word.
    const Case cases[] = {
        {Json(nullptr), "null", "null", "null"},           {Json(true), "bool", "boolean", "a boolean"},
        {Json(1.5), "number", "number", "a number"},       {Json(uint64_t{7}), "number", "number", "a number"},
        {Json("x"), "string", "string", "a string"},       {Json::array(), "array", "array", "an array"},
        {Json::object(), "object", "object", "an object"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(jsonTypeName(c.value), c.name) << c.value.dump();
        EXPECT_STREQ(jsonTypeWord(c.value), c.word) << c.value.dump();
        EXPECT_STREQ(jsonTypePhrase(c.value), c.phrase) << c.value.dump();
        // The plain word is the library's own name for the type.
        EXPECT_STREQ(jsonTypeWord(c.value), c.value.type_name());
    }
}

}  // namespace
}  // namespace zelk
