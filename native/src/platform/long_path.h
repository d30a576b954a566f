#pragma once

#include <string>
#include <string_view>

namespace velmora::platform {

/// The form of `path` to hand to the Windows file API: unchanged when it is short or already in a long (`\\?\`) or
/// device (`\\.\`) form; otherwise, when it is longer than the classic limit of 260 characters, its full form
/// prefixed with `\\?\` (`\\?\UNC\server\share\...` for a network path), which the API takes at any length.
/// Windows only.
[[nodiscard]] std::wstring long_path_form(std::wstring_view path);

} // namespace velmora::platform
