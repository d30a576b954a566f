/*
 * Orders path texts by their parsed elements rather than their bytes, so that different spellings
 * of one path compare equal. elements_of splits a text into Element records: an optional Windows
 * root name from parse_windows_root, an optional root separator, then `.`, `..` and names.
 * compare_elements orders two records, and compare_paths runs it over both lists. paths_equal and
 * sort_unique_paths build on compare_paths. Elements hold string_views into the text they came
 * from, so they live only as long as that text.
 */
#include "sources/path_order.h"

#include <algorithm>
#include <string>

namespace velmora::sources {
namespace {

using platform::PathSyntax;

// Declaration order is the sort order of kinds, since compare_elements compares them with <=>.
enum class ElementKind { root_name, root_separator, current, parent, name };

/// In the order root names of different kinds sort in.
enum class RootKind { long_plain, long_network, long_drive, device, network, drive };

// One parsed piece of a path. Only root_name elements use root and second; only root_name and name
// elements use first.
struct Element {
    ElementKind kind = ElementKind::name;
    RootKind root = RootKind::drive;
    std::string_view first;  ///< a name, the root's name, the server, or the drive letter
    std::string_view second; ///< the share of a network root
};

// Under POSIX syntax only '/' separates. Under Windows syntax '\' always separates, and '/' also
// does unless the path is in the long form.
bool is_separator(char c, bool backslash_only, PathSyntax syntax) {
    if (syntax == PathSyntax::posix) {
        return c == '/';
    }
    return c == '\\' || (!backslash_only && c == '/');
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// The text from `pos` up to the next separator; `pos` moves onto that separator (or the end).
std::string_view next_component(std::string_view text, std::size_t& pos, bool backslash_only) {
    const std::size_t start = pos;
    while (pos < text.size() && !is_separator(text[pos], backslash_only, PathSyntax::windows)) {
        ++pos;
    }
    return text.substr(start, pos - start);
}

/// Skips one separator at `pos`, when there is one.
void skip_separator(std::string_view text, std::size_t& pos, bool backslash_only) {
    if (pos < text.size() && is_separator(text[pos], backslash_only, PathSyntax::windows)) {
        ++pos;
    }
}

/// Reads the root name of a Windows path, moving `pos` past it; false when the path has none.
bool parse_windows_root(std::string_view text, std::size_t& pos, Element& root, bool& backslash_only) {
    root.kind = ElementKind::root_name;
    // For "\\?\UNC\srv\sh", pos goes to 4, then to 7 past "UNC", then to 8 past the backslash;
    // first becomes "srv" and second becomes "sh".
    if (text.starts_with("\\\\?\\")) {
        // The long form is handed to the file system as it stands, so only backslashes separate in it.
        backslash_only = true;
        pos = 4;
        std::string_view rest = text.substr(pos);
        // "UNC" matches in any case, but only as a whole component, so "\\?\UNCX" falls through to
        // long_plain.
        if (rest.size() >= 3 && (rest[0] == 'U' || rest[0] == 'u') && (rest[1] == 'N' || rest[1] == 'n') &&
            (rest[2] == 'C' || rest[2] == 'c') && (rest.size() == 3 || rest[3] == '\\')) {
            pos += 3;
            skip_separator(text, pos, true);
            root.root = RootKind::long_network;
            root.first = next_component(text, pos, true);
            skip_separator(text, pos, true);
            root.second = next_component(text, pos, true);
            return true;
        }
        if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
            root.root = RootKind::long_drive;
            root.first = rest.substr(0, 1);
            pos += 2;
            return true;
        }
        // Any other long form takes its first component whole as the root name.
        root.root = RootKind::long_plain;
        root.first = next_component(text, pos, true);
        return true;
    }
    if (text.size() >= 2 && is_separator(text[0], false, PathSyntax::windows) &&
        is_separator(text[1], false, PathSyntax::windows)) {
        // A "\\.\" start marks a device root; its single component is the name, with no share.
        if (text.size() >= 4 && text[2] == '.' && is_separator(text[3], false, PathSyntax::windows)) {
            pos = 4;
            root.root = RootKind::device;
            root.first = next_component(text, pos, false);
            return true;
        }
        // Any other pair of leading separators starts a network root: server, then share. A
        // missing share leaves second empty.
        pos = 2;
        root.root = RootKind::network;
        root.first = next_component(text, pos, false);
        skip_separator(text, pos, false);
        root.second = next_component(text, pos, false);
        return true;
    }
    // "C:foo" has a drive root but no root separator, so it stays relative and differs from
    // "C:\foo".
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        root.root = RootKind::drive;
        root.first = text.substr(0, 1);
        pos = 2;
        return true;
    }
    return false;
}

std::vector<Element> elements_of(std::string_view text, PathSyntax syntax) {
    std::vector<Element> elements;
    std::size_t pos = 0;
    bool backslash_only = false;
    if (syntax == PathSyntax::windows) {
        Element root;
        if (parse_windows_root(text, pos, root, backslash_only)) {
            elements.push_back(root);
        }
    }
    // Only one separator becomes the root separator, and the loop below skips the rest. Under
    // POSIX syntax "//a" and "/a" therefore give equal elements.
    if (pos < text.size() && is_separator(text[pos], backslash_only, syntax)) {
        elements.push_back({ElementKind::root_separator, {}, {}, {}});
    }
    // True when nothing but a root name comes before the names, that is, when no root separator
    // was found.
    bool first_name = elements.empty() || (elements.size() == 1 && elements[0].kind == ElementKind::root_name);
    while (pos < text.size()) {
        while (pos < text.size() && is_separator(text[pos], backslash_only, syntax)) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !is_separator(text[pos], backslash_only, syntax)) {
            ++pos;
        }
        const std::string_view name = text.substr(start, pos - start);
        // Empty names come from repeated or trailing separators and are dropped, so "a//b/" equals
        // "a/b".
        if (name.empty()) {
            continue;
        }
        if (name == ".") {
            // Only a leading `.` of a path without a root separator says something ("this folder").
            if (first_name) {
                elements.push_back({ElementKind::current, {}, {}, {}});
            }
        } else if (name == "..") {
            elements.push_back({ElementKind::parent, {}, {}, {}});
        } else {
            elements.push_back({ElementKind::name, {}, name, {}});
        }
        first_name = false;
    }
    return elements;
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Maps compare's negative, zero or positive result onto strong_ordering.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_elements(const Element& a, const Element& b) {
    if (auto order = a.kind <=> b.kind; order != 0) {
        return order;
    }
    if (a.kind == ElementKind::name) {
        return compare_bytes(a.first, b.first);
    }
    // Root separators, `.` and `..` carry no text, so two elements of the same such kind are
    // equal.
    if (a.kind != ElementKind::root_name) {
        return std::strong_ordering::equal;
    }
    if (auto order = a.root <=> b.root; order != 0) {
        return order;
    }
    // Drive roots hold exactly one letter and compare without regard to case, so "c:" equals "C:".
    // Other roots compare server or name first, then share, by bytes.
    if (a.root == RootKind::drive || a.root == RootKind::long_drive) {
        return ascii_upper(a.first[0]) <=> ascii_upper(b.first[0]);
    }
    if (auto order = compare_bytes(a.first, b.first); order != 0) {
        return order;
    }
    return compare_bytes(a.second, b.second);
}

} // namespace

