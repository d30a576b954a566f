/*
 * Tests the velmora-ipc driver two ways: in this process through run_ipc_driver with string
 * streams, and as the built binary through run_process or a POSIX shell that sends its output,
 * errors and exit status into files. Each test gets its own home, data and configuration folders
 * through the Driver fixture, so every store starts fresh. The cases cover answers on a fresh
 * store, importing and rescanning logs, entries the store refuses, saving settings with the log-on
 * entry, the default data folder and bad usage.
 */
#include "tools/ipc_driver.h"

#include "platform/desktop_entry.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "store/sqlite.h"
#include "support/db_faults.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The settings a fresh store answers with, as one JSON line; the tests compare against it and edit
// its autostart field.
const std::string fresh_settings_json =
    R"({"subscription_cost_eur":20.0,"usd_to_eur_rate":0.93,"autostart":true,"session_limit_tokens":5000000,)"
    R"("weekly_limit_tokens":50000000,"plan":"","notify_enabled":true,"notify_threshold_pct":80.0,"session_key":""})";

/// A home, data and configuration folder of its own, and no extra log folders.
class Driver : public ::testing::Test {
protected:
    // dir is declared first, so it is built before the ScopedEnv members that use its path and
    // destroyed after they have restored the variables.
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().c_str()};
    ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").c_str()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    ScopedEnv projects{"VELMORA_PROJECTS_DIR", nullptr};

    struct Run {
        int status;
        std::string out;
        std::string err;
    };

    /// The driver in this process.
    static Run run(std::vector<std::string_view> arguments) {
        std::ostringstream out;
        std::ostringstream err;
        // run_ipc_driver writes to the given streams instead of the process's own, so output and
        // errors can be compared as strings.
        const int status = run_ipc_driver(arguments, out, err);
        return {status, out.str(), err.str()};
    }

    /// The built `velmora-ipc` binary's standard output.
    static std::string run_binary(const std::vector<std::string>& arguments) {
        // VELMORA_BUILD_DIR is a string literal joined to the binary's name; a failed launch fails
        // the test and gives an empty answer.
        auto out = platform::run_process(VELMORA_BUILD_DIR "/velmora-ipc", arguments);
        EXPECT_TRUE(out) << (out ? "" : out.error());
        return out.value_or("");
    }
};

TEST_F(Driver, BinaryAnswersGetSettingsOnAFreshStoreInTheDataFolder) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the data folder there is the known folder, not XDG_DATA_HOME";
    }
    EXPECT_EQ(run_binary({"get_settings"}), fresh_settings_json + "\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "com.quimbel.velmora" / "velmora.db"));
}

TEST_F(Driver, BinaryAnswersGetDetectedPlanWithoutAnAccountFile) {
    EXPECT_EQ(run_binary({"get_detected_plan"}),
              R"({"plan_id":"","label":"Inconnu","subscription_cost_eur":20.0,"session_limit_tokens":5000000,)"
              R"("weekly_limit_tokens":50000000,"detected":false})"
              "\n");
}

