#include "logs/log_file.h"

#include "platform/fs.h"
#include "text/unicode.h"

#include <simdjson.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <new>

namespace velmora::logs {
namespace {

/// A stdio file closed on destruction.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// False when the start of a line shows that it cannot be a JSON object: its first byte that is not ASCII white
/// space is neither '{' nor possibly part of other white space.
bool may_open_object(std::string_view line_start) {
    for (const char c : line_start) {
        if (!is_ascii_space(c)) {
            return c == '{' || static_cast<unsigned char>(c) >= 0x80;
        }
    }
    return true;
}

/// As `may_open_object` for the end of a line and '}'.
bool may_close_object(std::string_view line_end) {
    for (auto c = line_end.rbegin(); c != line_end.rend(); ++c) {
        if (!is_ascii_space(*c)) {
            return *c == '}' || static_cast<unsigned char>(*c) >= 0x80;
        }
    }
    return true;
}

} // namespace

std::string_view trim_log_line(std::string_view line) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && is_ascii_space(line[begin])) {
        ++begin;
    }
    while (end > begin && is_ascii_space(line[end - 1])) {
        --end;
    }
    line = line.substr(begin, end - begin);
    // Other white space (U+0085, U+00A0, U+2028, ...) is multi-byte: only then is the full trim needed, and only on
    // valid text can it tell white space from the broken sequences around it.
    if (!line.empty() &&
        (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80) &&
        text::is_valid_utf8(line)) {
        return text::trim_whitespace(line);
    }
    return line;
}

std::optional<std::uint64_t> tail_digest(std::FILE* file, std::uint64_t offset) {
    const std::uint64_t begin = offset > tail_digest_bytes ? offset - tail_digest_bytes : 0;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
        std::fseek(file, static_cast<long>(begin), SEEK_SET) != 0) {
        return std::nullopt;
    }
    std::array<char, tail_digest_bytes> bytes{};
    const auto size = static_cast<std::size_t>(offset - begin);
    if (std::fread(bytes.data(), 1, size, file) != size) {
        return std::nullopt;
    }
    return std::hash<std::string_view>{}(std::string_view(bytes.data(), size));
}

bool LogFileReader::read_entries(const std::filesystem::path& path, std::vector<UsageEntry>& entries,
                                 UuidLookup* skip_stored) {
    return read_entries_from(path, std::nullopt, entries, skip_stored).has_value();
}

