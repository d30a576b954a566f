/*
 * Tests the JSON writer by comparing its output with exact strings. append_double adds ".0" to
 * integral values, switches to exponent form for very large or very small magnitudes, keeps
 * shortest round-trip digits, and writes null for NaN and both infinities. append_string escapes
 * quotes, backslashes and control bytes, and passes '/' and UTF-8 bytes through unchanged. The
 * Writer tests show commas and keys placed in call order through nested arrays and objects, and
 * also top-level scalars.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::json {
namespace {

struct DoubleCase {
    double value;
    const char* text;
};

class DoubleForm : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleForm, WritesAnswerForm) {
    std::string out;
    append_double(out, GetParam().value);
    EXPECT_EQ(out, GetParam().text);
}

// 1e-5 stays fixed as "0.00001", but 1.25e-6 switches to an exponent. 1e16 gets "e+16", while
// 9999999999999998.0 stays fixed. Negative exponents carry no leading zero or plus sign.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleForm,
    ::testing::Values(DoubleCase{20.0, "20.0"}, DoubleCase{0.93, "0.93"}, DoubleCase{0.0, "0.0"},
                      DoubleCase{-0.0, "-0.0"}, DoubleCase{1e16, "1e+16"}, DoubleCase{1.5e-7, "1.5e-7"},
                      DoubleCase{1e-5, "0.00001"}, DoubleCase{1.25e-6, "1.25e-6"},
                      DoubleCase{9999999999999998.0, "9999999999999998.0"}, DoubleCase{123.456, "123.456"},
                      DoubleCase{-2.5, "-2.5"}, DoubleCase{0.1 + 0.2, "0.30000000000000004"},
                      DoubleCase{10.0 / 7.0, "1.4285714285714286"},
                      DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"}, DoubleCase{5e-324, "5e-324"},
                      DoubleCase{123456789012345678.0, "1.2345678901234568e+17"}, DoubleCase{std::nan(""), "null"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "null"},
                      DoubleCase{-std::numeric_limits<double>::infinity(), "null"}));

struct StringCase {
    const char* input;
    const char* text;
};

class StringForm : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringForm, EscapesOnlyWhatJsonRequires) {
    std::string out;
    append_string(out, GetParam().input);
    EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, StringForm,
                         ::testing::Values(StringCase{"a\nb\"c", R"("a\nb\"c")"}, StringCase{"C:\\x", R"("C:\\x")"},
                                           StringCase{"\b\t\f\r", R"("\b\t\f\r")"},
                                           StringCase{"\x01\x1f", R"("\u0001\u001f")"}, StringCase{"a/b", R"("a/b")"},
                                           StringCase{"\xc3\xa9", "\"\xc3\xa9\""}, StringCase{"", R"("")"}));

// member writes a key and its value together, while key followed by begin_array nests. The empty
// object inside the array still gets separating commas, and the maximum uint64 value is printed in
// full.
TEST(JsonWriter, PlacesCommasAndKeysInCallOrder) {
    Writer w;
    w.begin_object();
    w.member("a", std::int64_t{-5});
    w.key("b");
    w.begin_array();
    w.value(true);
    w.null();
    w.begin_object();
    w.end_object();
    w.value(std::uint64_t{18446744073709551615ULL});
    w.end_array();
    w.member("c", "x");
    w.end_object();
    EXPECT_EQ(w.text(), R"({"a":-5,"b":[true,null,{},18446744073709551615],"c":"x"})");
}

// take returns the finished text, and a second Writer checks a zero integer written as a bare
// top-level value.
TEST(JsonWriter, WritesTopLevelScalars) {
    Writer w;
    w.null();
    EXPECT_EQ(w.take(), "null");
    Writer n;
    n.value(std::int64_t{0});
    EXPECT_EQ(n.text(), "0");
}

} // namespace
} // namespace velmora::json
