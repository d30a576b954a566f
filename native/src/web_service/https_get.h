#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::web_service {

/// The proxy of a request, from the proxy variables of the environment and from nothing else.
struct ProxySettings {
    std::string proxy;    ///< empty: no proxy
    std::string no_proxy; ///< hosts that bypass the proxy, as the variable lists them
};

/// The proxy for a URL of `url`'s scheme: `HTTPS_PROXY` (https) or `HTTP_PROXY` (http), else `ALL_PROXY`, each in
/// either case; `NO_PROXY` for the hosts that bypass it.
[[nodiscard]] ProxySettings proxy_from_environment(std::string_view url);

/// True when `text` begins with `prefix` (lower-case ASCII), case aside.
[[nodiscard]] bool ascii_iequals_prefix(std::string_view text, std::string_view prefix);

/// One GET of the usage request: redirects followed (at most 10, http and https only), gzip accepted.
struct HttpsGet {
    std::string url;
    std::vector<std::string> header_lines; ///< "Name: value", each valid in a header
    ProxySettings proxy;
    std::chrono::milliseconds connect_timeout{10'000}; ///< for the connection and TLS
    std::chrono::milliseconds total_timeout{30'000};   ///< for the whole exchange
};

/// The final answer of an exchange.
struct HttpsAnswer {
    long status = 0;
    std::string body;
};

/// Makes the exchange over the system's HTTPS client (libcurl on Linux, WinHTTP on Windows). Its failure as the
/// command reports it: "réseau: …" when it failed before the final answer's head arrived, the client's description
/// alone after that, "réponse illisible: …" for a status line without a code.
[[nodiscard]] std::expected<HttpsAnswer, std::string> https_get(const HttpsGet& request);

} // namespace velmora::web_service
