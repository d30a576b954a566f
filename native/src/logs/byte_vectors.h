#pragma once

// Byte vectors for the passes over log text: GCC vector types (also understood by clang), loaded from any address,
// whose comparison lanes are turned into bit masks (bit i for lane i). Vectors travel between functions by pointer
// only: a 32-byte vector passed by value from a function not compiled for AVX would change the calling convention.

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VELMORA_HAS_AVX2_CODE 1
#else
#define VELMORA_HAS_AVX2_CODE 0
#endif

namespace velmora::logs {

/// Which vector code a scanning pass runs: the widest the processor has, or the portable 16-byte one.
enum class VectorCode { widest, portable };

/// True when `code` asks for the widest vectors and the processor has 32-byte ones (AVX2); checked at each call.
/// Always false on processors other than x86.
[[nodiscard]] inline bool use_avx2(VectorCode code) noexcept {
#if VELMORA_HAS_AVX2_CODE
    return code == VectorCode::widest && __builtin_cpu_supports("avx2");
#else
    (void)code;
    return false;
#endif
}

/// Sixteen bytes, for every processor.
using Vector16 = unsigned char __attribute__((vector_size(16)));

/// Thirty-two bytes, operated on only in functions compiled for AVX2 (`[[gnu::target("avx2")]]`).
using Vector32 = unsigned char __attribute__((vector_size(32)));

/// The lanes of a comparison of two `V`: each 0x00 or 0xff.
template <class V> using Lanes = decltype(V{} == V{});

/// Copies the `sizeof(V)` bytes at `bytes` into `vector`.
template <class V> inline void load(const char* bytes, V& vector) noexcept {
    std::memcpy(&vector, bytes, sizeof vector);
}

/// Bit i set for each lane i of `lanes` that is 0xff.
[[nodiscard]] inline std::uint64_t lane_bits(const Lanes<Vector16>& lanes) noexcept {
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    // One bit per byte, each at its lane's place; the multiplication sums the eight bytes into the top one.
    constexpr std::uint64_t spread = 0x8040201008040201ULL;
    constexpr std::uint64_t gather = 0x0101010101010101ULL;
    const std::uint64_t low = ((halves[0] & spread) * gather) >> 56;
    const std::uint64_t high = ((halves[1] & spread) * gather) >> 56;
    return low | (high << 8);
}

#if VELMORA_HAS_AVX2_CODE
/// Bit i set for each lane i of `lanes` that is 0xff, by the byte mask instruction.
[[nodiscard, gnu::target("avx2")]] inline std::uint64_t lane_bits(const Lanes<Vector32>& lanes) noexcept {
    using Chars = char __attribute__((vector_size(32)));
    Chars chars;
    std::memcpy(&chars, &lanes, sizeof chars);
    return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb256(chars));
}
#endif

} // namespace velmora::logs
