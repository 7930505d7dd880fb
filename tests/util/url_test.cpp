#include "util/url.h"

#include <gtest/gtest.h>

namespace zelk::url {
namespace {

TEST(URLParse, ComponentsAndRoundTrip) {
    auto u = parse("HTTPS://user:p%40ss@api.example.com:8443/base/a%2Fb/c?x=1&y=2#frag ment");
    ASSERT_TRUE(u.ok()) << u.error().message();
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "user");
    EXPECT_EQ(u->password, "p@ss");
    EXPECT_EQ(u->host, "api.example.com:8443");
    EXPECT_EQ(u->hostname(), "api.example.com");
    EXPECT_EQ(u->port(), "8443");
    EXPECT_EQ(u->path, "/base/a/b/c");
    EXPECT_EQ(u->escapedPath(), "/base/a%2Fb/c");
    EXPECT_EQ(u->rawQuery, "x=1&y=2");
    EXPECT_EQ(u->fragment, "frag ment");
    EXPECT_EQ(u->toString(), "https://user:p%40ss@api.example.com:8443/base/a%2Fb/c?x=1&y=2#frag%20ment");

    for (const char* same : {"http://localhost:8080", "http://[::1]:8080/api", "/api/clients?limit=5",
                             "mailto:someone@example.com", "http://h/?", "relative/path", "http://h/a%20b"}) {
        auto p = parse(same);
        ASSERT_TRUE(p.ok()) << same;
        EXPECT_EQ(p->toString(), same);
    }
    auto v6 = parse("http://[fe80::1]:9000/");
    ASSERT_TRUE(v6.ok());
    EXPECT_EQ(v6->hostname(), "fe80::1");
    EXPECT_EQ(v6->port(), "9000");
}

TEST(URLParse, Errors) {
    struct Case {
        std::string raw, message;
    };
    const std::vector<Case> cases = {
        {"://x", R"(parse "://x": missing protocol scheme)"},
        {"http://h:port/", R"(parse "http://h:port/": invalid port ":port" after host)"},
        {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
        {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
        {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
        {"a:b/c", ""},  // a scheme "a" with an opaque part: not an error
        {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
        {"http://h/\n", R"(parse "http://h/\n": net/url: invalid control character in URL)"},
    };
    for (const auto& c : cases) {
        auto u = parse(c.raw);
        if (c.message.empty()) {
            EXPECT_TRUE(u.ok()) << c.raw;
            continue;
        }
        ASSERT_FALSE(u.ok()) << c.raw;
        EXPECT_EQ(u.error().message(), c.message);
    }
}

TEST(URLParse, RequestURIIsAbsoluteURLOrPath) {
    EXPECT_TRUE(parseRequestURI("https://cp.example.com").ok());
    EXPECT_TRUE(parseRequestURI("/api/x").ok());
    auto rel = parseRequestURI("cp.example.com");
    ASSERT_FALSE(rel.ok());
    EXPECT_EQ(rel.error().message(), R"(parse "cp.example.com": invalid URI for request)");
    EXPECT_EQ(parseRequestURI("").error().message(), R"(parse "": empty url)");
}

TEST(URLEscape, SegmentsQueriesAndForms) {
    EXPECT_EQ(pathEscape("a b/c;d,e?f@g"), "a%20b%2Fc%3Bd%2Ce%3Ff@g");
    EXPECT_EQ(pathEscape("cli_0123-ABC_~."), "cli_0123-ABC_~.");
    EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
    EXPECT_EQ(*queryUnescape("a+b%26c"), "a b&c");
    EXPECT_EQ(*pathUnescape("a+b%2F"), "a+b/");
    EXPECT_FALSE(queryUnescape("%4").ok());

    Values v{{"limit", {"10"}}, {"decision", {"deny"}}, {"q", {"a b", "c&d"}}, {"", {"x"}}};
    EXPECT_EQ(encodeValues(v), "=x&decision=deny&limit=10&q=a+b&q=c%26d");
    auto back = parseQuery("decision=deny&limit=10&q=a+b&q=c%26d&flag");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->at("q"), (std::vector<std::string>{"a b", "c&d"}));
    EXPECT_EQ(back->at("flag"), (std::vector<std::string>{""}));
    EXPECT_FALSE(parseQuery("a=%zz").ok());
    EXPECT_EQ(parse("/p?a=%zz&b=1")->query().at("b").front(), "1");
}

}  // namespace
}  // namespace zelk::url
