#pragma once

#include "shell/app_context.h"

#include <expected>
#include <string>
#include <string_view>

namespace velmora {

/// The application configuration with `assets` as its page files: identity, the window `main`, the build
/// settings, the icons and the permission set `main_window_capability`. An error names the malformed entry.
[[nodiscard]] std::expected<shell::AppContext, std::string> build_app_context(shell::EmbeddedAssets assets);

/// The same, from a configuration text and an icon of the caller's choice.
[[nodiscard]] std::expected<shell::AppContext, std::string> build_app_context(std::string_view configuration,
                                                                              std::span<const std::uint8_t> icon_rgba,
                                                                              shell::EmbeddedAssets assets);

} // namespace velmora
