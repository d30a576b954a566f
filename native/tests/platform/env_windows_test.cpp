/*
 * Checks that read_env takes a variable's UTF-16 value from the system and gives it back as UTF-8.
 * It must tell three cases apart: unset, converted text, and a value with no UTF-8 form.
 * WideVariable sets the value through the wide call, so the test writes exactly the code units it
 * wants, including a lone surrogate, and it removes the variable when it leaves scope.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace velmora::platform {
namespace {

/// Sets the variable for the test's duration, as UTF-16 (`value` null: removed), through the system's call.
class WideVariable {
public:
    // A null value removes the variable, which is how the unset case below is made.
    WideVariable(const wchar_t* name, const wchar_t* value) : m_name(name) { SetEnvironmentVariableW(name, value); }
    // Removes the variable whatever value it was given. m_name is only a pointer, so the name it
    // points to must outlive the object.
    ~WideVariable() { SetEnvironmentVariableW(m_name, nullptr); }
    WideVariable(const WideVariable&) = delete;
    WideVariable& operator=(const WideVariable&) = delete;

private:
    const wchar_t* m_name;
};

TEST(ReadEnv, TellsUnsetTextAndNotUnicodeApart) {
    {
        const WideVariable unset(L"VELMORA_TEST_VARIABLE", nullptr);
        EXPECT_EQ(read_env("VELMORA_TEST_VARIABLE").state, EnvState::unset);
    }
    {
        // Holds a two-byte character, a three-byte one and one outside the basic plane, stored as
        // a surrogate pair; each must come back as its UTF-8 bytes.
        const WideVariable text(L"VELMORA_TEST_VARIABLE", L"D:\\logs;\u00e9t\u00e9\u20ac;\U0001F600");
        const EnvVar read = read_env("VELMORA_TEST_VARIABLE");
        EXPECT_EQ(read.state, EnvState::text);
        EXPECT_EQ(read.text, "D:\\logs;\xc3\xa9t\xc3\xa9\xe2\x82\xac;\xf0\x9f\x98\x80");
    }
    {
        // An unpaired surrogate has no UTF-8 form.
        const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
        const WideVariable broken(L"VELMORA_TEST_VARIABLE", lone);
        const EnvVar read = read_env("VELMORA_TEST_VARIABLE");
        EXPECT_EQ(read.state, EnvState::not_unicode);
        // A failed conversion gives empty text, not a part of the value.
        EXPECT_EQ(read.text, "");
    }
}

TEST(ReadEnv, ReadsALongValueWhole) {
    // 5000 characters checks that a longer value is read in full and not cut short.
    const std::wstring value(5000, L'x');
    const WideVariable text(L"VELMORA_TEST_VARIABLE", value.c_str());
    const EnvVar read = read_env("VELMORA_TEST_VARIABLE");
    EXPECT_EQ(read.state, EnvState::text);
    EXPECT_EQ(read.text, std::string(5000, 'x'));
}

TEST(ReadEnv, ANameOutsideAsciiIsFound) {
    const WideVariable text(L"VELMORA_\u00c9T\u00c9", L"1");
    // The name is given as UTF-8 and must be converted to find the UTF-16 name set above.
    EXPECT_EQ(read_env("VELMORA_\xc3\x89T\xc3\x89").text, "1");
}

} // namespace
} // namespace velmora::platform
