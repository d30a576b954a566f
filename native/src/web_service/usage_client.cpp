#include "web_service/usage_client.h"

#include "json/json_text.h"
#include "platform/env.h"
#include "text/unicode.h"
#include "web_service/web_service.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::web_service {
namespace {

constexpr long kMaxRedirects = 10;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

/// libcurl's global set-up is not safe to race with the first easy handles of other threads.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool ascii_iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view kUnreadableStatusLine = "réponse illisible: the status line holds no three-digit code";

/// The code of a status line "HTTP/x SSS reason": exactly three digits after the first blank, then a blank, the
/// line's end or nothing. Nothing for any other line.
std::optional<int> status_code_of(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() - blank - 1 < 3) {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(blank + 1);
    int code = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (rest[i] < '0' || rest[i] > '9') {
            return std::nullopt;
        }
        code = code * 10 + (rest[i] - '0');
    }
    if (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\r' && rest[3] != '\n') {
        return std::nullopt;
    }
    return code;
}

/// What the exchange delivered so far: the body bytes, and whether the head of the response that ends the
/// exchange (not an interim 1xx, not a redirect being followed) has fully arrived.
struct Exchange {
    std::string body;
    bool in_head = false;
    int head_status = 0;
    bool head_has_location = false;
    bool final_head_seen = false;
    bool unreadable_status_line = false;

    /// False when the line is a status line without a readable code: the exchange must stop.
    bool on_header_line(std::string_view line) {
        if (ascii_iequals_prefix(line, "http/")) {
            const auto code = status_code_of(line);
            if (!code) {
                unreadable_status_line = true;
                return false;
            }
            in_head = true;
            head_has_location = false;
            head_status = *code;
            return true;
        }
        if (!in_head) {
            return true;
        }
        if (line == "\r\n" || line == "\n") {
            in_head = false;
            const bool interim = head_status < 200;
            const bool followed_redirect = head_status >= 300 && head_status < 400 && head_has_location;
            if (!interim && !followed_redirect) {
                final_head_seen = true;
            }
            return true;
        }
        if (ascii_iequals_prefix(line, "location:")) {
            head_has_location = true;
        }
        return true;
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const bool go_on = static_cast<Exchange*>(user)->on_header_line(std::string_view(data, size * count));
    return go_on ? size * count : 0; // a short count makes libcurl stop the transfer
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Exchange*>(user)->body.append(data, size * count);
    return size * count;
}

/// True when `value` may stand in a header field: visible ASCII, blanks, tabs and bytes above 0x7F.
bool is_valid_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

/// The first of `names` set to non-empty text in the environment.
std::optional<std::string> first_env(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto variable = platform::read_env(name);
        if (variable.state == platform::EnvState::text && !variable.text.empty()) {
            return std::move(variable.text);
        }
    }
    return std::nullopt;
}

struct ProxySettings {
    std::string proxy;    ///< empty: no proxy
    std::string no_proxy; ///< hosts that bypass the proxy, as the variable lists them
};

/// The proxy for a URL of `origin`'s scheme, from the proxy variables in either case and from nothing else.
ProxySettings proxy_from_environment(std::string_view origin) {
    ProxySettings settings;
    std::optional<std::string> proxy;
    if (ascii_iequals_prefix(origin, "https:")) {
        proxy = first_env({"HTTPS_PROXY", "https_proxy"});
    } else if (ascii_iequals_prefix(origin, "http:")) {
        proxy = first_env({"HTTP_PROXY", "http_proxy"});
    }
    if (!proxy) {
        proxy = first_env({"ALL_PROXY", "all_proxy"});
    }
    settings.proxy = proxy.value_or("");
    settings.no_proxy = first_env({"NO_PROXY", "no_proxy"}).value_or("");
    return settings;
}

std::string trimmed_description(const char* error_buffer, CURLcode code) {
    std::string description = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
        description.pop_back();
    }
    return description;
}

/// The text of an answer whose status is outside 200 to 299, one per case.
std::string status_failure_text(long status) {
    std::string text = "HTTP " + std::to_string(status) + " — ";
    if (status == 401 || status == 403) {
        text += "sessionKey invalide/expiré ?";
    } else if (status == 429) {
        text += "trop de requêtes, réessaie dans quelques minutes";
    } else if (status >= 500 && status <= 599) {
        text += "le service Claude est en panne, réessaie plus tard";
    } else {
        text += "réponse inattendue du service";
    }
    return text;
}

