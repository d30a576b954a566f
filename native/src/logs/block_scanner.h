#pragma once

// The vector pass over log text shared by every search for rare bytes: the text is cut into blocks of 64
// positions, a pattern gives a few bit masks per block (bit i for the position at i) with the widest vectors the
// processor has, and the caller reads the few set bits exactly.

#include "logs/byte_vectors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora::logs {

/// Positions per block: one bit each of a 64-bit mask.
inline constexpr std::size_t block_size = 64;

/// What a pass looks for. `match<V>(at, lanes)` sets, for the `sizeof(V)` positions from `at`, the lanes of each of
/// its `mask_count` tests; it reads at most `reach` bytes past those positions. Zero bytes must match no test: the
/// text's end is read as zeros.
template <class P>
concept BytePattern = requires(const char* at, Lanes<Vector16>* lanes) {
    { P::reach } -> std::convertible_to<std::size_t>;
    { P::mask_count } -> std::convertible_to<std::size_t>;
    P::template match<Vector16>(at, lanes);
};

/// The masks of one block, in the order of the pattern's tests.
template <class Pattern> using BlockMasks = std::array<std::uint64_t, Pattern::mask_count>;

namespace block_kernels {

/// The masks of the `count` blocks from `bytes` (count at most 64), which must be followed by `Pattern::reach`
/// readable bytes. Returns bit b set when block b has a bit set; only the masks of those blocks are written.
template <class Pattern, class V>
std::uint64_t masks_of_blocks(const char* bytes, std::size_t count, BlockMasks<Pattern>* masks) noexcept {
    std::uint64_t busy = 0;
    for (std::size_t b = 0; b < count; ++b) {
        BlockMasks<Pattern> block{};
        for (std::size_t part = 0; part < block_size; part += sizeof(V)) {
            Lanes<V> lanes[Pattern::mask_count];
            Pattern::template match<V>(bytes + b * block_size + part, lanes);
            for (std::size_t m = 0; m < Pattern::mask_count; ++m) {
                block[m] |= lane_bits(lanes[m]) << part;
            }
        }
        std::uint64_t any = 0;
        for (const std::uint64_t mask : block) {
            any |= mask;
        }
        if (any != 0) {
            masks[b] = block;
            busy |= std::uint64_t{1} << b;
        }
    }
    return busy;
}

// The entry points, one per vector width. Flattening compiles the whole kernel into each, so the 32-byte one runs
// as AVX2 code throughout, and is called only when the processor has it.
template <class Pattern>
[[gnu::flatten]] std::uint64_t portable(const char* bytes, std::size_t count, BlockMasks<Pattern>* masks) noexcept {
    return masks_of_blocks<Pattern, Vector16>(bytes, count, masks);
}

#if VELMORA_HAS_AVX2_CODE
template <class Pattern>
[[gnu::target("avx2"), gnu::flatten]] std::uint64_t avx2(const char* bytes, std::size_t count,
                                                         BlockMasks<Pattern>* masks) noexcept {
    return masks_of_blocks<Pattern, Vector32>(bytes, count, masks);
}
#endif

} // namespace block_kernels

/// Calls `visit(offset, masks)`, in order, for each block of the positions [begin, end) of `text` that has a bit
/// set; the blocks start at `begin`, `begin + block_size`, ..., and bits are set only for positions before `end`.
/// The pattern may read up to `Pattern::reach` bytes past `end`, as far as `text` goes; past its end it reads
/// zeros. Stops as soon as `visit` returns false, and then returns false. `end` must not exceed `text.size()`.
template <BytePattern Pattern, class Visit>
bool scan_blocks(std::string_view text, std::size_t begin, std::size_t end, VectorCode code, Visit&& visit) {
    using Kernel = std::uint64_t (*)(const char*, std::size_t, BlockMasks<Pattern>*) noexcept;
    Kernel kernel = block_kernels::portable<Pattern>;
#if VELMORA_HAS_AVX2_CODE
    if (use_avx2(code)) {
        kernel = block_kernels::avx2<Pattern>;
    }
#else
    (void)code;
#endif
    // Up to 64 blocks at once, so that the call through a pointer costs nothing per block.
    constexpr std::size_t blocks_per_call = 64;
    std::array<BlockMasks<Pattern>, blocks_per_call> masks;
    std::size_t offset = begin;
    // Whole blocks whose reach lies inside the text are read in place.
    while (offset + block_size <= end && offset + block_size + Pattern::reach <= text.size()) {
        const std::size_t count = std::min(
            {blocks_per_call, (end - offset) / block_size, (text.size() - Pattern::reach - offset) / block_size});
        for (std::uint64_t busy = kernel(text.data() + offset, count, masks.data()); busy != 0; busy &= busy - 1) {
            const auto b = static_cast<std::size_t>(std::countr_zero(busy));
            if (!visit(offset + b * block_size, masks[b])) {
                return false;
            }
        }
        offset += count * block_size;
    }
    // The rest block by block, from a copy followed by zeros.
    while (offset < end) {
        std::array<char, block_size + Pattern::reach> copy{};
        std::memcpy(copy.data(), text.data() + offset, std::min(text.size() - offset, copy.size()));
        BlockMasks<Pattern> block{};
        if (kernel(copy.data(), 1, &block) != 0) {
            const std::size_t inside = std::min(end - offset, block_size);
            const std::uint64_t keep = inside == block_size ? ~std::uint64_t{0} : (std::uint64_t{1} << inside) - 1;
            std::uint64_t any = 0;
            for (std::uint64_t& mask : block) {
                mask &= keep;
                any |= mask;
            }
            if (any != 0 && !visit(offset, block)) {
                return false;
            }
        }
        offset += block_size;
    }
    return true;
}

} // namespace velmora::logs
