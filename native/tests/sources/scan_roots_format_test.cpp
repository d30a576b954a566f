#include "sources/scan_roots_format.h"

#include "platform/fs.h"
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::sources {
namespace {

TEST(FormatScanRoots, ListsQuotedPathsSeparatedByCommaAndBlank) {
    EXPECT_EQ(format_scan_roots({}), "[]");
    EXPECT_EQ(format_scan_roots({"/home/dev/.claude/projects"}), "[\"/home/dev/.claude/projects\"]");
    EXPECT_EQ(format_scan_roots({"\\\\wsl$\\Ubuntu\\p", "C:\\Users\\dev\\.claude\\projects"}),
              R"(["\\\\wsl$\\Ubuntu\\p", "C:\\Users\\dev\\.claude\\projects"])");
}

TEST(FormatScanRoots, EscapesWhatWouldNotReadBack) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"a\"b'c", R"("a\"b\'c")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("a\0b", 3), R"("a\0b")"},
        {"a\x01\x1f\x7f", R"("a\u{1}\u{1f}\u{7f}")"},
        {"a b", R"("a b")"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
        {"a\xC2\x85", R"("a\u{85}")"},
        {"a\xE2\x80\x8B", R"("a\u{200b}")"},
        {"a\xC2\xA0", R"("a\u{a0}")"},
        {"e\xCC\x81", R"("e\u{301}")"},
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\""},
        {"a\xFF"
         "b\xC3",
         R"("a\xFFb\xC3")"},
    };
    for (const Case& c : cases) {
        // On Windows a path is UTF-16: bytes that are no UTF-8 have no path there.
        if (platform::native_path_syntax == platform::PathSyntax::windows && !text::is_valid_utf8(c.path)) {
            continue;
        }
        EXPECT_EQ(format_scan_roots({platform::path_from_text(c.path)}), "[" + c.expected + "]") << c.expected;
    }
}

} // namespace
} // namespace velmora::sources
