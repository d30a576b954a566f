/*
 * Checks compare_paths, paths_equal and sort_unique_paths under Windows and POSIX syntax. Paths
 * are compared element by element, not character by character. Under Windows syntax, separators,
 * "." elements, drive-letter case and the case of the UNC prefix vanish, but names and servers
 * keep their case, and root names order by kind. expect_orders runs each case both ways and checks
 * that paths_equal agrees, so every row also tests that the order is antisymmetric.
 */
#include "sources/path_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::sources {
namespace {

using platform::PathSyntax;

struct OrderCase {
    const char* first;
    const char* second;
    std::strong_ordering expected;
};

// A printable name for an ordering, used in failure messages.
std::string describe(std::strong_ordering order) {
    return order == std::strong_ordering::less ? "less" : order == std::strong_ordering::equal ? "equal" : "greater";
}

std::strong_ordering reversed(std::strong_ordering order) {
    // Comparing zero with an ordering swaps less and greater and keeps equal: 0 <=> less is
    // greater.
    return 0 <=> order;
}

void expect_orders(const std::vector<OrderCase>& cases, PathSyntax syntax) {
    for (const OrderCase& c : cases) {
        EXPECT_EQ(describe(compare_paths(c.first, c.second, syntax)), describe(c.expected))
            << c.first << " vs " << c.second;
        EXPECT_EQ(describe(compare_paths(c.second, c.first, syntax)), describe(reversed(c.expected)))
            << c.second << " vs " << c.first;
        EXPECT_EQ(paths_equal(c.first, c.second, syntax), c.expected == std::strong_ordering::equal)
            << c.first << " vs " << c.second;
    }
}

constexpr auto less = std::strong_ordering::less;
constexpr auto equal = std::strong_ordering::equal;

TEST(PathOrderWindows, SpellingsOfOnePathAreEqual) {
    // Trailing, doubled and forward separators and "." elements vanish, and so does the case of
    // drive letters and of UNC after \\?\.
    expect_orders(
        {
            {"C:\\a\\b", "c:\\a\\b\\", equal},
            {"C:\\a\\b", "C:\\a\\\\b", equal},
            {"C:\\a\\b", "C:/a/b", equal},
            {"C:\\a\\b", "C:\\a\\.\\b\\.", equal},
            {"\\\\wsl$\\Ubuntu\\home", "//wsl$/Ubuntu/home/", equal},
            {"\\\\?\\c:\\x", "\\\\?\\C:\\x", equal},
            {"\\\\?\\UNC\\srv\\share\\x", "\\\\?\\unc\\srv\\share\\x", equal},
            {"a\\.\\b", "a\\b", equal},
        },
        PathSyntax::windows);
}

TEST(PathOrderWindows, NamesAndServersKeepTheirCase) {
    expect_orders(
        {
            {"C:\\A", "C:\\a", less},
            {"C:\\B", "C:\\a", less},
            {"\\\\SRV\\share", "\\\\srv\\share", less},
            {"\\\\srv\\Share", "\\\\srv\\share", less},
            {"\\\\.\\PIPE", "\\\\.\\pipe", less},
        },
        PathSyntax::windows);
}

TEST(PathOrderWindows, RootNameKindsOrderLongDeviceNetworkDrive) {
    expect_orders(
        {
            {"\\\\?\\Volume{1}\\x", "\\\\?\\UNC\\a\\b", less},
            {"\\\\?\\UNC\\z\\z", "\\\\?\\A:\\", less},
            {"\\\\?\\Z:\\", "\\\\.\\A", less},
            {"\\\\.\\Z", "\\\\a\\a", less},
            {"\\\\z\\z\\z", "A:\\", less},
            {"\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects", "A:\\", less},
            {"Z:\\", "a", less},
        },
        PathSyntax::windows);
}

TEST(PathOrderWindows, NetworkRootsCompareServerThenShare) {
    // A server with no share comes before one with a share, and a trailing separator after the
    // share makes the path greater. "$" orders before ".", so wsl$ comes before wsl.localhost.
    expect_orders(
        {
            {"\\\\a\\z", "\\\\b\\a", less},
            {"\\\\s\\a\\z", "\\\\s\\b\\a", less},
            {"\\\\wsl$\\Ubuntu\\x", "\\\\wsl.localhost\\Ubuntu\\a", less},
            {"\\\\s", "\\\\s\\a", less},
            {"\\\\s\\share", "\\\\s\\share\\", less},
        },
        PathSyntax::windows);
}

TEST(PathOrderWindows, ElementsDecideNotCharacters) {
    // "C:" alone comes before "C:\" because the root directory counts as an element. A rooted path
    // comes before a drive-relative one, and é's UTF-8 bytes order after z.
    expect_orders(
        {
            // Comparing the texts would put the blank and the dash (both below the backslash) first.
            {"C:\\a\\b", "C:\\a b", less},
            {"C:\\a\\b", "C:\\a-b", less},
            {"C:\\a", "C:\\a\\b", less},
            {"C:", "C:\\", less},
            {"C:\\x", "C:x", less},
            {"C:\\z", "C:\\\xC3\xA9", less},
        },
        PathSyntax::windows);
}

TEST(PathOrderWindows, ElementKindsOrderSeparatorCurrentParentName) {
    // A root separator orders first, then ".", then "..", then names.
    expect_orders(
        {
            {"\\x", ".", less},
            {".", ".\\a", less},
            {".\\z", "..\\a", less},
            {"..\\z", "a", less},
            {"\\..", "\\a", less},
            {".\\a", "a", less},
            {"C:.", "C:a", less},
        },
        PathSyntax::windows);
}

TEST(PathOrderPosix, RootAndNames) {
    // Under POSIX the backslash is an ordinary character and every name keeps its case, drive
    // letters included, while a leading "//" equals "/".
    expect_orders(
        {
            {"/a/b", "/a//b/", equal},
            {"/a/b", "/a/./b", equal},
            {"//a", "/a", equal},
            {"/", "/a", less},
            {"/z", "a", less},
            {"./a", "a", less},
            {"../a", "a", less},
            {"/a/b", "/a b", less},
            {"a/b", "a\\b", less},
            {"C:\\X", "c:\\X", less},
            {"C:\\x", "C:\\x\\", less},
        },
        PathSyntax::posix);
}

std::vector<std::filesystem::path> paths_of(std::initializer_list<const char*> texts) {
    return {texts.begin(), texts.end()};
}

TEST(SortUniquePaths, SortsStablyAndKeepsTheFirstSpelling) {
    auto paths = paths_of({"c:\\x", "C:\\X", "C:\\x\\", "D:\\logs", "\\\\wsl$\\U\\p", "\\\\wsl$\\U\\p\\\\", "C:\\x"});
    sort_unique_paths(paths, PathSyntax::windows);
    EXPECT_EQ(paths, paths_of({"\\\\wsl$\\U\\p", "C:\\X", "c:\\x", "D:\\logs"}));

    auto later_first = paths_of({"C:\\x\\", "c:\\x"});
    sort_unique_paths(later_first, PathSyntax::windows);
    EXPECT_EQ(later_first, paths_of({"C:\\x\\"}));
}

TEST(SortUniquePaths, PosixSyntaxKeepsCaseVariantsApart) {
    auto paths = paths_of({"/home/b", "/home/a/", "/home//a", "/home/A"});
    sort_unique_paths(paths, PathSyntax::posix);
    EXPECT_EQ(paths, paths_of({"/home/A", "/home/a/", "/home/b"}));
}

} // namespace
} // namespace velmora::sources
