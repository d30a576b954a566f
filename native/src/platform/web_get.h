#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

namespace velmora::platform {

/// One HTTP(S) GET through the system's client. Windows only: WinHTTP, with the system's certificate store, and
/// the proxy of the Windows settings unless `proxy` names one.
struct WebGet {
    std::string url;
    std::vector<std::string> header_lines; ///< "Name: value"
    std::string proxy;                     ///< a proxy URL or host:port; empty: the system's settings
    std::string proxy_bypass;              ///< hosts that bypass `proxy`, separated by "," or ";"
    int max_redirects = 10;                ///< followed automatically, https to http excepted
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds total_timeout{30'000};
};

struct WebAnswer {
    long status = 0;
    std::string body; ///< gzip already decoded
};

/// Why an exchange failed, and whether the final answer's head had arrived by then (the body failed).
struct WebFailure {
    enum class Kind {
        other,
        no_connection, ///< the host or the proxy could not be resolved or reached
        timed_out,     ///< no answer in time
    };
    std::string description;
    bool after_head = false;
    Kind kind = Kind::other;
};

[[nodiscard]] std::expected<WebAnswer, WebFailure> web_get(const WebGet& request);

} // namespace velmora::platform
