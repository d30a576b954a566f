#include "platform/secret.h"

#include "platform/secret_scheme.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::platform {
namespace {

TEST(Dpapi, ProtectsForTheCurrentUserAndOpensAgain) {
    const std::string clear = "sk-ant-sid01-\xc3\xa9t\xc3\xa9-key";
    const auto stored = protect_secret(clear);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(stored->starts_with(dpapi_scheme_tag)) << *stored;
    EXPECT_EQ(stored->find("sk-ant"), std::string::npos);
    EXPECT_TRUE(is_protected_secret(*stored));
    EXPECT_EQ(unprotect_secret(*stored), clear);
    // Each protection is salted anew; both open.
    const auto again = protect_secret(clear);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *stored);
    EXPECT_EQ(unprotect_secret(*again), clear);
    EXPECT_EQ(unprotect_secret(protect_secret("").value()), "");
}

TEST(Dpapi, AValueProtectedElsewhereIsProtectedButReadsAsNoKey) {
    const std::string stored = protect_secret("sk-ant-sid01-key").value();
    // A blob of another machine or user looks like this one with other bytes: change one inside the payload.
    std::string foreign = stored;
    const std::size_t inside = dpapi_scheme_tag.size() + (stored.size() - dpapi_scheme_tag.size()) / 2;
    foreign[inside] = foreign[inside] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        foreign,
        std::string(dpapi_scheme_tag) + "AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA", // the head of a blob, nothing after
        std::string(dpapi_scheme_tag) + "not base64 at all",
        std::string(dpapi_scheme_tag),
        std::string(secretbox_scheme_tag) + stored.substr(dpapi_scheme_tag.size()),
    };
    for (const std::string& value : cases) {
        EXPECT_TRUE(is_protected_secret(value)) << value;
        EXPECT_EQ(unprotect_secret(value), std::nullopt) << value;
    }
}

TEST(Dpapi, AClearValueIsNoProtectedText) {
    EXPECT_FALSE(is_protected_secret("sk-ant-sid01-key"));
    EXPECT_EQ(unprotect_secret("sk-ant-sid01-key"), std::nullopt);
}

} // namespace
} // namespace velmora::platform
