/*
 * Starts a program with posix_spawnp, giving it /dev/null as standard input and one pipe each for
 * standard output and standard error. It then reads both pipes together with poll until each
 * reaches its end, and only then waits for the child. Owning classes hold the descriptors, the
 * spawn file actions and the child, so every early return closes what was opened and reaps a
 * started child. The parent must close its copies of the write ends before draining, or the pipes
 * never report their end.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

extern char** environ;

namespace velmora::platform {
namespace {

std::string error_text(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

/// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    // Moving leaves the source at -1, so exactly one owner closes the descriptor.
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool is_open() const { return m_fd >= 0; }
    void reset() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::expected<Pipe, std::string> make_pipe() {
    std::array<int, 2> fds{};
    // Close-on-exec, so children started by other threads at the same time never hold our pipe ends open.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return std::unexpected(error_text("cannot create a pipe", errno));
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

/// Owns the spawn's file actions for the duration of the spawn.
class FileActions {
public:
    FileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~FileActions() {
        if (m_ok) {
            ::posix_spawn_file_actions_destroy(&m_actions);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

/// A started child; reaped when the object goes away, so no child is left a zombie on any path.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : m_pid(pid) {}
    ~ChildProcess() {
        if (m_pid > 0) {
            (void)wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Waits for the child to end; the error number when waiting fails.
    [[nodiscard]] int wait() {
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(m_pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        // Cleared even when waiting fails, so the destructor never waits a second time.
        m_pid = -1;
        return result < 0 ? errno : 0;
    }

private:
    pid_t m_pid;
};

/// Reads both pipes to their end at once, so a child that fills one of them never blocks on it.
std::expected<std::string, std::string> drain(UniqueFd out, UniqueFd err) {
    std::string output;
    std::array<char, 65536> buffer{};
    while (out.is_open() || err.is_open()) {
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        for (const UniqueFd* fd : {&out, &err}) {
            if (fd->is_open()) {
                // Only ends not yet at their end are watched, packed at the front, so count is 1
                // or 2 here.
                watched[count++] = pollfd{fd->get(), POLLIN, 0};
            }
        }
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(error_text("cannot wait for the output", errno));
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Nonzero revents also covers hang-up and error; the read below then returns 0 or
            // fails, which closes that end or ends the drain.
            if (watched[i].revents == 0) {
                continue;
            }
            UniqueFd& fd = watched[i].fd == out.get() ? out : err;
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                return std::unexpected(error_text("cannot read the output", errno));
            }
            // A read of 0 is the end of that stream; closing it drops it from the next poll, and
            // the loop ends once both are closed. Standard error's bytes are read only to keep its
            // pipe from filling, then dropped.
            if (got == 0) {
                fd.reset();
            } else if (&fd == &out) {
                output.append(buffer.data(), static_cast<std::size_t>(got));
            }
        }
    }
    return output;
}

} // namespace

std::expected<std::string, std::string> run_process(const std::string& program, const std::vector<std::string>& args) {
    auto out = make_pipe();
    if (!out) {
        return std::unexpected(out.error());
    }
    auto err = make_pipe();
    if (!err) {
        return std::unexpected(err.error());
    }
    FileActions actions;
    // dup2 in the child leaves the duplicate without close-on-exec, so the child keeps standard
    // output and standard error after exec while the original pipe descriptors close.
    if (!actions.ok() || ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
        ::posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO) ||
        ::posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO)) {
        return std::unexpected(std::string("cannot prepare the start of ") + program);
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    // The program's name becomes argv[0], the arguments follow, and a null pointer ends the array,
    // hence the size plus 2.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawned != 0) {
        // posix_spawnp returns the error number itself rather than setting errno.
        return std::unexpected(error_text("cannot start " + program, spawned));
    }
    ChildProcess child(pid);
    // Only the child may hold the write ends now, so reading sees the end of output when the child closes them.
    out->write_end.reset();
    err->write_end.reset();

    // Both read ends are moved into drain and closed when it returns, even on failure, so a child
    // still writing fails instead of blocking on a full pipe before the wait below.
    auto output = drain(std::move(out->read_end), std::move(err->read_end));
    // The wait comes only after draining, because a child filling a pipe would never end while
    // nobody reads it. The child is reaped even when reading failed, and a reading failure is
    // reported before a waiting one.
    const int wait_error = child.wait();
    if (!output) {
        return output;
    }
    if (wait_error != 0) {
        return std::unexpected(error_text("cannot wait for " + program, wait_error));
    }
    return output;
}

} // namespace velmora::platform
