#pragma once

// Byte vectors for the passes over log text: GCC vector types, loaded from any address, whose lanes are
// turned into bit masks (bit i for lane i).

#include <cstdint>
#include <cstring>

namespace velmora::logs {

/// Which vector code a scanning pass runs: the widest the processor has, or the portable 16-byte one.
enum class VectorCode { widest, portable };

/// True when `code` asks for the widest vectors and the processor has 32-byte ones (AVX2); checked at each call.
[[nodiscard]] inline bool use_avx2(VectorCode code) noexcept {
    return code == VectorCode::widest && __builtin_cpu_supports("avx2");
}

/// Sixteen bytes, for every processor; lanes compared to a byte are 0x00 or 0xff.
using Vector16 = unsigned char __attribute__((vector_size(16)));

[[nodiscard]] inline Vector16 load16(const char* bytes) noexcept {
    Vector16 vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

/// Bit i set for each lane i of `lanes` that is 0xff (every lane is 0x00 or 0xff).
[[nodiscard]] inline std::uint64_t lane_bits16(Vector16 lanes) noexcept {
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    // One bit per byte, each at its lane's place; the multiplication sums the eight bytes into the top one.
    constexpr std::uint64_t spread = 0x8040201008040201ULL;
    constexpr std::uint64_t gather = 0x0101010101010101ULL;
    const std::uint64_t low = ((halves[0] & spread) * gather) >> 56;
    const std::uint64_t high = ((halves[1] & spread) * gather) >> 56;
    return low | (high << 8);
}

/// Thirty-two bytes, only in functions compiled for AVX2 (`__attribute__((target("avx2")))`).
using Vector32 = char __attribute__((vector_size(32)));

[[nodiscard]] __attribute__((target("avx2"))) inline Vector32 load32(const char* bytes) noexcept {
    Vector32 vector;
    std::memcpy(&vector, bytes, sizeof vector);
    return vector;
}

/// Bit i set for each lane i of `lanes` whose top bit is set.
[[nodiscard]] __attribute__((target("avx2"))) inline std::uint64_t lane_bits32(Vector32 lanes) noexcept {
    return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256(lanes));
}

} // namespace velmora::logs