std::optional<ReadExtent> LogFileReader::read_entries_from(const std::filesystem::path& path,
                                                           std::optional<ResumePoint> from,
                                                           std::vector<UsageEntry>& entries, UuidLookup* skip_stored) {
    File file(platform::open_for_reading(path));
    if (!file) {
        return std::nullopt;
    }
    // The same file, grown by appends only, still has the bytes it had before the resume point; anything else
    // (rewritten, cut and written again) is read whole. The digest is taken on this open file, which the reading
    // goes on with, so a file replaced meanwhile cannot pass for the one checked.
    ReadExtent extent;
    std::uint64_t origin = 0; // the file offset of the buffer's first byte
    if (from && from->offset > 0 && tail_digest(file.get(), from->offset) == from->digest) {
        extent.resumed = true;
        origin = from->offset;
    }
    if (std::fseek(file.get(), static_cast<long>(origin), SEEK_SET) != 0) {
        return std::nullopt;
    }
    if (!m_buffer) {
        m_capacity = longest_kept_line + read_step + simdjson::SIMDJSON_PADDING;
        m_buffer = std::make_unique_for_overwrite<char[]>(m_capacity);
    }
    // The file is read in steps small enough to stay in the processor's cache while each step is scanned and its
    // candidate lines parsed. The incomplete last line of a step waits at the buffer's start for the rest of it,
    // unless it is too long: then only the few bytes the scan has not reached yet are kept. Each byte is scanned
    // once; UTF-8 is checked by the parser, on the candidate lines alone.
    const std::size_t first_entry = entries.size();
    CandidateLineFinder finder(origin);
    std::size_t filled = 0;
    bool long_line_may_be_entry = true; // for the line being scanned once it is no longer kept
    for (;;) {
        const std::size_t got = std::fread(m_buffer.get() + filled, 1, read_step, file.get());
        const bool at_end = got < read_step;
        if (at_end && std::ferror(file.get())) {
            entries.resize(first_entry);
            return std::nullopt;
        }
        filled += got;
        const std::string_view window(m_buffer.get(), filled);
        const std::uint64_t window_end = origin + filled;
        m_spans.clear();
        if (at_end) {
            finder.scan(window, origin, window_end, m_spans);
            extent.end.offset = finder.line_begin();
            finder.finish(window_end, m_spans);
        } else if (filled > CandidateLineFinder::reach) {
            finder.scan(window, origin, window_end - CandidateLineFinder::reach, m_spans);
        }
        // The bytes after each line (more text, or the reserved padding) are readable, as the parser needs.
        for (const LineSpan& span : m_spans) {
            if (span.begin >= origin) {
                parse_line(window.substr(span.begin - origin, span.end - span.begin), entries, skip_stored);
            } else if (long_line_may_be_entry && may_close_object(window.substr(0, span.end - origin))) {
                // A line that is no longer kept: its start lies before the buffer, its end inside it.
                parse_long_line(path, span, entries, skip_stored);
            }
        }
        if (at_end) {
            const auto digest = tail_digest(file.get(), extent.end.offset);
            if (!digest) {
                entries.resize(first_entry);
                return std::nullopt;
            }
            extent.end.digest = *digest;
            return extent;
        }
        std::uint64_t keep_from = finder.scanned();
        if (const std::uint64_t line_begin = finder.line_begin(); line_begin >= origin) {
            if (window_end - line_begin <= longest_kept_line) {
                keep_from = line_begin;
            } else {
                long_line_may_be_entry = may_open_object(window.substr(line_begin - origin));
            }
        }
        filled = window_end - keep_from;
        std::memmove(m_buffer.get(), m_buffer.get() + (keep_from - origin), filled);
        origin = keep_from;
        if (m_between_steps && !m_between_steps()) {
            entries.resize(first_entry);
            return std::nullopt;
        }
    }
}

void LogFileReader::parse_long_line(const std::filesystem::path& path, LineSpan span, std::vector<UsageEntry>& entries,
                                    UuidLookup* skip_stored) {
    const std::uint64_t length = span.end - span.begin;
    if (length > simdjson::SIMDJSON_MAXSIZE_BYTES) {
        return; // longer than any text the parser takes
    }
    const auto size = static_cast<std::size_t>(length);
    const std::unique_ptr<char[]> line(new (std::nothrow) char[size + simdjson::SIMDJSON_PADDING]);
    std::ifstream in(path, std::ios::binary);
    if (!line || !in.seekg(static_cast<std::streamoff>(span.begin)) ||
        !in.read(line.get(), static_cast<std::streamsize>(size))) {
        return;
    }
    parse_line(std::string_view(line.get(), size), entries, skip_stored);
}

void LogFileReader::parse_lines(std::string_view content, std::vector<UsageEntry>& entries, UuidLookup* skip_stored) {
    CandidateLineFinder finder;
    m_spans.clear();
    finder.scan(content, 0, content.size(), m_spans);
    finder.finish(content.size(), m_spans);
    for (const LineSpan& span : m_spans) {
        parse_line(content.substr(span.begin, span.end - span.begin), entries, skip_stored);
    }
}

void LogFileReader::parse_line(std::string_view untrimmed, std::vector<UsageEntry>& entries, UuidLookup* skip_stored) {
    // Trimming keeps the marker that made the line a candidate: white space holds none of its bytes.
    const std::string_view line = trim_log_line(untrimmed);
    if (line.empty() || (skip_stored != nullptr && is_line_of_stored_entry(line, *skip_stored))) {
        return;
    }
    if (auto entry = m_parser.parse_padded_candidate(line)) {
        entries.push_back(std::move(*entry));
    }
}

} // namespace velmora::logs
