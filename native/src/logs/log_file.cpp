#include "logs/log_file.h"

#include "logs/candidate_lines.h"
#include "text/unicode.h"

#include <simdjson.h>

#include <cstdio>
#include <cstring>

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
    // Other white space (U+0085, U+00A0, U+2028, ...) is multi-byte: only then is the full trim needed.
    if (!line.empty() &&
        (static_cast<unsigned char>(line.front()) >= 0x80 || static_cast<unsigned char>(line.back()) >= 0x80)) {
        return text::trim_whitespace(line);
    }
    return line;
}

void LogFileReader::reserve(std::size_t kept, std::size_t needed) {
    if (m_capacity >= needed) {
        return;
    }
    const std::size_t grown = std::max(needed, m_capacity * 2);
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (kept > 0) {
        std::memcpy(bigger.get(), m_buffer.get(), kept);
    }
    m_buffer = std::move(bigger);
    m_capacity = grown;
}

bool LogFileReader::read_entries(const std::filesystem::path& path, std::vector<UsageEntry>& entries,
                                 UuidLookup* skip_stored) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return false;
    }
    // The file is read in steps small enough to stay in the processor's cache while each step is validated,
    // scanned and parsed; an incomplete last line waits at the buffer's start for the next step. UTF-8 is valid
    // across an ASCII byte exactly when it is valid on both sides, so each step validates up to its last ASCII
    // byte, and checking step by step is checking the file. The entries of a file found invalid later on are
    // taken back.
    const std::size_t first_entry = entries.size();
    const auto fail = [&] {
        entries.resize(first_entry);
        return false;
    };
    std::size_t kept = 0;      // bytes of an incomplete line at the buffer's start
    std::size_t validated = 0; // bytes at the buffer's start known to be valid UTF-8
    for (;;) {
        reserve(kept, kept + read_step + simdjson::SIMDJSON_PADDING);
        const std::size_t got = std::fread(m_buffer.get() + kept, 1, read_step, file.get());
        const bool at_end = got < read_step;
        if (at_end && std::ferror(file.get())) {
            return fail();
        }
        const std::string_view text(m_buffer.get(), kept + got);
        std::size_t checked_end = text.size();
        while (!at_end && checked_end > validated && static_cast<unsigned char>(text[checked_end - 1]) >= 0x80) {
            --checked_end;
        }
        if (!text::is_valid_utf8(text.substr(validated, checked_end - validated))) {
            return fail();
        }
        validated = checked_end;

        m_candidates.clear();
        const std::size_t whole = find_candidate_lines(text, m_candidates);
        if (!at_end && !m_candidates.empty() &&
            m_candidates.back().data() + m_candidates.back().size() > text.data() + whole) {
            m_candidates.pop_back(); // the incomplete last line, scanned again with the rest of it
        }
        // The bytes after each line (more text, or the reserved padding) are readable, as the parser needs.
        parse_candidates(entries, skip_stored);
        if (at_end) {
            return true;
        }
        kept = text.size() - whole;
        validated -= whole;
        std::memmove(m_buffer.get(), m_buffer.get() + whole, kept);
    }
}

void LogFileReader::parse_lines(std::string_view content, std::vector<UsageEntry>& entries, UuidLookup* skip_stored) {
    m_candidates.clear();
    find_candidate_lines(content, m_candidates);
    parse_candidates(entries, skip_stored);
}

void LogFileReader::parse_candidates(std::vector<UsageEntry>& entries, UuidLookup* skip_stored) {
    for (const std::string_view untrimmed : m_candidates) {
        // Trimming keeps the marker that made the line a candidate: white space holds none of its bytes.
        const std::string_view line = trim_log_line(untrimmed);
        if (line.empty() || (skip_stored != nullptr && is_line_of_stored_entry(line, *skip_stored))) {
            continue;
        }
        if (auto entry = m_parser.parse_padded_candidate(line)) {
            entries.push_back(std::move(*entry));
        }
    }
}

} // namespace velmora::logs
