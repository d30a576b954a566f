#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

/// `path` as the program part of a desktop entry's `Exec` value: in double quotes (with `"`, `` ` ``, `$` and `\`
/// escaped by a backslash) when it holds a character the entry format reserves, unquoted otherwise; `%` doubled
/// either way, and every backslash of the result doubled again for the entry's string escaping.
[[nodiscard]] std::string desktop_entry_exec_program(std::string_view path);

/// The text of the start-at-log-on desktop entry that runs `executable` with `arguments`.
[[nodiscard]] std::string autostart_desktop_entry(std::string_view executable,
                                                  const std::vector<std::string>& arguments = {"--autostarted"});

} // namespace velmora::platform
