#include "web_service/https_get.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora::web_service {
namespace {

constexpr long kMaxRedirects = 10;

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

std::string trimmed_description(const char* error_buffer, CURLcode code) {
    std::string description = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) {
        description.pop_back();
    }
    return description;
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

std::expected<HttpsAnswer, std::string> https_get(const HttpsGet& request) {
    ensure_curl_initialised();
    EasyHandle handle(curl_easy_init());
    if (!handle) {
        return std::unexpected(std::string("the HTTPS client could not be created"));
    }
    CURL* curl = handle.get();
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Exchange exchange;

    // libcurl copies every string option, so the locals may go before the transfer.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer.data());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // no SIGALRM for resolver time-outs off the main thread
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    // An empty proxy string also keeps libcurl from consulting the environment on its own.
    curl_easy_setopt(curl, CURLOPT_PROXY, request.proxy.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, request.proxy.no_proxy.c_str());
    // The proxy's answer to CONNECT is not the service's head.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);

    if (curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) != CURLE_OK) {
        return std::unexpected("réseau: " + trimmed_description(error_buffer.data(), CURLE_URL_MALFORMAT));
    }
    HeaderList headers;
    for (const std::string& line : request.header_lines) {
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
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
    return HttpsAnswer{status, std::move(exchange.body)};
}

} // namespace velmora::web_service
