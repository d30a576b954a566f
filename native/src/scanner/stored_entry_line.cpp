#include "scanner/stored_entry_line.h"

#include <cstdint>
#include <cstring>

namespace velmora::scanner {
namespace {

constexpr std::string_view uuid_key = "\"uuid\"";

// Sixteen bytes compared lane by lane; the compiler maps this onto the target's vector instructions.
using ByteVector = unsigned char __attribute__((vector_size(16)));

[[nodiscard]] ByteVector load_bytes(const char* bytes) noexcept {
    ByteVector vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

[[nodiscard]] bool any_set(ByteVector lanes) noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, &lanes, sizeof low);
    std::memcpy(&high, reinterpret_cast<const unsigned char*>(&lanes) + sizeof low, sizeof high);
    return (low | high) != 0;
}

/// Non-zero lanes where a `\u` or a `"uuid"` may start, for the sixteen positions from `bytes`; reads 21 bytes.
[[nodiscard]] ByteVector marker_positions(const char* bytes) noexcept {
    const ByteVector first = load_bytes(bytes);
    const ByteVector second = load_bytes(bytes + 1);
    const ByteVector fifth = load_bytes(bytes + 4);
    const ByteVector sixth = load_bytes(bytes + 5);
    const auto escape = (first == '\\') & (second == 'u');
    const auto key = (first == '"') & (second == 'u') & (fifth == 'd') & (sixth == '"');
    return reinterpret_cast<ByteVector>(escape | key);
}

[[nodiscard]] bool is_json_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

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
    const std::size_t value_end = rest.find_first_of("\"\\", value_begin);
    if (value_end == std::string_view::npos || rest[value_end] != '"') {
        return Marker::other_key;
    }
    return stored.is_stored(rest.substr(value_begin, value_end - value_begin)) ? Marker::stored_key
                                                                               : Marker::other_key;
}

} // namespace

bool is_line_of_stored_entry(std::string_view line, UuidLookup& stored) {
    // Blocks of 64 positions are tested for the first bytes of either marker at several GB/s; the rare hits are
    // read exactly.
    constexpr std::size_t block = 4 * sizeof(ByteVector);
    constexpr std::size_t reach = 5; // last byte offset the marker test reads
    bool stored_key_seen = false;
    const auto decide_at = [&](std::size_t i) {
        switch (marker_at(line, i, stored)) {
        case Marker::none:
            return true;
        case Marker::stored_key:
            stored_key_seen = true;
            return true;
        case Marker::escape:
        case Marker::other_key:
            return false;
        }
        return false;
    };
    std::size_t at = 0;
    for (; at + block + reach <= line.size(); at += block) {
        const char* const bytes = line.data() + at;
        const ByteVector hits = marker_positions(bytes) | marker_positions(bytes + 16) |
                                marker_positions(bytes + 32) | marker_positions(bytes + 48);
        if (any_set(hits)) {
            for (std::size_t i = at; i < at + block; ++i) {
                if ((line[i] == '"' || line[i] == '\\') && !decide_at(i)) {
                    return false;
                }
            }
        }
    }
    for (; at < line.size(); ++at) {
        if ((line[at] == '"' || line[at] == '\\') && !decide_at(at)) {
            return false;
        }
    }
    return stored_key_seen;
}

} // namespace velmora::scanner
