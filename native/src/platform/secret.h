#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

/// Protects `clear` with the current user's data protection and yields the text to keep at rest.
/// On Linux: libsodium secretbox under a per-user 32-byte key kept (mode 0600) in the user's configuration folder,
/// created on first use. On Windows: DPAPI in the current user's scope. Fails rather than ever yielding the clear
/// text.
[[nodiscard]] std::expected<std::string, std::string> protect_secret(std::string_view clear);

/// Removes the protection of a text made by `protect_secret`; nothing when `stored` is not such a text, was
/// protected by another system's scheme, or cannot be opened with this user's key.
[[nodiscard]] std::optional<std::string> unprotect_secret(std::string_view stored);

/// True when `stored` has the form `protect_secret` gives on this system or another, whether or not it can be
/// opened here (a key protected on Windows read on Linux, or the other way, is protected and reads as none). A stored
/// text that is not (the empty default, a clear value of an older store) is taken unchanged by the caller.
[[nodiscard]] bool is_protected_secret(std::string_view stored);

} // namespace velmora::platform
