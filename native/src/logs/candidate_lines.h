#pragma once

#include "logs/byte_vectors.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velmora::logs {

/// The pattern of the line pass, for the block scanner: line feeds, and the positions where a marker of
/// `is_assistant_marker_at` may start (a quote, 'a' and a quote ten bytes on, as `"assistant"` has; or a backslash,
/// 'u' and '6' or '7' four bytes on, as a `\u00XX` escape of one of its letters has).
struct LineFeedsAndMarkers {
    static constexpr std::size_t reach = 10;
    static constexpr std::size_t mask_count = 2;
    static constexpr std::size_t line_feeds = 0;
    static constexpr std::size_t maybe_markers = 1;

    template <class V> static void match(const char* at, Lanes<V>* lanes) noexcept {
        V first, second, fifth, eleventh;
        load(at, first);
        load(at + 1, second);
        load(at + 4, fifth);
        load(at + 10, eleventh);
        const auto quoted_a = (first == '"') & (second == 'a') & (eleventh == '"');
        const auto letter_escape = (first == '\\') & (second == 'u') & ((fifth | 1) == '7');
        lanes[line_feeds] = first == '\n';
        lanes[maybe_markers] = quoted_a | letter_escape;
    }
};

/// A line of a text by the offsets of its first byte and of the byte past its end (its line feed, if any).
struct LineSpan {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

/// Finds the lines of a text that `may_be_assistant_line` accepts (all other lines cannot be entries) while the
/// text arrives piece by piece, in one vector pass that finds line feeds and markers together and reads each byte
/// once, however long its line. Lines are split at line feeds; the last one needs none. Offsets count from the
/// text's first byte.
class CandidateLineFinder {
public:
    /// How many bytes past the last position it scans a scan reads.
    static constexpr std::size_t reach = LineFeedsAndMarkers::reach;

    explicit CandidateLineFinder(VectorCode code = VectorCode::widest) : m_code(code) {}

    /// A finder whose text starts at the offset `start` (the start of a line): the offsets it gives count from the
    /// same first byte as before it.
    explicit CandidateLineFinder(std::uint64_t start, VectorCode code = VectorCode::widest)
        : m_code(code), m_scanned(start), m_line_begin(start) {}

    /// Scans the text from where the last scan stopped up to the offset `to`, and appends the candidate lines that
    /// end on the way. `window` holds the bytes of the text from the offset `window_begin`: at least those from
    /// `scanned()` to `to` + `reach`, or to the text's end.
    void scan(std::string_view window, std::uint64_t window_begin, std::uint64_t to, std::vector<LineSpan>& lines);

    /// Ends the text at `end`, which must be scanned: appends the last line when it has no line feed, is not empty
    /// and is a candidate.
    void finish(std::uint64_t end, std::vector<LineSpan>& lines);

    /// The offset the next scan starts from.
    [[nodiscard]] std::uint64_t scanned() const noexcept { return m_scanned; }

    /// The offset of the first byte of the line being scanned (past the last line feed found).
    [[nodiscard]] std::uint64_t line_begin() const noexcept { return m_line_begin; }

private:
    void end_line(std::uint64_t end, bool marker_before, std::vector<LineSpan>& lines);

    VectorCode m_code;
    std::uint64_t m_scanned = 0;
    std::uint64_t m_line_begin = 0;
    bool m_has_marker = false;
};

/// Appends to `lines`, in order, every line of `content` that `may_be_assistant_line` accepts, untrimmed, without
/// its line feed; `code` as for `CandidateLineFinder`.
void find_candidate_lines(std::string_view content, std::vector<std::string_view>& lines,
                          VectorCode code = VectorCode::widest);

} // namespace velmora::logs
