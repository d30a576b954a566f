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

/// Why `unprotect_secret` gives no clear text.
enum class UnprotectFailure {
    not_protected, ///< the text is not of the form `protect_secret` gives
    lost,          ///< it will never open: this user's key file is gone, is another key, or the text is damaged
    unavailable,   ///< the key file could not be read just now (no descriptor left, a read error) or is not the
                   ///< user's own to use (not a regular file, another owner, readable by others): nothing is lost
};

struct UnprotectError {
    UnprotectFailure failure = UnprotectFailure::not_protected;
    std::string text; ///< what went wrong, without the secret or the stored text
};

/// Removes the protection of a text made by `protect_secret`. A text protected by another system's scheme (a
/// store copied between Windows and Linux) is `lost` here.
[[nodiscard]] std::expected<std::string, UnprotectError> unprotect_secret(std::string_view stored);

/// True when `stored` has the form `protect_secret` gives on this system or another, whether or not it can be
/// opened here (a key protected on Windows read on Linux, or the other way, is protected and reads as none). A stored
/// text that is not (the empty default, a clear value of an older store) is taken unchanged by the caller.
[[nodiscard]] bool is_protected_secret(std::string_view stored);

} // namespace velmora::platform
