/*
 * Pins the text rules for ZELK ids, credential operation ids and service errors. An id passes when
 * its kind is known, it starts with that kind's prefix, and at least sixteen letters, digits,
 * underscores or hyphens follow. Failures are compared as whole messages, so a changed wording,
 * code or reason breaks a test here. A kind may be given as an enum value or by name, and one loop
 * ties both forms together over the full kind list.
 */
#include "domain/ids.h"

#include <gtest/gtest.h>

#include "domain/error.h"

namespace zelk::domain {
namespace {

TEST(ValidateID, AcceptsPrefixAndSixteenBodyCharacters) {
    EXPECT_TRUE(validateID(IDKind::ClientInstance, "cli_0123456789abcdef").ok());
    EXPECT_TRUE(validateID(IDKind::ClientInstance, "cli_AZaz09_-AZaz09_-xxxxxxxxxxxxxxxxxxxxxxxxxx").ok());
    EXPECT_TRUE(validateID("api_instance", "api_0123456789abcdef").ok());
}

TEST(ValidateID, RejectsWithCodeMessageAndReason) {
    struct Case {
        std::string kind, id, text;
    };
    // The prefix is judged before the body, so an empty id reports the prefix and not the length.
    // The first body is one short, at fifteen characters. The third has fourteen ASCII characters
    // and an é of two UTF-8 bytes: sixteen bytes, yet still refused.
    const std::vector<Case> cases = {
        {"client_instance", "cli_0123456789abcde", "zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {"client_instance", "cli_0123456789abcd.f", "zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {"client_instance", "cli_0123456789abcdé", "zelk_invalid_request: Invalid ZELK id. (invalid_id)"},
        {"client_instance", "api_0123456789abcdef",
         "zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {"client_instance", "CLI_0123456789abcdef",
         "zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {"client_instance", "", "zelk_invalid_request: Invalid ZELK id prefix. (invalid_id_prefix)"},
        {"gadget", "cli_0123456789abcdef", "zelk_invalid_request: Unknown ZELK id kind. (unknown_id_kind)"},
    };
    for (const auto& c : cases) {
        auto st = validateID(c.kind, c.id);
        ASSERT_FALSE(st.ok()) << c.id;
        EXPECT_EQ(st.error().message(), c.text) << c.id;
        const auto* detail = st.error().detail<ServiceError>();
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->code, "zelk_invalid_request");
    }
}

TEST(ValidateID, EveryKindHasItsOwnPrefix) {
    // Fails as soon as a kind is added to or dropped from the list.
    EXPECT_EQ(allIDKinds().size(), 37u);
    for (IDKind kind : allIDKinds()) {
        EXPECT_EQ(idKindFromName(idKindName(kind)), kind);
        EXPECT_TRUE(validateID(kind, std::string(idPrefix(kind)) + "abcdefghijklmnop").ok()) << idKindName(kind);
    }
    // Prefixes can't be computed from kind names: Request has req_, ClientBinding has bind_.
    EXPECT_EQ(idPrefix(IDKind::TeamTrialClaim), "trialclaim_");
    EXPECT_EQ(idPrefix(IDKind::Request), "req_");
    EXPECT_EQ(idPrefix(IDKind::ClientBinding), "bind_");
}

TEST(ValidateCredentialOperationID, OnlyCanonicalLowerCaseV4) {
    // The third group starts with 4, the version, and the fourth with 9, one of the variant digits
    // 8, 9, a and b.
    EXPECT_TRUE(validateCredentialOperationID("3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6b").ok());
    for (const char* bad : {
             "3F2A6C1E-8B4D-4E2F-9A7B-1C2D3E4F5A6B",           // upper case
             "3f2a6c1e-8b4d-1e2f-9a7b-1c2d3e4f5a6b",           // version 1
             "3f2a6c1e-8b4d-4e2f-ca7b-1c2d3e4f5a6b",           // not the RFC 4122 variant
             "3f2a6c1e8b4d4e2f9a7b1c2d3e4f5a6b",               // no hyphens
             "{3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6b}",         // braces
             "urn:uuid:3f2a6c1e-8b4d-4e2f-9a7b-1c2d3e4f5a6b",  // URN
             "",
         }) {
        auto st = validateCredentialOperationID(bad);
        ASSERT_FALSE(st.ok()) << bad;
        EXPECT_EQ(st.error().message(),
                  "zelk_invalid_request: Operation ID must be a canonical UUID v4. (invalid_credential_operation_id)");
    }
}

TEST(ServiceError, Text) {
    EXPECT_EQ(newServiceError("zelk_conflict", "Revision is stale.", "").text(), "zelk_conflict: Revision is stale.");
    EXPECT_EQ(newServiceError("zelk_conflict", "Revision is stale.", "stale_revision").text(),
              "zelk_conflict: Revision is stale. (stale_revision)");
    // With every part empty, no lone colon is left.
    EXPECT_EQ(ServiceError{}.text(), "");
}

}  // namespace
}  // namespace zelk::domain
