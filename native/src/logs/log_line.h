#pragma once

#include "logs/prices.h"
#include "logs/usage_entry.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

/// Deepest nesting of arrays and objects a log line may have; a deeper line is not valid.
inline constexpr std::size_t max_log_line_depth = 128;

/// The integer rule: the member `name` of `value` when `value` is an object and the member holds a JSON integer
/// (no fraction, no exponent) within the signed 64-bit range; 0 in every other case. When the object has the member
/// more than once the last occurrence counts.
[[nodiscard]] std::int64_t json_i64_or_zero(simdjson::dom::element value, std::string_view name);

/// The project name of a working folder: the text after its last '/' or '\' (empty when it ends with one, the whole
/// text when it has none). Nothing when given nothing. The result views into `cwd`.
[[nodiscard]] std::optional<std::string_view> project_from_cwd(std::optional<std::string_view> cwd);

/// True when the bytes of `text` at `at` are `"assistant"` or a `\u00XX` escape of one of the letters of that word:
/// the markers `may_be_assistant_line` looks for.
[[nodiscard]] bool is_assistant_marker_at(std::string_view text, std::size_t at) noexcept;

/// False only for lines that cannot have `type` "assistant": such a line neither contains the bytes `"assistant"`
/// nor any `\u` escape of one of the letters of that word. Never false for a line `parse_usage_line` accepts.
[[nodiscard]] bool may_be_assistant_line(std::string_view line) noexcept;

/// Parses log lines into priced entries, reusing its buffers from line to line. Not thread-safe: one per thread.
class LogLineParser {
public:
    LogLineParser() = default;
    LogLineParser(const LogLineParser&) = delete;
    LogLineParser& operator=(const LogLineParser&) = delete;
    LogLineParser(LogLineParser&&) = default;
    LogLineParser& operator=(LogLineParser&&) = default;
    ~LogLineParser() = default;

    /// The entry of one trimmed log line, or nothing when the line is not a valid JSON assistant entry with usage.
    /// At least simdjson::SIMDJSON_PADDING readable bytes (of any value) must follow the line in memory, as they do
    /// when the line is a view into a buffer read with that much padding; the line is not copied.
    [[nodiscard]] std::optional<UsageEntry> parse_padded(std::string_view line);

    /// As `parse_padded` for a line that `may_be_assistant_line` has accepted already.
    [[nodiscard]] std::optional<UsageEntry> parse_padded_candidate(std::string_view line);

    /// As `parse_padded` for a line with no padding after it: copies the line into a reused buffer when it passes
    /// the pre-filter.
    [[nodiscard]] std::optional<UsageEntry> parse(std::string_view line);

private:
    [[nodiscard]] std::optional<UsageEntry> entry_from(simdjson::dom::element root);
    [[nodiscard]] bool neutralise_unrepresentable_numbers(std::string_view line);

    simdjson::dom::parser m_parser;
    /// Padded copy of the line given to `parse`.
    std::string m_copy;
    /// Padded copy of the line with the numbers simdjson cannot represent replaced, for the second parse.
    std::string m_number_copy;
    ModelPriceCache m_prices;
};

/// The entry of one trimmed, non-empty log line, or nothing (see `LogLineParser::parse`). Uses one parser per
/// thread.
[[nodiscard]] std::optional<UsageEntry> parse_usage_line(std::string_view line);

} // namespace velmora
