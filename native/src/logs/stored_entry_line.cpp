#include "logs/stored_entry_line.h"

#include "logs/block_scanner.h"

#include <bit>
#include <cstdint>

namespace velmora::logs {
namespace {

constexpr std::string_view uuid_key = "\"uuid\"";

/// Where a `\u` or a `"uuid"` may start: a backslash and 'u'; or a quote, 'u', 'd' three bytes on and a quote after
/// it. Those rare positions are then read exactly.
struct EscapeOrUuidKey {
    static constexpr std::size_t reach = 5;
    static constexpr std::size_t mask_count = 1;

    template <class V> static void match(const char* at, Lanes<V>* lanes) noexcept {
        V first, second, fifth, sixth;
        load(at, first);
        load(at + 1, second);
        load(at + 4, fifth);
        load(at + 5, sixth);
        const auto escape = (first == '\\') & (second == 'u');
        const auto key = (first == '"') & (second == 'u') & (fifth == 'd') & (sixth == '"');
        lanes[0] = escape | key;
    }
};

[[nodiscard]] bool is_json_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// What the bytes at one position of the line mean for the decision.
enum class Marker { none, escape, stored_key, other_key };

/// Reads the marker at `at`: a `\u` escape, a `"uuid"` key whose value is a string without escapes that `stored`
/// knows, or any other `"uuid"` key. `"uuid"` not followed by a colon names no member and counts as none.
[[nodiscard]] Marker marker_at(std::string_view line, std::size_t at, UuidLookup& stored) {
    const std::string_view rest = line.substr(at);
    if (rest.starts_with("\\u")) {
        return Marker::escape;
    }
    if (!rest.starts_with(uuid_key)) {
        return Marker::none;
    }
    std::size_t i = uuid_key.size();
    while (i < rest.size() && is_json_space(rest[i])) {
        ++i;
    }
    if (i == rest.size() || rest[i] != ':') {
        return Marker::none;
    }
    ++i;
    while (i < rest.size() && is_json_space(rest[i])) {
        ++i;
    }
    if (i == rest.size() || rest[i] != '"') {
        return Marker::other_key;
    }
    const std::size_t value_begin = i + 1;
    std::size_t value_end = value_begin;
    while (value_end < rest.size() && rest[value_end] != '"' && rest[value_end] != '\\') {
        ++value_end;
    }
    if (value_end == rest.size() || rest[value_end] != '"') {
        return Marker::other_key;
    }
    return stored.is_stored(rest.substr(value_begin, value_end - value_begin)) ? Marker::stored_key : Marker::other_key;
}

} // namespace

bool is_line_of_stored_entry(std::string_view line, UuidLookup& stored, VectorCode code) {
    bool stored_key_seen = false;
    // Reads the possible markers of each block; stops once the line must be parsed. A marker that would run past
    // the line's end is rejected when read exactly.
    const bool decided =
        scan_blocks<EscapeOrUuidKey>(line, 0, line.size(), code, [&](std::size_t offset, const auto& masks) {
            for (std::uint64_t hits = masks[0]; hits != 0; hits &= hits - 1) {
                switch (marker_at(line, offset + static_cast<unsigned>(std::countr_zero(hits)), stored)) {
                case Marker::none: break;
                case Marker::stored_key: stored_key_seen = true; break;
                case Marker::escape:
                case Marker::other_key: return false;
                }
            }
            return true;
        });
    return decided && stored_key_seen;
}

} // namespace velmora::logs
