/*
 * Maps the common request onto the platform's web getter and maps its failures onto the same
 * message forms as the libcurl path.
 */
#include "web_service/https_get.h"

#include "platform/web_get.h"

namespace velmora::web_service {

std::expected<HttpsAnswer, std::string> https_get(const HttpsGet& request) {
    platform::WebGet get;
    get.url = request.url;
    get.header_lines = request.header_lines;
    get.proxy = request.proxy.proxy;
    get.proxy_bypass = request.proxy.no_proxy;
    get.connect_timeout = request.connect_timeout;
    get.total_timeout = request.total_timeout;
    auto answer = platform::web_get(get);
    if (!answer) {
        const platform::WebFailure& failure = answer.error();
        // Once the final head has arrived, the failure is no longer a network one, so the
        // description goes out bare, without the "réseau: " prefix.
        if (failure.after_head) {
            return std::unexpected(failure.description);
        }
        switch (failure.kind) {
        case platform::WebFailure::Kind::no_connection:
            return std::unexpected("réseau: pas de connexion au service (" + failure.description + ")");
        case platform::WebFailure::Kind::timed_out:
            return std::unexpected("réseau: le service ne répond pas (" + failure.description + ")");
        // Failures of any other kind leave the switch and take the plain prefixed form below.
        case platform::WebFailure::Kind::other: break;
        }
        return std::unexpected("réseau: " + failure.description);
    }
    return HttpsAnswer{answer->status, std::move(answer->body)};
}

} // namespace velmora::web_service
