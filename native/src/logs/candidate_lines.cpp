/*
 * Scans text in pieces for lines holding an assistant marker: possible markers in each block are
 * confirmed exactly, and each line feed closes the current line, kept when a marker lay in it.
 * `finish` closes the last line.
 */
#include "logs/candidate_lines.h"

#include "logs/block_scanner.h"
#include "logs/log_line.h"

#include <bit>

namespace velmora::logs {

void CandidateLineFinder::scan(std::string_view window, std::uint64_t window_begin, std::uint64_t to,
                               std::vector<LineSpan>& lines) {
    // Nothing new to scan; a repeated `to` changes nothing.
    if (to <= m_scanned) {
        return;
    }
    const auto from = static_cast<std::size_t>(m_scanned - window_begin);
    const auto until = static_cast<std::size_t>(to - window_begin);
    scan_blocks<LineFeedsAndMarkers>(window, from, until, m_code, [&](std::size_t offset, const auto& masks) {
        std::uint64_t markers = 0;
        for (std::uint64_t maybe = masks[LineFeedsAndMarkers::maybe_markers]; maybe != 0; maybe &= maybe - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(maybe));
            if (is_assistant_marker_at(window, offset + bit)) {
                markers |= std::uint64_t{1} << bit;
            }
        }
        for (std::uint64_t feeds = masks[LineFeedsAndMarkers::line_feeds]; feeds != 0; feeds &= feeds - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(feeds));
            // Markers below the feed belong to the line it ends; a feed at bit 5 gives before =
            // 0b11111.
            const std::uint64_t before = (std::uint64_t{1} << bit) - 1;
            end_line(window_begin + offset + bit, (markers & before) != 0, lines);
            // Those markers are cleared, so the next line counts only later ones.
            markers &= ~before;
        }
        // Markers after the block's last feed carry over to the open line.
        m_has_marker = m_has_marker || markers != 0;
        return true;
    });
    m_scanned = to;
}

void CandidateLineFinder::finish(std::uint64_t end, std::vector<LineSpan>& lines) {
    // An empty tail (text ending in a line feed) adds no line.
    if (m_line_begin < end && m_has_marker) {
        lines.push_back({m_line_begin, end});
    }
    m_line_begin = end;
    m_has_marker = false;
}

void CandidateLineFinder::end_line(std::uint64_t end, bool marker_before, std::vector<LineSpan>& lines) {
    if (m_has_marker || marker_before) {
        lines.push_back({m_line_begin, end});
    }
    // The next line starts past the feed, which no span includes.
    m_line_begin = end + 1;
    m_has_marker = false;
}

void find_candidate_lines(std::string_view content, std::vector<std::string_view>& lines, VectorCode code) {
    CandidateLineFinder finder(code);
    std::vector<LineSpan> spans;
    finder.scan(content, 0, content.size(), spans);
    finder.finish(content.size(), spans);
    for (const LineSpan& span : spans) {
        lines.push_back(content.substr(span.begin, span.end - span.begin));
    }
}

} // namespace velmora::logs
