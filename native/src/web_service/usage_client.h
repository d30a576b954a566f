#pragma once

#include "timeutil/rfc3339.h"
#include "web_service/real_limits.h"

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::web_service {

/// Bounds and clock of one usage request.
struct UsageRequestOptions {
    /// Longest wait for the connection (and TLS) to be made.
    std::chrono::milliseconds connect_timeout{10'000};
    /// Longest duration of the whole exchange, redirects included.
    std::chrono::milliseconds total_timeout{30'000};
    /// The current UTC time, read once after the answer is parsed; empty means the system clock.
    std::function<timeutil::Instant()> now;
};

/// `bytes` with every byte but ASCII letters, digits, '-', '.', '_' and '~' written as '%' and two upper-case
/// hexadecimal digits, so that it stays one path segment.
[[nodiscard]] std::string percent_encode_path_segment(std::string_view bytes);

/// The organisation usage URL below `origin` (scheme and host, no trailing slash) for `organization_id`.
[[nodiscard]] std::string organization_usage_url(std::string_view origin, std::string_view organization_id);

/// Asks the web service at `origin` for the usage of `organization_id`, signed in with `session_key` (already
/// trimmed), over a new client of its own. Blocks the calling thread until the exchange ends or a time-out.
/// Result: the answer read by `parse_usage_response`, or the failure's message: "réseau: …" when no answer came
/// (no connection to the service, no answer in time, or the client's description), "HTTP {status} — …" with one
/// text for a refused key (401, 403), too many requests (429), the service failing (5xx) and any other status,
/// "réponse illisible: …", or the client's description alone. The key appears
/// in no message.
[[nodiscard]] std::expected<RealLimits, std::string> fetch_organization_usage(std::string_view origin,
                                                                              std::string_view session_key,
                                                                              std::string_view organization_id,
                                                                              const UsageRequestOptions& options = {});

/// The usage request of `get_real_limits` over this client, to the web service at `origin`.
[[nodiscard]] UsageRequest https_usage_request(std::string origin, UsageRequestOptions options = {});

} // namespace velmora::web_service
