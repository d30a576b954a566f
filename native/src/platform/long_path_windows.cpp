#include "platform/long_path.h"

#include <windows.h>

namespace velmora::platform {
namespace {

// A folder's path must leave room for a file name of 8.3 form within the classic limit.
constexpr std::size_t short_path_limit = MAX_PATH - 12;

} // namespace

std::wstring long_path_form(std::wstring_view path) {
    if (path.size() < short_path_limit || path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        return std::wstring(path);
    }
    // The long form is taken literally: no "." or "..", no "/" separators. The full path resolves them.
    const std::wstring given(path);
    std::wstring full(given.size() + 1, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return given;
        }
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

} // namespace velmora::platform
