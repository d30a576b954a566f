#pragma once

#include "logs/candidate_lines.h"
#include "logs/log_line.h"
#include "logs/stored_entry_line.h"
#include "logs/usage_entry.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::logs {

/// Where a read of a file that has only grown may begin: past a line feed, with a digest of the bytes before it
/// (`tail_digest`), by which the reader tells that they are still the same.
struct ResumePoint {
    std::uint64_t offset = 0;
    std::uint64_t digest = 0;

    bool operator==(const ResumePoint&) const = default;
};

/// What a read covered: whether it began at the resume point it was given, and the resume point past its last line
/// feed, before which every line was read (by this read or by the one it resumed).
struct ReadExtent {
    bool resumed = false;
    ResumePoint end;
};

/// Reads session log files to their end and turns their lines into entries. Keeps one read buffer and one parser
/// between files, so a run over many files allocates only for the entries it yields. One per thread.
class LogFileReader {
public:
    LogFileReader() = default;
    LogFileReader(const LogFileReader&) = delete;
    LogFileReader& operator=(const LogFileReader&) = delete;

    /// Appends the entries of the file at `path` to `entries`, in line order. Lines are split at line feeds (a
    /// carriage return before one belongs to the line end), trimmed of Unicode white space, and skipped when empty;
    /// a line that is not valid UTF-8 is no entry, like any other line that does not parse.
    /// With `skip_stored`, lines that `is_line_of_stored_entry` tells to be of a stored entry are left out unparsed
    /// (for callers to whom such an entry changes nothing).
    /// Reads in time linear in the file's size and holds about two read steps of it, whatever its lines' lengths,
    /// plus the one line being parsed when a line longer than a step may be an entry.
    /// Returns false, adding nothing, when the file could not be read.
    bool read_entries(const std::filesystem::path& path, std::vector<UsageEntry>& entries,
                      UuidLookup* skip_stored = nullptr);

    /// As `read_entries`, but reading only the lines from `from` on when the file's bytes before it still have its
    /// digest (else the whole file). Returns what was read, or none when the file could not be read.
    std::optional<ReadExtent> read_entries_from(const std::filesystem::path& path, std::optional<ResumePoint> from,
                                                std::vector<UsageEntry>& entries, UuidLookup* skip_stored = nullptr);

    /// The entries of the text `content` (it must be followed by at least simdjson::SIMDJSON_PADDING readable
    /// bytes); `skip_stored` as for `read_entries`.
    void parse_lines(std::string_view content, std::vector<UsageEntry>& entries, UuidLookup* skip_stored = nullptr);

    /// The bytes of the read buffer the reader holds between files.
    [[nodiscard]] std::size_t buffer_bytes() const noexcept { return m_capacity; }

    /// Has `between` called after each read step of a file but its last; when it returns false, the read of that
    /// file ends as one that could not be read.
    void set_between_steps(std::function<bool()> between) { m_between_steps = std::move(between); }

private:
    /// Bytes read from a file at once: about one core's second-level cache. Smaller steps spend more on the calls
    /// and on the incomplete line carried from step to step than they gain in locality.
    static constexpr std::size_t read_step = 512 * 1024;

    /// The longest incomplete line carried from one step to the next. A longer one is scanned on without keeping
    /// its bytes, and read again from the file at its end should it turn out to be a candidate.
    static constexpr std::size_t longest_kept_line = read_step;

    /// Trims and parses one candidate line, which must be followed by simdjson::SIMDJSON_PADDING readable bytes.
    void parse_line(std::string_view untrimmed, std::vector<UsageEntry>& entries, UuidLookup* skip_stored);

    /// Reads the candidate line `span` of the file at `path` again and parses it.
    void parse_long_line(const std::filesystem::path& path, LineSpan span, std::vector<UsageEntry>& entries,
                         UuidLookup* skip_stored);

    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    /// The candidate lines of the current step.
    std::vector<LineSpan> m_spans;
    LogLineParser m_parser;
    std::function<bool()> m_between_steps;
};

/// The digest of the up to `tail_digest_bytes` bytes before `offset` in the open `file`; none when they cannot be
/// read. A file rewritten in place, not only appended to, almost surely changes them: its last lines hold their own
/// uuids and times.
[[nodiscard]] std::optional<std::uint64_t> tail_digest(std::FILE* file, std::uint64_t offset);
inline constexpr std::size_t tail_digest_bytes = 4096;

/// `line` without Unicode white space at both ends. A line that is not valid UTF-8 loses only its ASCII white space:
/// it cannot be an entry anyway, and the parser rejects it.
[[nodiscard]] std::string_view trim_log_line(std::string_view line);

} // namespace velmora::logs
