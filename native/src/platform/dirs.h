#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform {

/// The application's identifier, which names its data and configuration folders.
inline constexpr const char* app_identifier = "com.quimbel.velmora";

/// The user's profile (home) folder: `$HOME`, else the password database; none when neither knows it.
[[nodiscard]] std::optional<std::filesystem::path> profile_folder();

/// The application-data folder (`$XDG_DATA_HOME`, default `~/.local/share`, joined with the identifier).
/// Not created here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_data_folder();

/// The per-user configuration folder of the application (`$XDG_CONFIG_HOME`, default `~/.config`,
/// joined with the identifier). Not created here.
[[nodiscard]] std::expected<std::filesystem::path, std::string> app_config_folder();

/// The user's configuration root (`$XDG_CONFIG_HOME`, default `~/.config`).
[[nodiscard]] std::expected<std::filesystem::path, std::string> config_root();

} // namespace velmora::platform
