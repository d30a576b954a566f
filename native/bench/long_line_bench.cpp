// Times the import of one log file made of a single line without line feeds, and its peak memory:
//   velmora-long-line-bench WORK_DIR sparse|text [MB...]
// `sparse` makes the file with ftruncate (zero bytes that take no disk space, as `truncate -s 2G` does); `text`
// writes a JSON line that starts like a user entry and never ends. Each size is imported in a child process of its
// own, into a fresh store: the cold import, then the warm one (nothing new). Prints the seconds of each and the
// child's peak resident memory. Sizes default to 64, 128, 256, 512, 1024 and 2048 MB.
#include "importer/log_import.h"
#include "store/store.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Timings {
    double cold = 0.0;
    double warm = 0.0;
    long long cold_count = 0;
    long long warm_count = 0;
};

bool make_sparse(const std::filesystem::path& file, std::uint64_t bytes) {
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0) {
        return false;
    }
    const bool sized = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    return ::close(fd) == 0 && sized;
}

bool make_text(const std::filesystem::path& file, std::uint64_t bytes) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    constexpr std::string_view head = R"({"type":"user","message":{"role":"user","content":")";
    std::string chunk;
    for (std::size_t i = 0; chunk.size() < (1 << 20); ++i) {
        chunk += "tool output, line " + std::to_string(i) + "\\n";
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    for (std::uint64_t written = head.size(); ok && written < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - written));
        ok = std::fwrite(chunk.data(), 1, n, out) == n;
        written += n;
    }
    return std::fclose(out) == 0 && ok;
}

/// Runs in the child: imports the tree twice into a fresh store and writes the timings to `pipe_fd`.
int import_twice(const std::filesystem::path& root, const std::filesystem::path& db_path, int pipe_fd) {
    auto db = velmora::open_store(db_path.string());
    if (!db) {
        return 1;
    }
    Timings t;
    auto start = Clock::now();
    t.cold_count = velmora::importer::import_new_entries(*db, {root});
    t.cold = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    t.warm_count = velmora::importer::import_new_entries(*db, {root});
    t.warm = std::chrono::duration<double>(Clock::now() - start).count();
    return ::write(pipe_fd, &t, sizeof t) == static_cast<ssize_t>(sizeof t) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "sparse") != 0 && std::strcmp(argv[2], "text") != 0)) {
        std::fprintf(stderr, "usage: velmora-long-line-bench WORK_DIR sparse|text [MB...]\n");
        return 2;
    }
    const std::filesystem::path work = argv[1];
    const bool sparse = std::strcmp(argv[2], "sparse") == 0;
    std::vector<std::uint64_t> sizes_mb;
    for (int i = 3; i < argc; ++i) {
        sizes_mb.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (sizes_mb.empty()) {
        sizes_mb = {64, 128, 256, 512, 1024, 2048};
    }
    const std::filesystem::path root = work / "projects";
    const std::filesystem::path file = root / "p" / "long.jsonl";
    std::filesystem::create_directories(file.parent_path());

    std::printf("%8s %10s %10s %12s\n", "MB", "cold s", "warm s", "peak RSS MB");
    for (const std::uint64_t mb : sizes_mb) {
        const std::uint64_t bytes = mb << 20;
        if (!(sparse ? make_sparse(file, bytes) : make_text(file, bytes))) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
        const std::filesystem::path db_path = work / "long.db";
        std::filesystem::remove(db_path);
        int fds[2];
        if (::pipe(fds) != 0) {
            return 1;
        }
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            ::_exit(import_twice(root, db_path, fds[1]));
        }
        ::close(fds[1]);
        Timings t;
        const bool got = ::read(fds[0], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
        ::close(fds[0]);
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the import of %llu MB failed\n", static_cast<unsigned long long>(mb));
            return 1;
        }
        std::printf("%8llu %10.3f %10.3f %12.1f  (rows %lld, %lld)\n", static_cast<unsigned long long>(mb), t.cold,
                    t.warm, static_cast<double>(usage.ru_maxrss) / 1024.0, t.cold_count, t.warm_count);
    }
    std::filesystem::remove(file);
    std::filesystem::remove(work / "long.db");
    return 0;
}
