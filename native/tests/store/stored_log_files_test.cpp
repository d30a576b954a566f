/*
 * Tests StoredLogFiles in two parts: a file counts as held only with the exact stamp it was
 * remembered with, and only until it is forgotten. A folder listing is kept only when the folder's
 * last change is well behind an injected clock. stamp_at builds every stamp from a time and a
 * size, so the tests can make a mismatching stamp by changing the size alone.
 */
#include "store/stored_log_files.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmora {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// Device and file ids are fixed and both times get the same nanosecond count, so two stamps taken
// at one instant differ only in size (10 by default, 11 where a test wants a mismatch).
platform::FileStamp stamp_at(system_clock::time_point changed, std::int64_t size = 10) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(changed.time_since_epoch()).count();
    return platform::FileStamp{.device = 1, .file = 2, .size = size, .modified_ns = ns, .changed_ns = ns};
}

TEST(StoredLogFiles, HoldsAFileOnlyWithTheStampItWasRememberedWith) {
    StoredLogFiles stored;
    const auto stamp = stamp_at(system_clock::now());
    EXPECT_FALSE(stored.holds("/logs/a.jsonl", stamp));
    stored.remember("/logs/a.jsonl", stamp);
    EXPECT_TRUE(stored.holds("/logs/a.jsonl", stamp));
    EXPECT_FALSE(stored.holds("/logs/a.jsonl", stamp_at(system_clock::now(), 11)));
    EXPECT_FALSE(stored.holds("/logs/b.jsonl", stamp));
    stored.forget("/logs/a.jsonl");
    EXPECT_FALSE(stored.holds("/logs/a.jsonl", stamp));
}

// A listing is kept only for a folder whose last change is seconds older than the listing: an entry added in the
// same tick of the file system's clock as that change would not change the folder's stamp.
TEST(StoredLogFiles, KeepsTheListingsOfSettledFoldersOnly) {
    const auto now = system_clock::now();
    // The clock is frozen at `now`, so each case's offset from it is exact rather than drifting
    // while the test runs.
    StoredLogFiles stored([now] { return now; });
    const std::vector<platform::FolderEntry> entries{{"/logs/p/a.jsonl", false, false}, {"/logs/p/sub", false, true}};
    struct Case {
        const char* name;
        system_clock::time_point changed;
        bool kept;
    } cases[] = {
        {"changed just now", now, false},
        {"changed a second ago", now - seconds(1), false},
        {"changed a minute ago", now - seconds(60), true},
        {"changed later than the clock says", now + seconds(60), false},
    };
    // Every case reuses the same folder path, so each case's outcome depends only on its own
    // change time. A change a minute old is kept, but one a second old or in the clock's future is
    // not.
    for (const Case& c : cases) {
        const auto stamp = stamp_at(c.changed);
        stored.remember_folder_listing("/logs/p", stamp, entries);
        const auto* listing = stored.folder_listing("/logs/p", stamp);
        EXPECT_EQ(listing != nullptr, c.kept) << c.name;
        if (listing != nullptr) {
            ASSERT_EQ(listing->size(), 2u);
            EXPECT_EQ((*listing)[1].path, "/logs/p/sub");
            EXPECT_TRUE((*listing)[1].is_folder);
            // Even a kept listing is returned only for the stamp it was stored with; a stamp one
            // byte larger finds nothing.
            EXPECT_EQ(stored.folder_listing("/logs/p", stamp_at(c.changed, 11)), nullptr) << c.name;
        }
    }
    const auto settled = stamp_at(now - seconds(60));
    stored.remember_folder_listing("/logs/p", settled, entries);
    // Forgetting drops a listing that would otherwise be found, since this stamp is a minute old.
    stored.forget_folder_listing("/logs/p");
    EXPECT_EQ(stored.folder_listing("/logs/p", settled), nullptr);
}

} // namespace
} // namespace velmora
