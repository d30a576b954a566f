#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

namespace velmora {

// Argument errors are worded the way serde-style JSON readers word them, the texts the page expects.

/// What a value found where another kind was expected is called: `string "x"`, integer `1`, floating point `2.5`,
/// boolean `true`, null, map, sequence.
[[nodiscard]] std::string describe_found_value(simdjson::dom::element value);

/// "invalid type: {found}, expected {expected}".
[[nodiscard]] std::string invalid_type_text(simdjson::dom::element value, std::string_view expected);

/// Appends a 64-bit float the way the reader's messages show it: shortest round-trip digits, plain with ".0" for
/// integral values up to 16 digits, "0.000ddd" down to 1e-5, else exponent form without "+" ("1e16", "1.5e-7").
void append_reader_float(std::string& out, double number);

/// Appends `text` in double quotes with the reader's escapes (\", \\, \n, \t, \r, \0, other controls as \u{hex}).
void append_reader_quoted(std::string& out, std::string_view text);

/// Parses `text` into `parser` (depth limit 128). Integers beyond the 64-bit ranges are read as floats, as the
/// page's JSON reader does, instead of failing the whole text.
[[nodiscard]] simdjson::simdjson_result<simdjson::dom::element> parse_json_arguments(simdjson::dom::parser& parser,
                                                                                     std::string_view text);

/// The value of the last member named `key` of `object` (later duplicates win); an error when there is none.
[[nodiscard]] simdjson::simdjson_result<simdjson::dom::element> last_member(simdjson::dom::object object,
                                                                            std::string_view key);

} // namespace velmora
