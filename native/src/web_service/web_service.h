#pragma once

#include <string>
#include <string_view>

namespace velmora::web_service {

/// The web service's origin: scheme and host, no trailing slash.
inline constexpr std::string_view kServiceOrigin = "https://claude.ai";

/// The value of the "anthropic-client-platform" header: the service's fixed identifier of its own web client.
inline constexpr std::string_view kClientPlatform = "web_claude_ai";

/// The value of the "Referer" header for `origin`: the origin followed by a slash.
[[nodiscard]] inline std::string referer_for(std::string_view origin) {
    std::string referer(origin);
    referer += '/';
    return referer;
}

} // namespace velmora::web_service
