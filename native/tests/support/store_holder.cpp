// Holds the write lock of an SQLite file for a while, as another program writing the same store would, so that
// the end-to-end test can watch the tray program meanwhile.
//
//   velmora-store-holder FILE MILLISECONDS
//
// Prints "held" once the exclusive lock is taken (waiting up to 10 s for it) and "released" once it is given back.
// Exit status 1, with SQLite's message, when the file cannot be opened or locked.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

int fail(sqlite3* db, const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora-store-holder FILE MILLISECONDS\n");
        return 2;
    }
    const long milliseconds = std::strtol(argv[2], nullptr, 10);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        return fail(db, "open");
    }
    sqlite3_busy_timeout(db, 10000);
    // The write lock, as another program writing the store holds it: the program's writes wait for it (within their
    // busy time-out). Its readers do not: in the store's write-ahead-log mode they read the last commit meanwhile.
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(db, "lock");
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(db, "commit");
    }
    std::printf("released\n");
    std::fflush(stdout);
    sqlite3_close(db);
    return 0;
}
