/*
 * Keeps the start-at-log-on registration as the desktop entry Velmora.desktop in the autostart
 * folder of the user's configuration root. That folder is resolved again on each call, so a
 * changed XDG_CONFIG_HOME takes effect. Enabling uses the stored executable, or else the running
 * one, renders the entry with the launch arguments, and writes it through a temporary file and a
 * rename. Disabling deletes the file, and the state is whether a regular file exists there.
 */
#include "platform/autostart.h"

#include "platform/current_process.h"
#include "platform/desktop_entry.h"
#include "platform/dirs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace velmora::platform {
namespace {

constexpr const char* entry_name = "Velmora.desktop";

// Fails with the configuration root's own text, such as "no home folder" when neither HOME nor the
// password database gives one.
std::expected<std::filesystem::path, std::string> entry_path() {
    auto root = config_root();
    if (!root) {
        return std::unexpected(root.error());
    }
    return *root / "autostart" / entry_name;
}

/// Writes `content` to a temporary file beside `target`, then renames it over `target`, so a reader never sees a
/// half-written entry.
std::expected<void, std::string> write_atomically(const std::filesystem::path& target, const std::string& content) {
    std::error_code error;
    // A folder that already exists is not an error; only failing to create a missing one stops the
    // write.
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) {
        return std::unexpected("cannot create " + target.parent_path().string() + ": " + error.message());
    }
    std::filesystem::path temporary = target;
    // The process id keeps two processes that write at once from sharing a temporary file: pid
    // 4242 gives Velmora.desktop.tmp-4242 beside the target.
    temporary += ".tmp-" + std::to_string(getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        // The state after flush also catches a file that never opened, since writes to an unopened
        // stream fail; the partial temporary file is then removed.
        if (!out) {
            out.close();
            std::filesystem::remove(temporary, error);
            return std::unexpected("cannot write " + temporary.string());
        }
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        // The errno text is taken before remove runs, because remove may change errno.
        const std::string reason = std::strerror(errno);
        std::filesystem::remove(temporary, error);
        return std::unexpected("cannot replace " + target.string() + ": " + reason);
    }
    return {};
}

class DesktopEntryAutostart final : public Autostart {
public:
    DesktopEntryAutostart(std::optional<std::filesystem::path> executable, std::vector<std::string> arguments)
        : m_executable(std::move(executable)), m_arguments(std::move(arguments)) {}

    std::expected<void, std::string> enable() override {
        auto target = entry_path();
        if (!target) {
            return std::unexpected(target.error());
        }
        auto executable =
            m_executable ? std::expected<std::filesystem::path, std::string>(*m_executable) : running_executable();
        if (!executable) {
            return std::unexpected(executable.error());
        }
        return write_atomically(*target, autostart_desktop_entry(executable->string(), m_arguments));
    }

    std::expected<void, std::string> disable() override {
        auto target = entry_path();
        if (!target) {
            return std::unexpected(target.error());
        }
        std::error_code error;
        std::filesystem::remove(*target, error); // false without error when there was no entry
        if (error) {
            return std::unexpected("cannot remove " + target->string() + ": " + error.message());
        }
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        auto target = entry_path();
        if (!target) {
            return std::unexpected(target.error());
        }
        std::error_code error;
        const bool present = std::filesystem::is_regular_file(*target, error);
        // A missing entry or autostart folder comes back as no_such_file_or_directory and counts
        // as not enabled; only other failures are errors.
        if (error && error != std::errc::no_such_file_or_directory) {
            return std::unexpected("cannot read " + target->string() + ": " + error.message());
        }
        return present;
    }

private:
    std::optional<std::filesystem::path> m_executable;
    std::vector<std::string> m_arguments;
};

} // namespace

std::unique_ptr<Autostart> user_autostart(std::optional<std::filesystem::path> executable,
                                          std::vector<std::string> launch_arguments) {
    return std::make_unique<DesktopEntryAutostart>(std::move(executable), std::move(launch_arguments));
}

} // namespace velmora::platform
