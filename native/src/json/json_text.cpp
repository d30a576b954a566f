/*
 * Parses a JSON text with a reused parser, reserving at least 64 bytes and a depth of 128, and
 * returns any allocation error instead of parsing.
 */
#include "json/json_text.h"

#include <algorithm>

namespace velmora::json {
namespace {

constexpr std::size_t kMaxDepth = 128;
constexpr std::size_t kMinimalCapacity = 64;

} // namespace

simdjson::simdjson_result<simdjson::dom::element> parse_json_text(simdjson::dom::parser& parser,
                                                                  std::string_view text) {
    if (const auto error = parser.allocate(std::max(text.size(), kMinimalCapacity), kMaxDepth)) {
        return error;
    }
    return parser.parse(simdjson::padded_string(text));
}

} // namespace velmora::json
