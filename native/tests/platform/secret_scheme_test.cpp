#include "platform/secret.h"
#include "platform/secret_scheme.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::platform {
namespace {

TEST(SecretScheme, EveryTagOfEverySystemMarksAProtectedText) {
    EXPECT_TRUE(is_protected_secret(std::string(secretbox_scheme_tag) + "AAAA"));
    EXPECT_TRUE(is_protected_secret(std::string(dpapi_scheme_tag) + "AAAA"));
    EXPECT_TRUE(is_protected_secret(dpapi_scheme_tag)); // protected, if unreadable
    EXPECT_FALSE(is_protected_secret(""));
    EXPECT_FALSE(is_protected_secret("sk-ant-sid01-clear-value"));
    EXPECT_FALSE(is_protected_secret("velmora-other-v1:AAAA"));
    EXPECT_FALSE(is_protected_secret(std::string(" ") + std::string(dpapi_scheme_tag)));
}

TEST(SecretScheme, AValueOfTheOtherSystemsSchemeReadsAsNoKey) {
    // Whichever system this is, one of the two schemes is foreign here.
    const std::string secretbox = std::string(secretbox_scheme_tag) + "bm90IGEgYm94IG9mIHRoaXMgdXNlcg==";
    const std::string dpapi = std::string(dpapi_scheme_tag) + "bm90IGEgYmxvYiBvZiB0aGlzIHVzZXI=";
    for (const std::string& value : {secretbox, dpapi}) {
        const auto opened = unprotect_secret(value);
        ASSERT_FALSE(opened.has_value()) << value;
        EXPECT_EQ(opened.error().failure, UnprotectFailure::lost) << value << ": " << opened.error().text;
    }
}

} // namespace
} // namespace velmora::platform
