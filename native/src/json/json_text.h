#pragma once

#include <simdjson.h>

#include <string_view>

namespace velmora::json {

/// Parses `text` (valid UTF-8) as one JSON value with `parser`, nesting at most 128 deep. The element lives
/// until `parser` parses again or is destroyed.
[[nodiscard]] simdjson::simdjson_result<simdjson::dom::element> parse_json_text(simdjson::dom::parser& parser,
                                                                                std::string_view text);

} // namespace velmora::json
