#pragma once

#include "platform/fs.h"

#include <compare>
#include <filesystem>
#include <string_view>
#include <vector>

namespace velmora::sources {

/// Compares two path texts element by element: the root name, the root separator, then the names, with repeated
/// and trailing separators and `.` elements after the first left out. The first differing element decides and a
/// leading run of elements comes first. Element kinds order root name < root separator < `.` < `..` < name; under
/// Windows syntax root names order long (`\\?\`) < device (`\\.\`) < network (`\\server\share`) < drive letter,
/// drive letters compare without regard to case, network roots by server then share. Everything else compares
/// byte by byte, with regard to case.
[[nodiscard]] std::strong_ordering compare_paths(std::string_view a, std::string_view b, platform::PathSyntax syntax);

/// True when the two path texts have equal elements under `compare_paths`.
[[nodiscard]] bool paths_equal(std::string_view a, std::string_view b, platform::PathSyntax syntax);

/// Sorts `paths` stably in path order and drops every path equal to the one kept before it, so the first of
/// several spellings of one path stays, spelled as it was.
void sort_unique_paths(std::vector<std::filesystem::path>& paths, platform::PathSyntax syntax);

} // namespace velmora::sources
