#include "platform/fs.h"

#include "sources/discovery.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// File tests and listings on wide paths: links as the system marks them, the long (\\?\) form, names that are no
// valid Unicode, paths beyond the classic 260 characters.
namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::vector<FolderEntry> listed(const fs::path& folder) {
    auto listing = list_folder(folder);
    EXPECT_TRUE(listing.has_value()) << (listing ? "" : listing.error().message());
    std::vector<FolderEntry> entries;
    for (const auto& entry : listing.value_or(std::vector<ListedEntry>{})) {
        EXPECT_TRUE(entry.has_value());
        if (entry) {
            entries.push_back(*entry);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

TEST(WindowsPaths, TextIsUtf8BothWays) {
    const fs::path path(L"C:\\Users\\d\u00e9v\\\U0001F600.jsonl");
    EXPECT_EQ(path_text(path), "C:\\Users\\d\xc3\xa9v\\\xf0\x9f\x98\x80.jsonl");
    EXPECT_EQ(path_from_text(path_text(path)), path);
    EXPECT_EQ(join_path(fs::path(L"\\\\wsl.localhost\\Ubuntu"), "home").native(), L"\\\\wsl.localhost\\Ubuntu\\home");
    EXPECT_EQ(join_path(fs::path(L"C:\\Users\\"), "d\xc3\xa9v").native(), L"C:\\Users\\d\u00e9v");
}

TEST(WindowsFiles, FolderAndFileTestsCountDevicesAndErrorsAsFalse) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    write_file(dir / "file.txt", "x");
    struct Case {
        fs::path path;
        bool folder;
        bool file;
    };
    const Case cases[] = {
        {dir / "folder", true, false},
        {dir / "file.txt", false, true},
        {dir / "missing", false, false},
        {dir / "file.txt" / "below", false, false},
        {L"NUL", false, false},
        {L"\\\\?\\" + (dir / "folder").native(), true, false},
        {L"\\\\?\\" + (dir / "file.txt").native(), false, true},
        {L"\\\\wsl.localhost\\velmora-no-such-distribution", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_folder(c.path), c.folder) << c.path.string();
        EXPECT_EQ(is_file(c.path), c.file) << c.path.string();
    }
}

TEST(WindowsFiles, ListingGivesEachEntryOnceWithItsTypeAndFullPath) {
    TempDir dir;
    fs::create_directories(dir / "sub");
    write_file(dir / "a.jsonl", "");
    write_file(dir.path() / L"\u00e9t\u00e9.jsonl", "");
    const auto entries = listed(dir.path());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, dir / "a.jsonl");
    EXPECT_FALSE(entries[0].is_folder);
    EXPECT_EQ(entries[1].path, dir / "sub");
    EXPECT_TRUE(entries[1].is_folder);
    EXPECT_FALSE(entries[1].is_symlink);
    EXPECT_EQ(entries[2].path, dir.path() / L"\u00e9t\u00e9.jsonl");
}

TEST(WindowsFiles, ListingAFolderInTheLongFormKeepsThatForm) {
    TempDir dir;
    write_file(dir / "a.jsonl", "");
    const fs::path long_form(L"\\\\?\\" + dir.path().native());
    const auto entries = listed(long_form);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path.native(), long_form.native() + L"\\a.jsonl");
    EXPECT_TRUE(is_file(entries[0].path));
}

TEST(WindowsFiles, ListingFailsForAMissingFolderAndAFile) {
    TempDir dir;
    write_file(dir / "file.txt", "x");
    EXPECT_FALSE(list_folder(dir / "missing").has_value());
    EXPECT_FALSE(list_folder(dir / "file.txt").has_value());
}

TEST(WindowsFiles, ANameThatIsNoValidUnicodeIsListedAndReadable) {
    TempDir dir;
    const std::wstring name = std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b.jsonl";
    const fs::path file = dir.path() / name;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Wine keeps names as UTF-8 on the host, where an unpaired surrogate has no form.
        GTEST_SKIP() << "this file system cannot hold such a name (error " << GetLastError() << ")";
    }
    CloseHandle(handle);
    const auto entries = listed(dir.path());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, file); // the wide name kept whole, not its UTF-8 text
    EXPECT_TRUE(is_file(entries[0].path));
    EXPECT_EQ(path_text(entries[0].path).substr(path_text(dir.path()).size()), "\\a\xef\xbf\xbd"
                                                                               "b.jsonl");
    std::vector<fs::path> logs;
    sources::collect_jsonl_files(dir.path(), logs);
    EXPECT_EQ(logs, std::vector<fs::path>{file});
}

TEST(WindowsFiles, PathsBeyondTheClassicLimitWork) {
    TempDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 12; ++i) {
        deep /= std::wstring(30, static_cast<wchar_t>(L'a' + i));
    }
    ASSERT_GT(deep.native().size(), 300u);
    const std::wstring long_form = L"\\\\?\\" + deep.native();
    // Made through the long form, which the system takes at any length; tested and listed through the plain one.
    ASSERT_TRUE(fs::create_directories(fs::path(long_form)));
    write_file(fs::path(long_form + L"\\a.jsonl"), "{}\n");
    EXPECT_TRUE(is_folder(deep));
    EXPECT_TRUE(is_file(deep / "a.jsonl"));
    const auto entries = listed(deep);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, deep / "a.jsonl");
    const auto stamp = file_stamp(deep / "a.jsonl");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 3);
    std::FILE* file = open_for_reading(deep / "a.jsonl");
    ASSERT_NE(file, nullptr);
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 3u);
    std::fclose(file);
}

TEST(WindowsFiles, FileStampNamesTheFileAndItsState) {
    TempDir dir;
    write_file(dir / "a.jsonl", "{}\n");
    write_file(dir / "b.jsonl", "{}\n");
    const auto stamp = file_stamp(dir / "a.jsonl");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->size, 3);
    EXPECT_EQ(file_stamp(dir / "a.jsonl"), stamp);
    EXPECT_NE(file_stamp(dir / "b.jsonl"), stamp);
    EXPECT_FALSE(file_stamp(dir / "missing"));
    const auto now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_LT(std::abs(now_ns - stamp->modified_ns), std::int64_t{600} * 1'000'000'000) << "modified in the epoch";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(dir / "a.jsonl", "{}\n{}\n");
    const auto changed = file_stamp(dir / "a.jsonl");
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->file, stamp->file);
    EXPECT_EQ(changed->size, 6);
    EXPECT_NE(changed, stamp);
}

/// A symbolic link to a folder, or none when the system refuses to make one here (no privilege, no support).
bool make_folder_link(const fs::path& link, const fs::path& target) {
    return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0;
}

TEST(WindowsFiles, ASymbolicLinkIsListedAsALinkAndFollowedByTheTests) {
    TempDir dir;
    write_file(dir / "real/a.jsonl", "");
    if (!make_folder_link(dir / "link", dir / "real")) {
        GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
    }
    const auto entries = listed(dir.path());
    if (entries.size() != 2u) {
        // Wine makes the link on the host, where its listing then hides it.
        GTEST_SKIP() << "the link made is not listed here";
    }
    EXPECT_EQ(entries[0].path, dir / "link");
    EXPECT_TRUE(entries[0].is_symlink);
    EXPECT_FALSE(entries[0].is_folder);
    EXPECT_TRUE(is_folder(dir / "link"));
    std::vector<fs::path> logs;
    sources::collect_jsonl_files(dir.path(), logs);
    EXPECT_EQ(logs, std::vector<fs::path>{dir / "real" / "a.jsonl"});
}

} // namespace
} // namespace velmora::platform
