/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page calls, and turns error numbers into
 * message text. Each conversion calls the API twice: first without a buffer to learn the output
 * length, then to fill a string of that size. `narrow` and `narrow_strict` share `to_utf8` and
 * differ only in `WC_ERR_INVALID_CHARS`. The three error-text functions go through `message_text`
 * and fall back to "system error N".
 */
#include "platform/win32_text.h"

#include <windows.h>

#include <limits>

namespace velmora::platform {
namespace {

// The Win32 calls take int lengths; a size above INT_MAX becomes -1, so callers return empty or
// none rather than converting a truncated length.
int checked_length(std::size_t size) {
    return size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? -1 : static_cast<int>(size);
}

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
    // Handled here because the API treats a zero length as an invalid parameter.
    if (text.empty()) {
        return std::string();
    }
    const int length = checked_length(text.size());
    if (length < 0) {
        return std::nullopt;
    }
    // A null output buffer makes the call return the needed byte count; 0 means failure, such as
    // an unpaired surrogate under the strict flag.
    const int needed = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

} // namespace

std::wstring widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = checked_length(text.size());
    if (length < 0) {
        return {};
    }
    // Unlike `to_utf8`, a failure here gives an empty string with no separate error.
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

std::string narrow(std::wstring_view text) {
    // Without WC_ERR_INVALID_CHARS the conversion replaces an unpaired surrogate with U+FFFD.
    return to_utf8(text, 0).value_or(std::string());
}

std::optional<std::string> narrow_strict(std::wstring_view text) {
    return to_utf8(text, WC_ERR_INVALID_CHARS);
}

namespace {

/// The message of `error` from `module`'s table (and then the system's) or, without a module, the system's alone;
/// without its final line break and full stop. Empty when there is none.
std::string message_text(DWORD error, HMODULE module) {
    // With a module, its message table is searched first and then the system's.
    const DWORD from =
        module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM : FORMAT_MESSAGE_FROM_SYSTEM;
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | from | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                        error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = narrow(std::wstring_view(buffer, length));
    }
    LocalFree(buffer);
    // Strips trailing CR, LF, spaces and full stops: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

} // namespace

std::string error_text(std::uint32_t error) {
    std::string text = message_text(error, nullptr);
    // An error with no message, say 12345, gives "system error 12345".
    return text.empty() ? "system error " + std::to_string(error) : text;
}

std::string module_error_text(std::uint32_t error, const wchar_t* module) {
    // `GetModuleHandleW` returns null for a module that is not loaded, and `message_text` then
    // searches only the system's table.
    std::string text = message_text(error, GetModuleHandleW(module));
    return text.empty() ? error_text(error) : text;
}

std::string last_error_text() {
    return error_text(GetLastError());
}

} // namespace velmora::platform