std::strong_ordering compare_paths(std::string_view a, std::string_view b, PathSyntax syntax) {
    const std::vector<Element> left = elements_of(a, syntax);
    const std::vector<Element> right = elements_of(b, syntax);
    // Lists that agree up to the end of the shorter one order the shorter first. Posix example:
    // "./a" gives [current, name] and "a" gives [name], so current < name puts "./a" first.
    return std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end(),
                                                  compare_elements);
}

bool paths_equal(std::string_view a, std::string_view b, PathSyntax syntax) {
    return compare_paths(a, b, syntax) == std::strong_ordering::equal;
}

// Each comparison parses both texts again; no elements are kept between comparisons.
void sort_unique_paths(std::vector<std::filesystem::path>& paths, PathSyntax syntax) {
    std::stable_sort(paths.begin(), paths.end(), [syntax](const auto& a, const auto& b) {
        return compare_paths(platform::path_text(a), platform::path_text(b), syntax) == std::strong_ordering::less;
    });
    // Runs of equal paths are next to each other after the sort. unique keeps the first of each
    // run, which the stable sort left as the earliest spelling in the input.
    const auto end = std::unique(paths.begin(), paths.end(), [syntax](const auto& kept, const auto& next) {
        return paths_equal(platform::path_text(kept), platform::path_text(next), syntax);
    });
    paths.erase(end, paths.end());
}

} // namespace velmora::sources
