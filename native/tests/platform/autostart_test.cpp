/*
 * Checks the Linux start-at-log-on facility, which writes Velmora.desktop into the autostart
 * folder of the configuration root, taken from XDG_CONFIG_HOME or else HOME/.config. Parameterised
 * cases pin how desktop_entry_exec_program quotes and escapes a path for the Exec key. The fixture
 * tests enable, disable and is_enabled against a temporary root, and the free tests cover the
 * default executable, extra arguments and a folder that cannot be made.
 */
#include "platform/autostart.h"

#include "platform/desktop_entry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace velmora::platform {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;

struct ExecCase {
    const char* path;
    const char* exec_program; // as written in the file
};

// Lets gtest name each parameter by its path in failure output.
std::ostream& operator<<(std::ostream& out, const ExecCase& c) {
    return out << c.path;
}

class ExecQuoting : public ::testing::TestWithParam<ExecCase> {};

// A plain path stays bare, and % alone is only doubled. A blank, quote, dollar, backquote,
// backslash, apostrophe or newline double-quotes the whole path, and the apostrophe itself is left
// unescaped.
TEST_P(ExecQuoting, WritesThePathAsTheEntryFormatRequires) {
    EXPECT_EQ(desktop_entry_exec_program(GetParam().path), GetParam().exec_program);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuoting,
    ::testing::Values(
        ExecCase{"/usr/bin/velmora", "/usr/bin/velmora"}, ExecCase{"/opt/My Apps/velmora", "\"/opt/My Apps/velmora\""},
        ExecCase{"/opt/100%/velmora", "/opt/100%%/velmora"}, ExecCase{"/opt/a b%/v", "\"/opt/a b%%/v\""},
        // inside quotes: \" \` \$ \\ ; then every backslash doubled once more by the string escaping
        ExecCase{"/opt/\"q\"/v", "\"/opt/\\\\\"q\\\\\"/v\""}, ExecCase{"/opt/$HOME/v", "\"/opt/\\\\$HOME/v\""},
        ExecCase{"/opt/`x`/v", "\"/opt/\\\\`x\\\\`/v\""},
        ExecCase{"/opt/back\\slash/v", "\"/opt/back\\\\\\\\slash/v\""}, ExecCase{"/opt/it's/v", "\"/opt/it's/v\""},
        ExecCase{"/opt/line\nbreak/v", "\"/opt/line\\nbreak/v\""}));

/// A start-at-log-on facility for a fixed executable, with the configuration root in a fresh folder.
class DesktopEntryAutostart : public ::testing::Test {
protected:
    // Declared in this order so the folder exists before XDG_CONFIG_HOME points into it, and the
    // facility is made only after the variable is set.
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    std::filesystem::path entry = dir.path() / "config" / "autostart" / "Velmora.desktop";
    // The path holds a blank, so every written entry must carry the quoted form.
    std::unique_ptr<Autostart> autostart = user_autostart(std::filesystem::path("/opt/Velmora App/velmora"));
};

TEST_F(DesktopEntryAutostart, EnableWritesTheEntryWithTheQuotedExecutable) {
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(read_file(entry), "[Desktop Entry]\nType=Application\nName=Velmora\n"
                                "Exec=\"/opt/Velmora App/velmora\" --autostarted\n");
    // Written through a temporary file that is gone afterwards.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()), {}), 1);
}

TEST_F(DesktopEntryAutostart, EnableReplacesAnOlderEntry) {
    test::write_file(entry, "[Desktop Entry]\nExec=/old/path\n");
    ASSERT_TRUE(autostart->enable());
    EXPECT_NE(read_file(entry).find("Exec=\"/opt/Velmora App/velmora\" --autostarted\n"), std::string::npos);
    EXPECT_EQ(read_file(entry).find("/old/path"), std::string::npos);
}

TEST_F(DesktopEntryAutostart, DisableRemovesTheEntryAndAcceptsAnAbsentOne) {
    ASSERT_TRUE(autostart->enable());
    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(std::filesystem::exists(entry));
    // A second disable succeeding means a missing entry counts as already disabled, not as a
    // failure.
    EXPECT_TRUE(autostart->disable());
}

TEST(UserAutostart, DefaultsToTheRunningExecutableBelowTheHomeConfiguration) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    // XDG_CONFIG_HOME is left without a value here, so the entry must land below HOME/.config.
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ASSERT_TRUE(user_autostart()->enable());
    const std::string text = read_file(dir.path() / ".config" / "autostart" / "Velmora.desktop");
    const std::string running = std::filesystem::read_symlink("/proc/self/exe").string();
    // The Exec comparison relies on an absolute path from /proc/self/exe.
    ASSERT_EQ(running.front(), '/');
    EXPECT_NE(text.find("\nExec=" + desktop_entry_exec_program(running) + " --autostarted\n"), std::string::npos)
        << text;
}

TEST_F(DesktopEntryAutostart, IsEnabledFollowsTheEntry) {
    EXPECT_EQ(autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    ASSERT_TRUE(autostart->disable());
    EXPECT_EQ(autostart->is_enabled(), false);
}

TEST(UserAutostart, WritesTheLaunchArgumentsItIsGiven) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    // Each argument is quoted on its own by the same rule, so "--two words" gets quotes and
    // "--autostarted" does not.
    ASSERT_TRUE(user_autostart(std::filesystem::path("/usr/bin/velmora"), {"--autostarted", "--two words"})->enable());
    EXPECT_EQ(read_file(dir.path() / "config" / "autostart" / "Velmora.desktop"),
              "[Desktop Entry]\nType=Application\nName=Velmora\nExec=/usr/bin/velmora --autostarted \"--two words\"\n");
}

TEST(UserAutostart, EnableFailsWhenTheFolderCannotBeMade) {
    TempDir dir;
    // A plain file at the configuration root makes the autostart folder below it impossible to
    // create, and enable must report that with false.
    test::write_file(dir.path() / "config", "a file where the folder should be");
    ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
    EXPECT_FALSE(user_autostart(std::filesystem::path("/usr/bin/velmora"))->enable());
}

} // namespace
} // namespace velmora::platform
