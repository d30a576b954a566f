#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

/// One priced assistant entry of a session log; fields in the column order of `usage_entries`.
struct UsageEntry {
    std::string uuid;
    std::string session_id;
    /// The log's `timestamp` text, verbatim (neither parsed nor validated).
    std::string timestamp;
    /// The model name as the log writes it (not lower-cased).
    std::string model;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    /// Five-minute plus one-hour cache writes.
    std::int64_t cache_creation_tokens = 0;
    std::int64_t cache_read_tokens = 0;
    /// Cost in US dollars.
    double cost_usd = 0.0;
    /// Last piece of the working folder; empty when the line has none.
    std::string project;
    /// Identifies the API response the line belongs to (several lines share one response); absent unless the line
    /// carries both a non-empty `message.id` and a non-empty `requestId`.
    std::optional<std::string> response_key;

    /// Sum of the four token counts, wrapping around in 64-bit two's complement.
    [[nodiscard]] std::int64_t token_total() const noexcept {
        const std::uint64_t sum = static_cast<std::uint64_t>(input_tokens) + static_cast<std::uint64_t>(output_tokens) +
                                  static_cast<std::uint64_t>(cache_creation_tokens) +
                                  static_cast<std::uint64_t>(cache_read_tokens);
        return static_cast<std::int64_t>(sum);
    }

    friend bool operator==(const UsageEntry&, const UsageEntry&) = default;
};

} // namespace velmora
