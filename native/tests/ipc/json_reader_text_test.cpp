#include "ipc/json_reader_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace velmora {
namespace {

struct FloatCase {
    double number;
    const char* text;
};

std::ostream& operator<<(std::ostream& out, const FloatCase& c) {
    return out << c.text;
}

class ReaderFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ReaderFloat, IsWrittenAsTheReaderShowsIt) {
    std::string out;
    append_reader_float(out, GetParam().number);
    EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ReaderFloat,
    ::testing::Values(FloatCase{2500000.5, "2500000.5"}, FloatCase{20.0, "20.0"}, FloatCase{0.0, "0.0"},
                      FloatCase{-0.0, "-0.0"}, FloatCase{0.93, "0.93"}, FloatCase{1e15, "1000000000000000.0"},
                      FloatCase{1234567890123456.0, "1234567890123456.0"}, FloatCase{1e16, "1e16"},
                      FloatCase{18446744073709551616.0, "1.8446744073709552e19"},
                      FloatCase{-9223372036854775808.0, "-9.223372036854776e18"}, FloatCase{0.0001, "0.0001"},
                      FloatCase{0.00001, "0.00001"}, FloatCase{0.000001, "1e-6"}, FloatCase{0.000123, "0.000123"},
                      FloatCase{1.5e-7, "1.5e-7"}, FloatCase{1.7976931348623157e308, "1.7976931348623157e308"}));

struct FoundCase {
    const char* json;
    const char* found;
};

std::ostream& operator<<(std::ostream& out, const FoundCase& c) {
    return out << c.json;
}

class FoundValue : public ::testing::TestWithParam<FoundCase> {};

TEST_P(FoundValue, IsDescribedByKindAndValue) {
    simdjson::dom::parser parser;
    auto value = parse_json_arguments(parser, GetParam().json);
    ASSERT_EQ(value.error(), simdjson::SUCCESS);
    EXPECT_EQ(describe_found_value(value.value_unsafe()), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FoundValue,
    ::testing::Values(FoundCase{R"("true")", R"(string "true")"}, FoundCase{"1", "integer `1`"},
                      FoundCase{"-3", "integer `-3`"},
                      FoundCase{"18446744073709551615", "integer `18446744073709551615`"},
                      FoundCase{"2500000.5", "floating point `2500000.5`"}, FoundCase{"1e2", "floating point `100.0`"},
                      FoundCase{"null", "null"}, FoundCase{"true", "boolean `true`"},
                      FoundCase{"false", "boolean `false`"}, FoundCase{"{}", "map"}, FoundCase{"[1]", "sequence"},
                      FoundCase{R"("a\"b\\c\nd\te\u0001é")", R"(string "a\"b\\c\nd\te\u{1}é")"},
                      // integers beyond both 64-bit ranges read as floats instead of failing the text
                      FoundCase{"18446744073709551616", "floating point `1.8446744073709552e19`"},
                      FoundCase{"-9223372036854775809", "floating point `-9.223372036854776e18`"}));

TEST(ParseJsonArguments, WidensOnlyNumbersOutsideStrings) {
    simdjson::dom::parser parser;
    auto value = parse_json_arguments(parser, R"({"a":"18446744073709551616","b":[99999999999999999999,1.5]})");
    ASSERT_EQ(value.error(), simdjson::SUCCESS);
    EXPECT_EQ(std::string_view(value["a"].get_string().value()), "18446744073709551616");
    EXPECT_DOUBLE_EQ(value["b"].at(0).get_double().value(), 1e20);
    EXPECT_DOUBLE_EQ(value["b"].at(1).get_double().value(), 1.5);
}

TEST(ParseJsonArguments, RefusesTextsDeeperThan128) {
    simdjson::dom::parser parser;
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_NE(parse_json_arguments(parser, deep).error(), simdjson::SUCCESS);
    const std::string shallow = std::string(100, '[') + std::string(100, ']');
    EXPECT_EQ(parse_json_arguments(parser, shallow).error(), simdjson::SUCCESS);
}

} // namespace
} // namespace velmora
