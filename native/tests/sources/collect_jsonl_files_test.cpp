/*
 * Tests collect_jsonl_files, which walks a folder depth first and appends to the caller's vector
 * each regular file whose extension is exactly ".jsonl", without following links met during the
 * walk.
 */
#include "sources/discovery.h"

#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

class CollectJsonlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The names cover edge cases: an upper-case extension, a bare ".jsonl" dotfile, a name
        // without a dot, a later suffix, a folder named like a data file, and "..jsonl", whose
        // extension is still ".jsonl".
        for (const char* name : {"a.jsonl", "a.b.jsonl", "a.JSONL", ".jsonl", "jsonl", "a.jsonl.bak", "a.", "notes.txt",
                                 "x.jsonl/inner.jsonl", "sub/deep/er/z.jsonl", "sub/..jsonl"}) {
            test::write_file(m_root / name, "{}\n");
        }
        fs::create_directories(m_root / "empty");
        test::write_file(m_outside / "linked.jsonl", "{}\n");
        test::write_file(m_outside / "folder" / "behind-link.jsonl", "{}\n");
        // Links into a second temporary folder, one to a file and two to a folder, one of them
        // named like a data file; none is followed or collected.
        fs::create_symlink(m_outside / "linked.jsonl", m_root / "link.jsonl");
        fs::create_directory_symlink(m_outside / "folder", m_root / "folder-link");
        fs::create_directory_symlink(m_outside / "folder", m_root / "sub" / "folder.jsonl");
    }

    test::TempDir m_root;
    test::TempDir m_outside;
};

TEST_F(CollectJsonlFiles, CollectsExactExtensionWalksFoldersAndSkipsLinks) {
    std::vector<fs::path> files;
    collect_jsonl_files(m_root.path(), files);
    EXPECT_THAT(files, UnorderedElementsAre(m_root / "a.jsonl", m_root / "a.b.jsonl", m_root / "x.jsonl/inner.jsonl",
                                            m_root / "sub/deep/er/z.jsonl", m_root / "sub/..jsonl"));
}

TEST(CollectJsonlFilesOrder, WalksEachFolderWholeBeforeTheNextEntry) {
    // A walk level by level would interleave the two trees; depth first keeps each tree in one stretch.
    test::TempDir root;
    for (const char* name :
         {"p/1.jsonl", "p/d/2.jsonl", "p/d/e/3.jsonl", "q/1.jsonl", "q/d/2.jsonl", "q/d/e/3.jsonl"}) {
        test::write_file(root / name, "{}\n");
    }
    std::vector<fs::path> files;
    collect_jsonl_files(root.path(), files);
    ASSERT_EQ(files.size(), 6u);
    // Each file's first path component under the root names its tree; the first three files must
    // share the first file's tree and the last three must not.
    const fs::path first_tree = files.front().lexically_relative(root.path()).begin()->string();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path tree = files[i].lexically_relative(root.path()).begin()->string();
        EXPECT_EQ(tree == first_tree, i < 3) << files[i];
    }
}

TEST_F(CollectJsonlFiles, OnlyAppendsToTheCallersList) {
    std::vector<fs::path> files = {"kept"};
    collect_jsonl_files(m_root / "x.jsonl", files);
    // Collecting twice keeps both copies and the earlier entry: the vector is neither cleared nor
    // deduplicated.
    collect_jsonl_files(m_root / "x.jsonl", files);
    EXPECT_EQ(files, (std::vector<fs::path>{"kept", m_root / "x.jsonl/inner.jsonl", m_root / "x.jsonl/inner.jsonl"}));
}

TEST_F(CollectJsonlFiles, FolderThatCannotBeListedAddsNothing) {
    std::vector<fs::path> files;
    collect_jsonl_files(m_root / "missing", files);
    // A missing path, a path to a file and an empty folder each add nothing.
    collect_jsonl_files(m_root / "a.jsonl", files);
    collect_jsonl_files(m_root / "empty", files);
    EXPECT_TRUE(files.empty());
}

TEST_F(CollectJsonlFiles, FolderGivenThroughALinkIsWalked) {
    std::vector<fs::path> files;
    // A link given as the starting folder is followed, and the found paths keep the link in them.
    collect_jsonl_files(m_root / "folder-link", files);
    EXPECT_THAT(files, UnorderedElementsAre(m_root / "folder-link" / "behind-link.jsonl"));
}

} // namespace
} // namespace velmora::sources
