#include "platform/secret.h"

#include "platform/secret_scheme.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <wincrypt.h>

#include <string>
#include <vector>

namespace velmora::platform {
namespace {

TEST(Dpapi, ProtectsForTheCurrentUserAndOpensAgain) {
    const std::string clear = "sk-ant-sid01-\xc3\xa9t\xc3\xa9-key";
    const auto stored = protect_secret(clear);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_TRUE(stored->starts_with(dpapi_scheme_tag)) << *stored;
    EXPECT_EQ(stored->find("sk-ant"), std::string::npos);
    EXPECT_TRUE(is_protected_secret(*stored));
    EXPECT_EQ(unprotect_secret(*stored).value_or("(none)"), clear);
    // Each protection is salted anew; both open.
    const auto again = protect_secret(clear);
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*again, *stored);
    EXPECT_EQ(unprotect_secret(*again).value_or("(none)"), clear);
    EXPECT_EQ(unprotect_secret(protect_secret("").value()).value_or("(none)"), "");
}

/// `stored` with the byte at `offset` of its protected blob changed, written back in the stored form.
std::string with_blob_byte_changed(const std::string& stored, std::size_t offset) {
    const std::string payload = stored.substr(dpapi_scheme_tag.size());
    DWORD size = 0;
    CryptStringToBinaryA(payload.data(), static_cast<DWORD>(payload.size()), CRYPT_STRING_BASE64, nullptr, &size,
                         nullptr, nullptr);
    std::vector<BYTE> blob(size);
    CryptStringToBinaryA(payload.data(), static_cast<DWORD>(payload.size()), CRYPT_STRING_BASE64, blob.data(), &size,
                         nullptr, nullptr);
    blob[offset % blob.size()] ^= 0x5A;
    DWORD length = 0;
    CryptBinaryToStringA(blob.data(), size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &length);
    std::string text(length, '\0');
    CryptBinaryToStringA(blob.data(), size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, text.data(), &length);
    text.resize(length);
    return std::string(dpapi_scheme_tag) + text;
}

/// Wine's data protection stands in for DPAPI with one key for all and checks no signature.
bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Dpapi, AValueProtectedElsewhereIsProtectedButReadsAsNoKey) {
    const std::string stored = protect_secret("sk-ant-sid01-key").value();
    const std::string payload = stored.substr(dpapi_scheme_tag.size());
    std::vector<std::string> cases = {
        // Cut short on its way.
        std::string(dpapi_scheme_tag) + payload.substr(0, payload.size() / 2),
        std::string(dpapi_scheme_tag) + "not base64 at all",
        std::string(dpapi_scheme_tag),
        // The Linux scheme's value, copied over with the store.
        std::string(secretbox_scheme_tag) + payload,
    };
    if (!under_wine()) {
        // Protected under another master key (another user or machine): its key's identifier differs.
        cases.push_back(with_blob_byte_changed(stored, 24));
        // Its signature does not match.
        cases.push_back(with_blob_byte_changed(stored, static_cast<std::size_t>(-1)));
    }
    for (const std::string& value : cases) {
        EXPECT_TRUE(is_protected_secret(value)) << value;
        const auto opened = unprotect_secret(value);
        ASSERT_FALSE(opened.has_value()) << value;
        EXPECT_EQ(opened.error().failure, UnprotectFailure::lost) << value << ": " << opened.error().text;
        EXPECT_EQ(opened.error().text.find("sk-ant"), std::string::npos);
    }
}

TEST(Dpapi, AClearValueIsNoProtectedText) {
    EXPECT_FALSE(is_protected_secret("sk-ant-sid01-key"));
    const auto opened = unprotect_secret("sk-ant-sid01-key");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().failure, UnprotectFailure::not_protected);
}

} // namespace
} // namespace velmora::platform
