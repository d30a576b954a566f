#pragma once

#include "shell/embedded_assets.h"

#include <string>
#include <string_view>

namespace velmora::shell {

/// The scheme and host the program's own page is served from.
inline constexpr std::string_view page_scheme = "velmora";
inline constexpr std::string_view page_host = "localhost";
/// The page's origin, as the web engine writes it.
inline constexpr std::string_view page_origin = "velmora://localhost";

/// One request for a page file: the address's host and path, and the origin of the document that asked for it
/// (empty for the window's own navigation).
struct PageRequest {
    std::string_view host;
    std::string_view path;
    std::string_view initiator;
};

/// The answer to a page request: 200 with the file, 404 for an unknown file or host, 403 for a request made by a
/// document of another origin, 500 for a file that does not decode.
struct PageResponse {
    int status = 404;
    std::string media_type;
    std::string body;
};

/// Serves `request` from the embedded page files.
[[nodiscard]] PageResponse serve_page_request(const EmbeddedAssets& assets, const PageRequest& request);

} // namespace velmora::shell
