#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

/// Conversions between UTF-8 and the UTF-16 of the Windows API, and the system's texts for its error numbers.
/// Windows only.

/// `text` (UTF-8) as UTF-16; an invalid sequence becomes U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view text);

/// `text` (UTF-16) as UTF-8; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);

/// `text` (UTF-16) as UTF-8; none when it holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> narrow_strict(std::wstring_view text);

/// The system's text for the error number `error` (a `GetLastError` value), without the final line break.
[[nodiscard]] std::string error_text(std::uint32_t error);

/// The text for `error` from the messages of the loaded module `module` (WinHTTP, for one, keeps its own), else the
/// system's text for it.
[[nodiscard]] std::string module_error_text(std::uint32_t error, const wchar_t* module);

/// The system's text for the calling thread's last error.
[[nodiscard]] std::string last_error_text();

} // namespace velmora::platform
