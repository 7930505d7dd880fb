/*
 * Tests the path from a raw Request Origin Access document to an access decision. The normaliser
 * parses the JSON, cleans and orders the CIDR list, and returns the settings together with their
 * one canonical JSON text, or an error with a fixed message. The decision side then matches a
 * client address against such a list. Both sides are tested separately, so the matcher also meets
 * entries that the normaliser would refuse.
 */
#include "domain/origin_access.h"

#include <gtest/gtest.h>

namespace zelk::domain {
namespace {

TEST(NormalizeOriginAccess, BlankIsDisabledDefault) {
    auto r = normalizeOriginAccessJSON("  \n");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->json, R"({"ip_filter_enabled":false,"allowed_source_cidrs":[]})");
    EXPECT_FALSE(r->enabled);
    EXPECT_TRUE(r->cidrs.empty());
}

TEST(NormalizeOriginAccess, MasksDeduplicatesAndSorts) {
    auto r = normalizeOriginAccessJSON(
        R"({"ip_filter_enabled":true,"allowed_source_cidrs":["2001:DB8:0:0:1::1/64","192.168.0.1/32","10.1.2.3/8"," 10.0.0.0/8 ","10.0.0.0/16","::1/128","2001:db8::/32"]})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r->enabled);
    EXPECT_EQ(r->cidrs, (std::vector<std::string>{"10.0.0.0/8", "10.0.0.0/16", "192.168.0.1/32", "::1/128",
                                                  "2001:db8::/32", "2001:db8::/64"}));
    EXPECT_EQ(
        r->json,
        R"({"ip_filter_enabled":true,"allowed_source_cidrs":["10.0.0.0/8","10.0.0.0/16","192.168.0.1/32","::1/128","2001:db8::/32","2001:db8::/64"]})");
}

TEST(NormalizeOriginAccess, CanonicalIPv6Text) {
    auto r = normalizeOriginAccessJSON(
        R"({"ip_filter_enabled":true,"allowed_source_cidrs":["2001:0:0:1:0:0:0:1/128","fe80:0:1:0:0:0:0:0/48","::/0"]})");
    ASSERT_TRUE(r.ok()) << r.error().message();
    // Only the longest run of zero groups shrinks to "::". In 2001:0:0:1:0:0:0:1 that is the run
    // of three, so the earlier pair stays written out.
    EXPECT_EQ(r->cidrs, (std::vector<std::string>{"::/0", "2001:0:0:1::1/128", "fe80:0:1::/48"}));
}

TEST(NormalizeOriginAccess, Rejections) {
    struct Case {
        std::string raw, text;
    };
    const std::string invalid =
        "zelk_invalid_request: Invalid Request Origin Access configuration. (invalid_origin_access)";
    const std::string badCIDR =
        "zelk_invalid_request: Request Origin Access contains an invalid CIDR. (invalid_origin_access_cidr)";
    const std::string unsupported =
        "zelk_invalid_request: Request Origin Access contains an unsupported CIDR. (unsupported_origin_access_cidr)";
    // Wraps one CIDR in an otherwise valid document, so that the CIDR alone can cause the error.
    auto on = [](const std::string& cidr) {
        return R"({"ip_filter_enabled":true,"allowed_source_cidrs":[")" + cidr + R"("]})";
    };
    std::string tooMany = R"({"ip_filter_enabled":true,"allowed_source_cidrs":[)";
    // One entry above the limit of 64, all different, so removing duplicates could not bring the
    // list back under it.
    for (int i = 0; i < 65; ++i) tooMany += std::string(i ? "," : "") + "\"10.0.0." + std::to_string(i) + "/32\"";
    tooMany += "]}";
    const std::vector<Case> cases = {
        {R"({"ip_filter_enabled":true,"allowed_source_cidrs":["10.0.0.0/8"],"mode":"x"})", invalid},
        {R"({"ip_filter_enabled":false} {})", invalid},
        {R"({"ip_filter_enabled":"yes"})", invalid},
        {R"([])", invalid},
        {R"({"ip_filter_enabled":tru)", invalid},
        {tooMany,
         "zelk_invalid_request: Request Origin Access accepts at most 64 CIDRs. (origin_access_too_many_cidrs)"},
        {R"({"ip_filter_enabled":false,"allowed_source_cidrs":["10.0.0.0/8"]})",
         "zelk_invalid_request: Disabled Request Origin Access cannot contain CIDRs. "
         "(origin_access_disabled_with_cidrs)"},
        {R"({"ip_filter_enabled":true})",
         "zelk_invalid_request: Enabled Request Origin Access requires at least one CIDR. "
         "(origin_access_cidrs_required)"},
        {on("10.0.0.0"), badCIDR},
        {on("10.0.0.0/33"), badCIDR},
        {on("10.0.0.0/08"), badCIDR},
        {on("010.0.0.0/8"), badCIDR},
        {on("fe80::1%eth0/64"), badCIDR},
        {on("example.com/8"), badCIDR},
        {on("::ffff:10.0.0.0/104"),
         "zelk_invalid_request: Request Origin Access CIDRs must use canonical IPv4 or IPv6 form. "
         "(invalid_origin_access_cidr)"},
        {on("224.0.0.0/4"), unsupported},
        {on("ff02::1/128"), unsupported},
        {on("0.0.0.0/32"), unsupported},
        {on("::/128"), unsupported},
    };
    for (const auto& c : cases) {
        auto r = normalizeOriginAccessJSON(c.raw);
        ASSERT_FALSE(r.ok()) << c.raw;
        EXPECT_EQ(r.error().message(), c.text) << c.raw;
    }
    // The whole-range forms of the unspecified address stay allowed.
    EXPECT_TRUE(normalizeOriginAccessJSON(on("0.0.0.0/0")).ok());
}

TEST(OriginAccessAllows, RangesMappedAndInvalidAddresses) {
    // A default-constructed value has the filter off, and then even text that is no address is let
    // through.
    OriginAccess disabled;
    EXPECT_TRUE(disabled.allows("not an address"));

    // Built directly, without the normaliser: the unreadable entry matches nothing and does not
    // disturb the others. With the filter on, an address that can't be parsed is denied.
    OriginAccess access{true, {"10.0.0.0/8", "2001:db8::/32", "garbage"}};
    EXPECT_TRUE(access.allows("10.200.1.1"));
    EXPECT_TRUE(access.allows("::ffff:10.1.1.1"));
    EXPECT_TRUE(access.allows("2001:db8::42"));
    EXPECT_FALSE(access.allows("11.0.0.1"));
    EXPECT_FALSE(access.allows("2001:db9::1"));
    EXPECT_FALSE(access.allows("10.0.0"));
    EXPECT_FALSE(access.allows(""));
}

}  // namespace
}  // namespace zelk::domain
