/*
 * Feeds YAML text to yamlToJSON and checks the JSON it yields, or the kind of failure it reports.
 * The result has two parts: `value` holds the JSON or an error, and the tests read `failure` only
 * once `value` is known to hold an error. No state is shared; each test builds its own text.
 */
#include "policyproject/yaml_value.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::policyproject {
namespace {

TEST(YamlToJSON, ResolvesScalarsByTheCoreSchema) {
    struct Case {
        std::string yaml;
        OrderedJson expected;
    };
    // Quotes or a !!str tag keep a scalar a string. 0o17 is octal, 1*8+7 = 15, while 012 is plain
    // decimal 12.
    const Case cases[] = {
        {"v: ~", nullptr},
        {"v: null", nullptr},
        {"v: NULL", nullptr},
        {"v:", nullptr},
        {"v: true", true},
        {"v: False", false},
        {"v: yes", "yes"},
        {"v: on", "on"},
        {"v: 42", 42.0},
        {"v: -7", -7.0},
        {"v: 0o17", 15.0},
        {"v: 0x1F", 31.0},
        {"v: 012", 12.0},
        {"v: 1.5", 1.5},
        {"v: 1e3", 1000.0},
        {"v: .5", 0.5},
        {"v: '42'", "42"},
        {"v: \"true\"", "true"},
        {"v: !!str 7", "7"},
        {"v: !!float 1", 1.0},
        {"v: 1_000", "1_000"},
        {"v: 0b11", "0b11"},
        {"v: 12:30", "12:30"},
        {"v: |\n  a\n", "a\n"},
        {"v: [1, a]", OrderedJson::array({1.0, "a"})},
        {"b: &b [1]\nv: *b", OrderedJson::array({1.0})},
    };
    for (const auto& c : cases) {
        auto r = yamlToJSON(c.yaml);
        ASSERT_TRUE(r.value.ok()) << c.yaml << ": " << r.value.error().message();
        EXPECT_EQ((*r.value)["v"], c.expected) << c.yaml;
    }
}

TEST(YamlToJSON, KeepsDocumentOrderAndReadsFirstDocument) {
    auto r = yamlToJSON("b: 1\na: 2\n---\nc: 3\n");
    ASSERT_TRUE(r.value.ok());
    // The text 1.0 shows that a YAML integer is kept as floating point, and c is absent because it
    // belongs to the second document.
    EXPECT_EQ(r.value->dump(), R"({"b":1.0,"a":2.0})");
    auto empty = yamlToJSON("");
    ASSERT_TRUE(empty.value.ok());
    EXPECT_TRUE(empty.value->is_null());
}

TEST(YamlToJSON, ValuesWithoutJSONFormFailToNormalize) {
    // The first five have a key that is not a string; the last two hold numbers JSON cannot write.
    const char* docs[] = {"1: a", "true: a", "~: a", "[a]: b", "{a: 1}: b", "v: .nan", "v: -.Inf"};
    for (auto doc : docs) {
        auto r = yamlToJSON(doc);
        ASSERT_FALSE(r.value.ok()) << doc;
        EXPECT_EQ(r.failure, YamlFailure::Normalize) << doc << ": " << r.value.error().message();
    }
}

TEST(YamlToJSON, HostileDocumentsFailCleanly) {
    // Each level multiplies the expanded size by ten through aliases.
    std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // a0 holds 10 items and a11 would hold 10^12, from only twelve short lines.
    for (int i = 1; i < 12; ++i) {
        std::string name = "a";
        name += std::to_string(i);
        std::string alias = "*a";
        alias += std::to_string(i - 1);
        std::string items = alias;
        for (int k = 1; k < 10; ++k) items += ", " + alias;
        bomb += name + ": &" + name + " [" + items + "]\n";
    }
    const std::string docs[] = {
        bomb, std::string(5000, '[') + std::string(5000, ']'), "v: !!int abc", "a: [", "\t- bad indentation",
    };
    for (const auto& doc : docs) {
        auto r = yamlToJSON(doc);
        ASSERT_FALSE(r.value.ok()) << doc.substr(0, 40);
        EXPECT_EQ(r.failure, YamlFailure::Invalid) << r.value.error().message();
        EXPECT_TRUE(r.value.error().message().starts_with("yaml: ")) << r.value.error().message();
    }
}

TEST(YamlToJSON, ManyAnchoredKeysConvertInLinearTime) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int n = 20'000;
#else
    constexpr int n = 100'000;
#endif
    std::string yaml;
    // One anchor per key: scanning all earlier anchors each time would take about 5 billion steps
    // for 100,000 keys.
    for (int i = 0; i < n; ++i) yaml += "k" + std::to_string(i) + ": &a" + std::to_string(i) + " v\n";
    yaml += "last: *a7\n";
    auto r = yamlToJSON(yaml);
    ASSERT_TRUE(r.value.ok()) << r.value.error().message();
    ASSERT_EQ(r.value->size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(r.value->at("k" + std::to_string(n - 1)), "v");
    EXPECT_EQ(r.value->at("last"), "v");
}

}  // namespace
}  // namespace zelk::policyproject
