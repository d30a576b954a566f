#include "logs/candidate_lines.h"

#include "logs/byte_vectors.h"
#include "logs/log_line.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace velmora::logs {
namespace {

// The text is cut into blocks of 64 bytes. For each block a kernel gives two bit masks, bit i for the byte at i:
// line feeds, and the positions where a marker may start (a quote, 'a' and a quote ten bytes on, as `"assistant"`
// has; or a backslash, 'u' and '6' or '7' four bytes on, as a `\u00XX` escape of one of its letters has). Those
// rare positions are then checked exactly.
constexpr std::size_t block_size = 64;
/// The bytes past a block's end that the kernels read.
constexpr std::size_t reach = 10;
/// Blocks given to a kernel at once, so that the call through a pointer costs nothing per block; one bit each in
/// the kernel's answer.
constexpr std::size_t blocks_per_call = 64;

struct BlockMasks {
    std::uint64_t line_feeds = 0;
    std::uint64_t maybe_markers = 0;
};

/// Fills `masks[0..count)` for the blocks from `bytes` (count at most blocks_per_call); reads
/// `count * block_size + reach` bytes. Returns bit b set when block b has a line feed or a possible marker; the
/// masks of the other blocks are left unwritten.
using MaskKernel = std::uint64_t (*)(const char* bytes, std::size_t count, BlockMasks* masks);

// Portable kernel: 16-byte vectors, whose lanes become bits by a multiplication.
std::uint64_t masks_portable(const char* bytes, std::size_t count, BlockMasks* masks) {
    std::uint64_t busy = 0;
    for (std::size_t b = 0; b < count; ++b) {
        BlockMasks out;
        for (std::size_t part = 0; part < block_size; part += 16) {
            const char* const at = bytes + b * block_size + part;
            const Vector16 first = load16(at);
            const Vector16 second = load16(at + 1);
            const Vector16 fifth = load16(at + 4);
            const Vector16 eleventh = load16(at + 10);
            const auto quoted_a = (first == '"') & (second == 'a') & (eleventh == '"');
            const auto letter_escape = (first == '\\') & (second == 'u') & ((fifth | 1) == '7');
            out.line_feeds |= lane_bits16(reinterpret_cast<Vector16>(first == '\n')) << part;
            out.maybe_markers |= lane_bits16(reinterpret_cast<Vector16>(quoted_a | letter_escape)) << part;
        }
        if ((out.line_feeds | out.maybe_markers) != 0) {
            masks[b] = out;
            busy |= std::uint64_t{1} << b;
        }
    }
    return busy;
}

// AVX2 kernel: 32-byte vectors, whose lanes become bits by the byte mask instruction.
__attribute__((target("avx2"))) std::uint64_t masks_avx2(const char* bytes, std::size_t count, BlockMasks* masks) {
    std::uint64_t busy = 0;
    for (std::size_t b = 0; b < count; ++b) {
        BlockMasks out;
        for (std::size_t part = 0; part < block_size; part += 32) {
            const char* const at = bytes + b * block_size + part;
            const Vector32 first = load32(at);
            const Vector32 second = load32(at + 1);
            const Vector32 fifth = load32(at + 4);
            const Vector32 eleventh = load32(at + 10);
            const auto quoted_a = (first == '"') & (second == 'a') & (eleventh == '"');
            const auto letter_escape = (first == '\\') & (second == 'u') & ((fifth | 1) == '7');
            out.line_feeds |= lane_bits32(reinterpret_cast<Vector32>(first == '\n')) << part;
            out.maybe_markers |= lane_bits32(reinterpret_cast<Vector32>(quoted_a | letter_escape)) << part;
        }
        if ((out.line_feeds | out.maybe_markers) != 0) {
            masks[b] = out;
            busy |= std::uint64_t{1} << b;
        }
    }
    return busy;
}

MaskKernel kernel_for(VectorCode code) noexcept {
    return use_avx2(code) ? masks_avx2 : masks_portable;
}

/// Splits the text into lines block by block and keeps those with a marker.
class LineCollector {
public:
    LineCollector(std::string_view content, std::vector<std::string_view>& lines)
        : m_content(content), m_lines(lines) {}

    /// Takes the masks of the block at `offset`; bits for bytes past the content's end must be clear.
    void take(std::size_t offset, BlockMasks masks) {
        std::uint64_t markers = 0;
        for (std::uint64_t maybe = masks.maybe_markers; maybe != 0; maybe &= maybe - 1) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(maybe));
            if (is_assistant_marker_at(m_content, offset + bit)) {
                markers |= std::uint64_t{1} << bit;
            }
        }
        for (std::uint64_t feeds = masks.line_feeds; feeds != 0; feeds &= feeds - 1) {
            const auto bit = static_cast<unsigned>(__builtin_ctzll(feeds));
            const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
            end_line(offset + bit, (markers & before) != 0);
            markers &= ~before;
        }
        m_has_marker = m_has_marker || markers != 0;
    }

    /// Ends the last line, which needs no line feed; the offset past the last line feed.
    std::size_t finish() {
        const std::size_t after_last_feed = m_begin;
        if (m_begin < m_content.size()) {
            end_line(m_content.size(), false);
        }
        return after_last_feed;
    }

private:
    void end_line(std::size_t end, bool marker_in_block) {
        if (m_has_marker || marker_in_block) {
            m_lines.push_back(m_content.substr(m_begin, end - m_begin));
        }
        m_begin = end + 1;
        m_has_marker = false;
    }

    std::string_view m_content;
    std::vector<std::string_view>& m_lines;
    std::size_t m_begin = 0;
    bool m_has_marker = false;
};

} // namespace

std::size_t find_candidate_lines(std::string_view content, std::vector<std::string_view>& lines, VectorCode code) {
    const MaskKernel kernel = kernel_for(code);
    LineCollector collector(content, lines);
    std::array<BlockMasks, blocks_per_call> masks;
    std::size_t offset = 0;
    // Whole blocks whose reach lies inside the content are read in place.
    while (offset + block_size + reach <= content.size()) {
        const std::size_t count = std::min(blocks_per_call, (content.size() - reach - offset) / block_size);
        for (std::uint64_t busy = kernel(content.data() + offset, count, masks.data()); busy != 0; busy &= busy - 1) {
            const auto b = static_cast<std::size_t>(__builtin_ctzll(busy));
            collector.take(offset + b * block_size, masks[b]);
        }
        offset += count * block_size;
    }
    // The rest, fewer than block_size + reach bytes, from a copy followed by zeros (which match nothing).
    while (offset < content.size()) {
        std::array<char, block_size + reach> tail{};
        const std::size_t left = std::min(content.size() - offset, tail.size());
        std::memcpy(tail.data(), content.data() + offset, left);
        if (kernel(tail.data(), 1, masks.data()) == 0) {
            masks[0] = {};
        }
        const std::size_t valid = std::min(left, block_size);
        const std::uint64_t inside = valid == block_size ? ~std::uint64_t{0} : (std::uint64_t{1} << valid) - 1;
        collector.take(offset, {masks[0].line_feeds & inside, masks[0].maybe_markers & inside});
        offset += block_size;
    }
    return collector.finish();
}

} // namespace velmora::logs