TEST_F(Driver, BinaryImportsAndRescansTheLogFolders) {
    const std::string line =
        R"({"type":"assistant","uuid":"u1","sessionId":"s1","timestamp":"2026-06-15T10:00:00.000Z","cwd":"/p",)"
        R"("message":{"model":"claude-sonnet-4-5","usage":{"input_tokens":10,"output_tokens":20}}})"
        "\n";
    test::write_file(dir.path() / "logs" / "a.jsonl", line);
    ScopedEnv logs("VELMORA_PROJECTS_DIR", (dir.path() / "logs").c_str());
    const std::string data_dir = (dir.path() / "store").string();
    // The first import stores the one line and prints 1; importing the same line again adds
    // nothing and prints 0.
    EXPECT_EQ(run_binary({"--data-dir", data_dir, "import"}), "1\n");
    EXPECT_EQ(run_binary({"--data-dir", data_dir, "import"}), "0\n");
    EXPECT_EQ(run_binary({"--data-dir", data_dir, "rescan"}), "0\n");
    std::string logs_json;
    // Backslashes in the folder path are doubled, as JSON string escaping requires, so the
    // comparison also holds for Windows paths.
    for (const char c : platform::path_text(dir.path() / "logs")) {
        logs_json += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_EQ(run_binary({"--data-dir", data_dir, "get_scan_dirs"}), "[\"" + logs_json + "\"]\n");
}

// Entries the import could not store are told on standard error, and the exit status says that some are missing.
TEST_F(Driver, BinaryImportTellsOfEntriesItCouldNotStore) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "its command line is a POSIX shell's";
    }
    const auto line = [](const char* uuid) {
        return std::string(R"({"type":"assistant","uuid":")") + uuid +
               R"(","sessionId":"s1","timestamp":"2026-06-15T10:00:00.000Z","message":{"model":"claude-sonnet-4-5",)"
               R"("usage":{"input_tokens":10,"output_tokens":20}}})"
               "\n";
    };
    test::write_file(dir.path() / "logs" / "a.jsonl", line("u1") + line("bad") + line("u2") + line("worse"));
    ScopedEnv logs("VELMORA_PROJECTS_DIR", (dir.path() / "logs").c_str());
    const std::filesystem::path data_dir = dir.path() / "store";
    // Running any command first creates the store, so that the trigger can then be added to its
    // file.
    EXPECT_EQ(run_binary({"--data-dir", data_dir.string(), "get_scan_dirs"}).empty(), false);
    {
        auto db = sqlite::Connection::open((data_dir / "velmora.db").string()).value();
        // The trigger makes inserts of the entries named bad and worse fail, so two of the four
        // lines cannot be stored.
        ASSERT_TRUE(db.execute_batch(test::refusing_insert_trigger("NEW.uuid IN ('bad', 'worse')").c_str()));
    }
    // The shell writes standard output, standard error and the exit status into three files;
    // std::system's own result is that of the final echo, so it is 0 whenever the shell ran.
    const auto command = [&](const char* what) {
        return "'" VELMORA_BUILD_DIR "/velmora-ipc' --data-dir '" + data_dir.string() + "' " + what + " > '" +
               (dir.path() / "out").string() + "' 2> '" + (dir.path() / "err").string() + "'; echo $? > '" +
               (dir.path() / "status").string() + "'";
    };
    ASSERT_EQ(std::system(command("import").c_str()), 0);
    // Two entries stored and two refused: the count goes to standard output, the refusal to
    // standard error, and status 1 marks the loss.
    EXPECT_EQ(test::read_file(dir.path() / "out"), "2\n");
    EXPECT_EQ(test::read_file(dir.path() / "err"), "2 entries could not be stored: refused\n");
    EXPECT_EQ(test::read_file(dir.path() / "status"), "1\n");

    {
        auto db = sqlite::Connection::open((data_dir / "velmora.db").string()).value();
        ASSERT_TRUE(db.execute_batch("DROP TRIGGER refuse"));
    }
    // With the trigger dropped, the next import stores the two entries that were refused before,
    // and the status is 0.
    ASSERT_EQ(std::system(command("import").c_str()), 0);
    EXPECT_EQ(test::read_file(dir.path() / "out"), "2\n");
    EXPECT_EQ(test::read_file(dir.path() / "err"), "");
    EXPECT_EQ(test::read_file(dir.path() / "status"), "0\n");
}

TEST_F(Driver, PrintsAnswersAndErrorsWithTheirExitStatus) {
    const std::string data_dir = (dir.path() / "store").string();
    struct Case {
        std::vector<std::string_view> arguments;
        int status;
        std::string out;
    } cases[] = {
        {{"--data-dir", data_dir, "get_settings"}, 0, fresh_settings_json + "\n"},
        {{"--data-dir", data_dir, "get_settings", R"({"extra":1})"}, 0, fresh_settings_json + "\n"},
        {{"--data-dir", data_dir, "set_pinned", R"({"pinned":true})"}, 0, "null\n"},
        {{"--data-dir", data_dir, "set_pinned"},
         1,
         "invalid args `pinned` for command `set_pinned`: command set_pinned missing required key pinned\n"},
        {{"--data-dir", data_dir, "get_settingz"}, 1, "Command get_settingz not found\n"},
        {{"--api-base", "http://127.0.0.1:9", "--data-dir", data_dir, "get_real_limits"}, 0, ""},
    };
    // An extra JSON argument to get_settings is ignored; a missing required key or an unknown
    // command gives status 1 with its message on standard output, not standard error. An empty
    // expected output is not compared.
    for (const Case& c : cases) {
        const Run r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments.back();
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, "");
    }
    // rfind at position 0 checks only that the answer begins with the unavailable marker.
    EXPECT_EQ(run({"--data-dir", data_dir, "get_real_limits"}).out.rfind(R"({"available":false,)", 0), 0u);
}

/// `program` with `arguments` through a shell: its standard error and exit status.
struct ShellRun {
    std::string err;
    std::string status;
};

ShellRun run_in_shell(const std::filesystem::path& program, const std::string& arguments,
                      const std::filesystem::path& scratch) {
    // Standard output is thrown away; only the errors and the exit status are compared, each read
    // back as text with its newline.
    const std::string command = "'" + program.string() + "' " + arguments + " > /dev/null 2> '" +
                                (scratch / "err").string() + "'; echo $? > '" + (scratch / "status").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return {test::read_file(scratch / "err"), test::read_file(scratch / "status")};
}

