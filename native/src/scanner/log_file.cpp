/*
 * Reads a whole log file into one reusable buffer and turns its lines into usage entries.
 * `read_entries` loads the file with `load`, rejects content that is not valid UTF-8, and hands
 * the rest to `parse_lines`. That function splits on newlines, trims each line, filters it with
 * `may_be_assistant_line` and, when a lookup is given, `is_line_of_stored_entry`, and lets the
 * member parser build the entry. The buffer and its capacity persist across calls, so one reader
 * reused over many files grows only when a file is larger than any before.
 */
#include "scanner/log_file.h"

#include "text/unicode.h"

#include <simdjson.h>

#include <cstdio>
#include <cstring>

namespace velmora::scanner {
namespace {

/// A stdio file closed on destruction.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Tab through carriage return covers \t, \n, \v, \f and \r, so this is the ASCII white-space set
// without depending on a locale.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

// Trims ASCII white space by index first, e.g. "\t{...}\r" becomes "{...}", so that the costlier
// Unicode trim runs only for lines that still start or end with a non-ASCII byte.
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
    if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                          static_cast<unsigned char>(line.back()) >= 0x80)) {
        return text::trim_whitespace(line);
    }
    return line;
}

// The file's byte count, or nullopt when it cannot be opened or a read fails; the data is followed
// by SIMDJSON_PADDING zero bytes, so a padded parse of any line, even the last, stays inside the
// buffer.
std::optional<std::size_t> LogFileReader::load(const std::filesystem::path& path) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::nullopt;
    }
    std::size_t size = 0;
    for (;;) {
        // Keeps room for at least one data byte besides the padding so each read can make
        // progress; from an empty buffer the first growth gives 1 << 20 = 1048576 bytes, and later
        // ones double.
        if (m_capacity - size < simdjson::SIMDJSON_PADDING + 1) {
            const std::size_t grown = std::max<std::size_t>(m_capacity * 2, 1 << 20);
            // The new bytes are left uninitialised; only the `size` bytes already read are copied
            // over.
            auto bigger = std::make_unique_for_overwrite<char[]>(grown);
            if (size > 0) {
                std::memcpy(bigger.get(), m_buffer.get(), size);
            }
            m_buffer = std::move(bigger);
            m_capacity = grown;
        }
        const std::size_t room = m_capacity - size - simdjson::SIMDJSON_PADDING;
        const std::size_t got = std::fread(m_buffer.get() + size, 1, room, file.get());
        size += got;
        // A short read means end of file or an error, and ferror tells them apart; a read that
        // fills `room` exactly loops again, grows the buffer, and the next read returns 0.
        if (got < room) {
            if (std::ferror(file.get())) {
                return std::nullopt;
            }
            break;
        }
    }
    // Zeroes the padding after the data on every load, since the buffer keeps bytes from earlier
    // files.
    std::memset(m_buffer.get() + size, 0, simdjson::SIMDJSON_PADDING);
    return size;
}

// Appends to `entries` without clearing it; false when the file cannot be read or is not valid
// UTF-8, in which case nothing is appended.
bool LogFileReader::read_entries(const std::filesystem::path& path, std::vector<UsageEntry>& entries,
                                 UuidLookup* skip_stored) {
    const auto size = load(path);
    if (!size) {
        return false;
    }
    const std::string_view content(m_buffer.get(), *size);
    if (!text::is_valid_utf8(content)) {
        return false;
    }
    parse_lines(content, entries, skip_stored);
    return true;
}

// A last line without a trailing newline is still parsed, a "\r\n" ending is removed by the trim,
// empty lines are skipped, and lines the parser rejects are dropped without an error.
void LogFileReader::parse_lines(std::string_view content, std::vector<UsageEntry>& entries, UuidLookup* skip_stored) {
    const char* cursor = content.data();
    const char* const end = content.data() + content.size();
    while (cursor < end) {
        const char* newline = static_cast<const char*>(std::memchr(cursor, '\n', static_cast<std::size_t>(end - cursor)));
        const char* line_end = newline != nullptr ? newline : end;
        const std::string_view line = trim_log_line(std::string_view(cursor, static_cast<std::size_t>(line_end - cursor)));
        if (!line.empty() && may_be_assistant_line(line) &&
            (skip_stored == nullptr || !is_line_of_stored_entry(line, *skip_stored))) {
            if (auto entry = m_parser.parse_padded_candidate(line)) {
                entries.push_back(std::move(*entry));
            }
        }
        cursor = newline != nullptr ? newline + 1 : end;
    }
}

} // namespace velmora::scanner
