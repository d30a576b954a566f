#pragma once

#include "shell/embedded_assets.h"

#include <cstdint>
#include <span>
#include <string_view>

// Generated at build time from native/velmora.conf.json, the built page and the default window icon.
namespace velmora::config {

/// The text of the application configuration file.
[[nodiscard]] std::string_view configuration_text();
/// The default window icon, 16 × 16 RGBA bytes row by row from the top.
[[nodiscard]] std::span<const std::uint8_t> default_window_icon_rgba();
/// The built page's files, Brotli-compressed, keyed by their path from the page folder's root.
[[nodiscard]] shell::EmbeddedAssets embedded_page();

} // namespace velmora::config
