#include "shell/page_request.h"

namespace velmora::shell {

PageResponse serve_page_request(const EmbeddedAssets& assets, const PageRequest& request) {
    // "null" is the origin of sandboxed and opaque documents; they are not the program's page either.
    if (!request.initiator.empty() && request.initiator != page_origin) {
        return PageResponse{403, "text/plain; charset=utf-8", "forbidden"};
    }
    if (request.host != page_host) {
        return PageResponse{404, "text/plain; charset=utf-8", "not found"};
    }
    const std::string_view key = request.path.empty() || request.path == "/" ? "/index.html" : request.path;
    const EmbeddedAsset* asset = assets.find(key);
    if (asset == nullptr) {
        return PageResponse{404, "text/plain; charset=utf-8", "not found"};
    }
    auto content = brotli_decompress(asset->brotli);
    if (!content) {
        return PageResponse{500, "text/plain; charset=utf-8", content.error()};
    }
    return PageResponse{200, std::string(media_type_for(key)), std::move(*content)};
}

} // namespace velmora::shell