std::string settings_argument(bool autostart) {
    std::string settings = fresh_settings_json;
    if (!autostart) {
        // 16 is the length of the whole "autostart":true field, which its false form replaces.
        settings.replace(settings.find(R"("autostart":true)"), 16, R"("autostart":false)");
    }
    // Single quotes make the shell pass the JSON as one argument.
    return "save_settings '{\"settings\":" + settings + "}'";
}

// Saving from the driver keeps the log-on entry starting the tray program beside it, never the driver.
TEST_F(Driver, SaveSettingsPointsTheLogOnEntryAtTheTrayProgramBesideTheDriver) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "a POSIX shell's command line and the Linux desktop entry";
    }
    const std::filesystem::path entry = dir.path() / "config" / "autostart" / "Velmora.desktop";
    const ShellRun on = run_in_shell(VELMORA_BUILD_DIR "/velmora-ipc", settings_argument(true), dir.path());
    EXPECT_EQ(on.status, "0\n") << on.err;
    EXPECT_EQ(on.err, "");
    // The entry names the tray program in the same build folder, not the driver that wrote it.
    EXPECT_EQ(test::read_file(entry), platform::autostart_desktop_entry(VELMORA_BUILD_DIR "/velmora"));

    const ShellRun off = run_in_shell(VELMORA_BUILD_DIR "/velmora-ipc", settings_argument(false), dir.path());
    EXPECT_EQ(off.status, "0\n") << off.err;
    // Turning autostart off removes the entry file.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(Driver, WithoutATrayProgramBesideItSaveSettingsLeavesTheEntryAndSaysSo) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "a POSIX shell's command line and the Linux desktop entry";
    }
    const std::filesystem::path alone = dir.path() / "alone";
    std::filesystem::create_directories(alone);
    // A copy of the driver in a folder of its own has no tray program next to it.
    std::filesystem::copy_file(VELMORA_BUILD_DIR "/velmora-ipc", alone / "velmora-ipc");
    const std::filesystem::path entry = dir.path() / "config" / "autostart" / "Velmora.desktop";
    const std::string kept = platform::autostart_desktop_entry("/opt/velmora/velmora");
    test::write_file(entry, kept);

    // Whichever value is saved, the existing entry is left untouched while the save itself still
    // succeeds.
    for (const bool autostart : {true, false}) {
        const ShellRun saved = run_in_shell(alone / "velmora-ipc", settings_argument(autostart), dir.path());
        EXPECT_EQ(saved.status, "0\n") << "the save itself succeeds: " << saved.err;
        EXPECT_EQ(saved.err, "no tray program at " + (alone / "velmora").string() +
                                 ": the start-at-log-on entry is left as it is\n");
        EXPECT_EQ(test::read_file(entry), kept);
    }
    // Neither the shell runs nor this run pass --data-dir, so all of them use the default data
    // folder; the last save turned autostart off, and find("true") lands on that field as the
    // first true in the JSON.
    EXPECT_EQ(run_binary({"get_settings"}), fresh_settings_json.substr(0, fresh_settings_json.find("true")) + "false" +
                                                fresh_settings_json.substr(fresh_settings_json.find("true") + 4) + "\n")
        << "the settings are stored all the same";
}

TEST_F(Driver, DefaultsToTheApplicationDataFolderAndCreatesIt) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "the data folder there is the known folder, not XDG_DATA_HOME";
    }
    EXPECT_EQ(run({"get_settings"}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "com.quimbel.velmora" / "velmora.db"));
}

TEST_F(Driver, AStoreThatCannotBeOpenedIsAFailure) {
    // A plain file where a folder is expected makes creating the store folder below it fail.
    test::write_file(dir.path() / "blocked", "a file where the data folder should be");
    const Run r = run({"--data-dir", (dir.path() / "blocked" / "inner").string(), "get_settings"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.out.empty());
}

TEST_F(Driver, BadUsageWritesTheUsageLine) {
    // Each of these gives status 2 and only the usage line on standard error: no arguments, a flag
    // without its value or with no command, an unknown flag, an extra argument, an argument to
    // import, and a repeated --data-dir.
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"--data-dir"},
        {"--data-dir", "x"},
        {"--verbose", "get_settings"},
        {"get_settings", "{}", "extra"},
        {"import", "{}"},
        {"--data-dir", "a", "--data-dir", "b", "get_settings"},
    };
    for (const auto& arguments : bad) {
        const Run r = run(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: velmora-ipc ", 0), 0u) << r.err;
    }
}

} // namespace
} // namespace velmora
