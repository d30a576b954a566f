#pragma once

#include "shell/embedded_assets.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    /// Response headers besides the media type, in order: the content-security policy when there is one.
    std::vector<std::pair<std::string, std::string>> headers;
};

/// Serves `request` from the embedded page files. A non-empty `content_security_policy` is sent with every answer
/// as its "Content-Security-Policy" header and, in an HTML document, also as the first element of its head (a
/// `<meta http-equiv>`), for web engines that cannot send headers with a scheme of their program's own.
[[nodiscard]] PageResponse serve_page_request(const EmbeddedAssets& assets, const PageRequest& request,
                                              std::string_view content_security_policy = {});

/// `html` with the policy as a `<meta http-equiv="Content-Security-Policy">` element at the start of its head
/// (without a `<head>` tag: after a leading doctype, else at the very start), the policy's text escaped for an
/// attribute.
[[nodiscard]] std::string with_policy_element(std::string_view html, std::string_view content_security_policy);

} // namespace velmora::shell
