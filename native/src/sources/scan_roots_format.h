#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::sources {

/// The list form of `paths` printed at start-up: `["C:\\a", "b"]`, each path double-quoted with backslashes and
/// quotes escaped (`\\`, `\"`, `\'`), line feed, tab, carriage return and NUL as `\n`, `\t`, `\r`, `\0`, other
/// characters that do not print and combining marks as `\u{hex}`, bytes that are not UTF-8 as `\xHH`.
[[nodiscard]] std::string format_scan_roots(const std::vector<std::filesystem::path>& paths);

} // namespace velmora::sources