/// The text of an exchange that got no answer: no connection, no answer in time, or the client's description.
std::string network_failure_text(CURLcode code, std::string_view description) {
    std::string text = "réseau: ";
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: text += "pas de connexion au service ("; break;
    case CURLE_OPERATION_TIMEDOUT: text += "le service ne répond pas ("; break;
    default: text += description; return text;
    }
    text += description;
    text += ')';
    return text;
}

} // namespace

std::string percent_encode_path_segment(std::string_view bytes) {
    static constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string organization_usage_url(std::string_view origin, std::string_view organization_id) {
    std::string url(origin);
    url += "/api/organizations/";
    url += percent_encode_path_segment(organization_id);
    url += "/usage";
    return url;
}

std::expected<RealLimits, std::string> fetch_organization_usage(std::string_view origin, std::string_view session_key,
                                                                std::string_view organization_id,
                                                                const UsageRequestOptions& options) {
    const std::string url = organization_usage_url(origin, organization_id);

    ensure_curl_initialised();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return std::unexpected(std::string("the HTTPS client could not be created"));
    }
    CURL* curl = handle.get();
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Exchange exchange;
    const ProxySettings proxy = proxy_from_environment(origin);

    // libcurl copies every string option, so the locals may go before the transfer.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // no SIGALRM for resolver time-outs off the main thread
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    // An empty proxy string also keeps libcurl from consulting the environment on its own.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    // The proxy's answer to CONNECT is not the service's head.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

    if (!is_valid_header_value(session_key)) {
        return std::unexpected(std::string("réseau: the session key holds a character not allowed in a header"));
    }
    if (curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        return std::unexpected("réseau: " + trimmed_description(error_buffer.data(), CURLE_URL_MALFORMAT));
    }

    const std::string cookie = "Cookie: sessionKey=" + std::string(session_key);
    const std::string platform = "anthropic-client-platform: " + std::string(kClientPlatform);
    const std::string referer = "Referer: " + referer_for(origin);
    const std::string origin_header = "Origin: " + std::string(origin);
    const std::string user_agent = "User-Agent: " + std::string(kUserAgent);
    const std::array<const char*, 8> header_lines = {
        "Accept: */*",
        "Accept-Language: en-US,en;q=0.9",
        cookie.c_str(),
        platform.c_str(),
        "anthropic-client-version: 1.0.0",
        referer.c_str(),
        origin_header.c_str(),
        user_agent.c_str(),
    };
    HeaderList headers;
    for (const char* line : header_lines) {
        curl_slist* extended = curl_slist_append(headers.get(), line);
        if (extended == nullptr) {
            return std::unexpected(std::string("réseau: out of memory while building the request"));
        }
        static_cast<void>(headers.release());
        headers.reset(extended);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode result = curl_easy_perform(curl);
    if (exchange.unreadable_status_line) {
        return std::unexpected(std::string(kUnreadableStatusLine));
    }
    if (result != CURLE_OK) {
        std::string description = trimmed_description(error_buffer.data(), result);
        if (exchange.final_head_seen) {
            return std::unexpected(std::move(description));
        }
        return std::unexpected(network_failure_text(result, description));
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return std::unexpected(status_failure_text(status));
    }

    const std::string body_text = text::utf8_lossy(exchange.body);
    simdjson::dom::parser parser;
    simdjson::dom::element answer;
    if (const auto error = json::parse_json_text(parser, body_text).get(answer)) {
        return std::unexpected("réponse illisible: " + std::string(simdjson::error_message(error)));
    }
    const timeutil::Instant now =
        options.now ? options.now()
                    : std::chrono::time_point_cast<timeutil::Instant::duration>(std::chrono::system_clock::now());
    return parse_usage_response(answer, now);
}

UsageRequest https_usage_request(std::string origin, UsageRequestOptions options) {
    return [origin = std::move(origin), options = std::move(options)](std::string_view session_key,
                                                                      std::string_view organization_id) {
        return fetch_organization_usage(origin, session_key, organization_id, options);
    };
}

} // namespace velmora::web_service
