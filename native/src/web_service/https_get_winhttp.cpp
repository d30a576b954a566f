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
        if (answer.error().after_head) {
            return std::unexpected(std::move(answer.error().description));
        }
        return std::unexpected("réseau: " + answer.error().description);
    }
    return HttpsAnswer{answer->status, std::move(answer->body)};
}

} // namespace velmora::web_service
