#pragma once

#include "logs/log_line.h"
#include "logs/stored_entry_line.h"
#include "logs/usage_entry.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace velmora::logs {

/// Reads session log files to their end and turns their lines into entries. Keeps one read buffer and one parser
/// between files, so a run over many files allocates only for the entries it yields. One per thread.
class LogFileReader {
public:
    LogFileReader() = default;
    LogFileReader(const LogFileReader&) = delete;
    LogFileReader& operator=(const LogFileReader&) = delete;

    /// Appends the entries of the file at `path` to `entries`, in line order. A file that cannot be read, or that
    /// is not valid UTF-8 anywhere, adds nothing. Lines are split at line feeds (a carriage return before one
    /// belongs to the line end), trimmed of Unicode white space, and skipped when empty.
    /// With `skip_stored`, lines that `is_line_of_stored_entry` tells to be of a stored entry are left out unparsed
    /// (for callers to whom such an entry changes nothing).
    /// Returns false when the file could not be read or was not valid UTF-8.
    bool read_entries(const std::filesystem::path& path, std::vector<UsageEntry>& entries,
                      UuidLookup* skip_stored = nullptr);

    /// The entries of the text `content` (already valid UTF-8; it must be followed by at least
    /// simdjson::SIMDJSON_PADDING readable bytes); `skip_stored` as for `read_entries`.
    void parse_lines(std::string_view content, std::vector<UsageEntry>& entries, UuidLookup* skip_stored = nullptr);

private:
    /// Bytes read from a file at once: about one core's second-level cache. Smaller steps spend more on the calls
    /// and on the incomplete line carried from step to step than they gain in locality.
    static constexpr std::size_t read_step = 512 * 1024;

    /// Parses the lines in m_candidates, which view into text followed by at least simdjson::SIMDJSON_PADDING
    /// readable bytes.
    void parse_candidates(std::vector<UsageEntry>& entries, UuidLookup* skip_stored);

    /// Makes m_buffer hold at least `needed` bytes, keeping its first `kept`.
    void reserve(std::size_t kept, std::size_t needed);

    std::unique_ptr<char[]> m_buffer;
    /// The lines of the current file that may be entries.
    std::vector<std::string_view> m_candidates;
    std::size_t m_capacity = 0;
    LogLineParser m_parser;
};

/// `line` without Unicode white space at both ends. `line` must be valid UTF-8.
[[nodiscard]] std::string_view trim_log_line(std::string_view line);

} // namespace velmora::logs
