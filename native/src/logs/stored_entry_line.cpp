#include "logs/stored_entry_line.h"

#include "logs/byte_vectors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace velmora::logs {
namespace {

constexpr std::string_view uuid_key = "\"uuid\"";

// The line is cut into blocks of 64 positions. For each block a kernel gives a bit mask, bit i for the position
// at i, of where a `\u` or a `"uuid"` may start (a backslash and 'u'; or a quote, 'u', 'd' three bytes on and a
// quote after it); those rare positions are then read exactly.
constexpr std::size_t block_size = 64;
/// The bytes past a block's end that the kernels read.
constexpr std::size_t reach = 5;
/// Blocks given to a kernel at once, so that the call through a pointer costs little per block.
constexpr std::size_t blocks_per_call = 64;

/// Fills `hits[0..count)` for the blocks from `bytes` (count at most blocks_per_call); reads
/// `count * block_size + reach` bytes. Returns bit b set when block b has a possible marker; the masks of the
/// other blocks are left unwritten.
using HitKernel = std::uint64_t (*)(const char* bytes, std::size_t count, std::uint64_t* hits);

std::uint64_t hits_portable(const char* bytes, std::size_t count, std::uint64_t* hits) {
    std::uint64_t busy = 0;
    for (std::size_t b = 0; b < count; ++b) {
        std::uint64_t out = 0;
        for (std::size_t part = 0; part < block_size; part += 16) {
            const char* const at = bytes + b * block_size + part;
            const Vector16 first = load16(at);
            const Vector16 second = load16(at + 1);
            const Vector16 fifth = load16(at + 4);
            const Vector16 sixth = load16(at + 5);
            const auto escape = (first == '\\') & (second == 'u');
            const auto key = (first == '"') & (second == 'u') & (fifth == 'd') & (sixth == '"');
            out |= lane_bits16(reinterpret_cast<Vector16>(escape | key)) << part;
        }
        if (out != 0) {
            hits[b] = out;
            busy |= std::uint64_t{1} << b;
        }
    }
    return busy;
}

__attribute__((target("avx2"))) std::uint64_t hits_avx2(const char* bytes, std::size_t count, std::uint64_t* hits) {
    std::uint64_t busy = 0;
    for (std::size_t b = 0; b < count; ++b) {
        std::uint64_t out = 0;
        for (std::size_t part = 0; part < block_size; part += 32) {
            const char* const at = bytes + b * block_size + part;
            const Vector32 first = load32(at);
            const Vector32 second = load32(at + 1);
            const Vector32 fifth = load32(at + 4);
            const Vector32 sixth = load32(at + 5);
            const auto escape = (first == '\\') & (second == 'u');
            const auto key = (first == '"') & (second == 'u') & (fifth == 'd') & (sixth == '"');
            out |= lane_bits32(reinterpret_cast<Vector32>(escape | key)) << part;
        }
        if (out != 0) {
            hits[b] = out;
            busy |= std::uint64_t{1} << b;
        }
    }
    return busy;
}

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
    const HitKernel kernel = use_avx2(code) ? hits_avx2 : hits_portable;
    bool stored_key_seen = false;
    /// Reads the possible markers of the block at `offset`; false once the line must be parsed.
    const auto decide_block = [&](std::size_t offset, std::uint64_t hits) {
        for (; hits != 0; hits &= hits - 1) {
            switch (marker_at(line, offset + static_cast<unsigned>(__builtin_ctzll(hits)), stored)) {
            case Marker::none: break;
            case Marker::stored_key: stored_key_seen = true; break;
            case Marker::escape:
            case Marker::other_key: return false;
            }
        }
        return true;
    };
    std::array<std::uint64_t, blocks_per_call> hits;
    std::size_t offset = 0;
    // Whole blocks whose reach lies inside the line are read in place.
    while (offset + block_size + reach <= line.size()) {
        const std::size_t count = std::min(blocks_per_call, (line.size() - reach - offset) / block_size);
        for (std::uint64_t busy = kernel(line.data() + offset, count, hits.data()); busy != 0; busy &= busy - 1) {
            const auto b = static_cast<std::size_t>(__builtin_ctzll(busy));
            if (!decide_block(offset + b * block_size, hits[b])) {
                return false;
            }
        }
        offset += count * block_size;
    }
    // The rest from a copy followed by zeros, which start no marker; a hit whose marker would run past the line's
    // end is rejected when read exactly.
    while (offset < line.size()) {
        std::array<char, block_size + reach> tail{};
        const std::size_t left = std::min(line.size() - offset, tail.size());
        std::memcpy(tail.data(), line.data() + offset, left);
        const std::uint64_t found = kernel(tail.data(), 1, hits.data()) != 0 ? hits[0] : 0;
        const std::size_t valid = std::min(left, block_size);
        const std::uint64_t inside = valid == block_size ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
        if (!decide_block(offset, found & inside)) {
            return false;
        }
        offset += block_size;
    }
    return stored_key_seen;
}

} // namespace velmora::logs
