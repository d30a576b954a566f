/*
 * Builds and sends the usage request for one organisation and turns its answer into limits or a
 * failure message. fetch_organization_usage checks the session key, then builds the URL with the
 * identifier escaped as one path segment. It takes the proxy from the environment, adds a fixed
 * set of headers and hands the exchange to https_get. A transport failure, a status outside 2xx
 * and unreadable JSON each become their own message. https_usage_request binds origin and options
 * into a UsageRequest, so callers pass only the key and the identifier.
 */
#include "web_service/usage_client.h"

#include "json/json_text.h"
#include "text/unicode.h"
#include "web_service/https_get.h"
#include "web_service/web_service.h"

namespace velmora::web_service {
namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

/// True when `value` may stand in a header field: visible ASCII, blanks, tabs and bytes above 0x7F.
bool is_valid_header_value(std::string_view value) {
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes other than tab are refused, and so is DEL, so a key holding CR or LF
        // cannot break into a new header line; bytes from 0x80 up pass.
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

/// The text of an answer whose status is outside 200 to 299, one per case.
std::string status_failure_text(long status) {
    // Example: a 429 answer gives "HTTP 429 — trop de requêtes, réessaie dans quelques minutes".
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
            // The high nibble comes first, then the low one: a space (0x20) becomes "%20" and the
            // byte 0xC3 becomes "%C3".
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
    // This check runs before any request is built, and its message leaves the key out.
    if (!is_valid_header_value(session_key)) {
        return std::unexpected(std::string("réseau: the session key holds a character not allowed in a header"));
    }
    HttpsGet request;
    request.url = organization_usage_url(origin, organization_id);
    // The proxy is chosen by the origin's scheme; the URL begins with the origin, so both share
    // one scheme.
    request.proxy = proxy_from_environment(origin);
    request.connect_timeout = options.connect_timeout;
    request.total_timeout = options.total_timeout;
    request.header_lines = {
        "Accept: */*",
        "Accept-Language: en-US,en;q=0.9",
        "Cookie: sessionKey=" + std::string(session_key),
        "anthropic-client-platform: " + std::string(kClientPlatform),
        "anthropic-client-version: 1.0.0",
        "Referer: " + referer_for(origin),
        "Origin: " + std::string(origin),
        "User-Agent: " + std::string(kUserAgent),
    };
    auto answer = https_get(request);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    // Only 2xx answers are parsed; a 3xx without a Location header, which is not followed, also
    // ends here as a failure.
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(status_failure_text(answer->status));
    }

    const std::string body_text = text::utf8_lossy(answer->body);
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (const auto error = json::parse_json_text(parser, body_text).get(document)) {
        return std::unexpected("réponse illisible: " + std::string(simdjson::error_message(error)));
    }
    // The clock is read after parsing, so reset minutes count from the moment the answer is at
    // hand; tests set `now` to fix that moment.
    const timeutil::Instant now =
        options.now ? options.now()
                    : std::chrono::time_point_cast<timeutil::Instant::duration>(std::chrono::system_clock::now());
    return parse_usage_response(document, now);
}

UsageRequest https_usage_request(std::string origin, UsageRequestOptions options) {
    // Origin and options are moved into the closure, so the returned request outlives its
    // arguments, and every call reuses the same values.
    return [origin = std::move(origin), options = std::move(options)](std::string_view session_key,
                                                                      std::string_view organization_id) {
        return fetch_organization_usage(origin, session_key, organization_id, options);
    };
}

} // namespace velmora::web_service
