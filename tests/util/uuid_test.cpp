/*
 * Checks UUID generation and parsing together: new strings go back through the parser, and
 * accepted spellings are compared by their canonical text.
 */
#include "util/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace zelk::uuid {
namespace {

TEST(UUID, NewIsRandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string s = newV4String();
        auto u = parse(s);
        // A failed parse ends the test here, before u is dereferenced below.
        ASSERT_TRUE(u.ok()) << s;
        EXPECT_EQ(u->version(), 4);
        EXPECT_TRUE(u->isRFC4122Variant());
        EXPECT_EQ(u->toString(), s);
        seen.insert(s);
    }
    // The set drops duplicates, so 50 entries mean no string repeated.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(UUID, ParsesUsualFormsToOneValue) {
    const std::string canonical = "3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6b";
    for (const std::string& text :
         {canonical, std::string("3F2A6C1E-8B4D-4E2F-9A7B-1C2D3E4F5A6B"), "{" + canonical + "}",
          "urn:uuid:" + canonical, std::string("3f2a6c1e8b4d4e2f9a7b1c2d3e4f5a6b")}) {
        auto u = parse(text);
        ASSERT_TRUE(u.ok()) << text;
        EXPECT_EQ(u->toString(), canonical);
    }
    // In order: empty, one digit short, underscore for a hyphen, non-hex g, parentheses instead of
    // braces.
    for (const char* bad : {"", "3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6", "3f2a6c1e_8b4d-4e2f-9a7b-1c2d3e4f5a6b",
                            "3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6g", "(3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6b)"})
        EXPECT_FALSE(parse(bad).ok()) << bad;
}

}  // namespace
}  // namespace zelk::uuid
