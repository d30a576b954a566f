#include "platform/fs.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(JoinPath, PutsOneSeparatorOfTheSyntaxBetween) {
    struct Case {
        const char* base;
        const char* name;
        PathSyntax syntax;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/dev", ".claude", PathSyntax::posix, "/home/dev/.claude"},
        {"/home/dev/", ".claude", PathSyntax::posix, "/home/dev/.claude"},
        {"/", "root", PathSyntax::posix, "/root"},
        {"", "a", PathSyntax::posix, "a"},
        {"dir\\", "a", PathSyntax::posix, "dir\\/a"},
        {"C:\\Users\\dev", ".claude", PathSyntax::windows, "C:\\Users\\dev\\.claude"},
        {"C:\\Users\\dev\\", ".claude", PathSyntax::windows, "C:\\Users\\dev\\.claude"},
        {"C:/Users/dev/", ".claude", PathSyntax::windows, "C:/Users/dev/.claude"},
        {"\\\\wsl$\\Ubuntu", "home", PathSyntax::windows, "\\\\wsl$\\Ubuntu\\home"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_text(join_path(c.base, c.name, c.syntax)), c.expected) << c.base << " + " << c.name;
    }
}

class FsTree : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "folder" / "inner");
        write_file(m_dir / "file.txt", "x");
        fs::create_directory_symlink(m_dir / "folder", m_dir / "folder-link");
        fs::create_symlink(m_dir / "file.txt", m_dir / "file-link");
        fs::create_symlink(m_dir / "missing", m_dir / "dangling");
    }

    TempDir m_dir;
};

TEST_F(FsTree, FolderAndFileTestsFollowLinksAndCountErrorsAsFalse) {
    struct Case {
        const char* name;
        bool folder;
        bool file;
    };
    const Case cases[] = {
        {"folder", true, false},          {"folder-link", true, false}, {"file.txt", false, true},
        {"file-link", false, true},       {"dangling", false, false},   {"missing", false, false},
        {"file.txt/below", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_folder(m_dir / c.name), c.folder) << c.name;
        EXPECT_EQ(is_file(m_dir / c.name), c.file) << c.name;
    }
}

TEST_F(FsTree, FileStampNamesTheFileAndItsState) {
    const auto stamp = file_stamp(m_dir / "file.txt");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 1);
    EXPECT_EQ(file_stamp(m_dir / "file.txt"), stamp);
    EXPECT_EQ(file_stamp(m_dir / "file-link"), stamp);
    EXPECT_NE(file_stamp(m_dir / "folder"), stamp);
    EXPECT_FALSE(file_stamp(m_dir / "dangling"));
    EXPECT_FALSE(file_stamp(m_dir / "missing"));

    fs::last_write_time(m_dir / "file.txt", fs::last_write_time(m_dir / "file.txt") - std::chrono::hours(1));
    const auto touched = file_stamp(m_dir / "file.txt");
    ASSERT_TRUE(touched);
    EXPECT_NE(touched, stamp);
    EXPECT_EQ(touched->file, stamp->file);
    EXPECT_EQ(touched->modified_ns, stamp->modified_ns - 3'600'000'000'000);
}

TEST_F(FsTree, ListingGivesFullPathsAndMarksTheLinksAndFoldersThemselves) {
    auto listing = list_folder(m_dir.path());
    ASSERT_TRUE(listing.has_value());
    std::vector<std::tuple<std::string, bool, bool>> seen;
    for (const ListedEntry& entry : *listing) {
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->path.parent_path(), m_dir.path());
        seen.emplace_back(path_text(entry->path.filename()), entry->is_symlink, entry->is_folder);
    }
    std::sort(seen.begin(), seen.end());
    const std::vector<std::tuple<std::string, bool, bool>> expected = {{"dangling", true, false},
                                                                       {"file-link", true, false},
                                                                       {"file.txt", false, false},
                                                                       {"folder", false, true},
                                                                       {"folder-link", true, false}};
    EXPECT_EQ(seen, expected);
}

TEST_F(FsTree, ListingFailsForWhatIsNoReadableFolder) {
    for (const char* name : {"missing", "file.txt", "dangling"}) {
        auto listing = list_folder(m_dir / name);
        EXPECT_FALSE(listing.has_value()) << name;
    }
    auto empty = list_folder(m_dir / "folder" / "inner");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST_F(FsTree, ListingThroughALinkedFolderJoinsTheGivenSpelling) {
    auto listing = list_folder(m_dir / "folder-link");
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->size(), 1u);
    ASSERT_TRUE(listing->front().has_value());
    EXPECT_EQ(listing->front()->path, m_dir / "folder-link" / "inner");
}

} // namespace
} // namespace velmora::platform
