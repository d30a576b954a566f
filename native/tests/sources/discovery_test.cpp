/*
 * Checks how discover_projects_roots gathers projects folders from the projects variable, the
 * profile, Claude Code's configuration variables and WSL, through a DiscoveryProbes set of fakes.
 * The Discovery fixture pretends to be Windows. Its fields hold the environment, the profile and
 * the folders that exist. list_folder serves listings from a map and records every path it is
 * asked for. Process runs go to a shell script that install_wsl writes as "wsl.exe" into a
 * temporary folder at the front of PATH; the script logs each run's arguments, and wsl_runs reads
 * them back. LinuxSources covers the local sources under POSIX syntax, two tests use the real
 * system, and the last tests check run_wsl and the two line splitters alone.
 */
#include "sources/discovery.h"

#include "platform/process.h"
#include "sources/path_order.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::sources {
namespace {

namespace fs = std::filesystem;
using platform::EnvState;
using platform::EnvVar;
using platform::PathSyntax;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The command each distribution is asked to run through "sh -c". The WSL tests compare the logged
// arguments to it word for word.
constexpr const char* wsl_command = "ls -d /home/*/.claude/projects /root/.claude/projects 2>/dev/null";

/// The code units of `text`, each as two little-endian bytes.
std::string utf16le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        // Low byte first, then high byte: u'A' (0x41) gives "A" then a NUL, and a lone 0xD800
        // gives a NUL then the byte 0xD8.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

/// A printf format that prints exactly `bytes` under any POSIX shell (octal escapes only).
std::string octal_escaped(std::string_view bytes) {
    std::string out;
    for (unsigned char byte : bytes) {
        // Every byte becomes a backslash and three octal digits, so no quote, percent sign or
        // backslash in the data reaches the shell or printf as itself. For example, 0xFF (255 =
        // 3·64 + 7·8 + 7) gives \377 and a line feed (10) gives \012.
        out += '\\';
        out += static_cast<char>('0' + ((byte >> 6) & 7));
        out += static_cast<char>('0' + ((byte >> 3) & 7));
        out += static_cast<char>('0' + (byte & 7));
    }
    return out;
}

/// A discovery run against a pretend Windows machine: the environment, the profile folder, the folders that exist
/// and the folder listings are fakes; "wsl.exe" is a real program run from the front of `PATH`, when installed.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        // PATH starts with the fixture's temporary folder, so a "wsl.exe" written by install_wsl
        // is found first. /usr/bin and /bin stay on PATH for sh and printf, and m_path holds the
        // ScopedEnv for the whole test.
        const std::string path = m_bin.path().string() + ":/usr/bin:/bin";
        m_path = std::make_unique<test::ScopedEnv>("PATH", path.c_str());
    }

    /// Installs a fake "wsl.exe" that prints `listing` for "-l -q" and, for "-d NAME ...", the output given for
    /// NAME (nothing for the others); every run ends with `status` and logs its arguments.
    void install_wsl(std::string_view listing, const std::map<std::string, std::string>& outputs, int status = 0) {
        std::ostringstream script;
        // Each run appends its arguments one per line, then a "--" line that wsl_runs splits on.
        // "-l" prints the listing; otherwise the case on $2 picks the output by the name after
        // "-d" and prints nothing for names not given.
        script << "#!/bin/sh\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log_path().string() << "'\n"
               << "printf '%s\\n' '--' >> '" << log_path().string() << "'\n"
               << "if [ \"$1\" = -l ]; then printf '" << octal_escaped(listing) << "'; exit " << status << "; fi\n"
               << "case \"$2\" in\n";
        for (const auto& [name, output] : outputs) {
            script << "  '" << name << "') printf '" << octal_escaped(output) << "' ;;\n";
        }
        script << "esac\nexit " << status << "\n";
        test::write_file(m_bin / "wsl.exe", script.str());
        // owner_all gives the owner the execute bit, which running the script needs.
        fs::permissions(m_bin / "wsl.exe", fs::perms::owner_all);
    }

    /// The argument lists "wsl.exe" was run with, in order.
    std::vector<std::vector<std::string>> wsl_runs() const {
        // Starts with one open run. Each "--" closes it and opens the next, so the last run is
        // always empty and is dropped: the log "-l", "-q", "--" gives [[-l, -q], []] and then
        // [[-l, -q]].
        std::vector<std::vector<std::string>> runs(1);
        std::istringstream log(test::read_file(log_path()));
        for (std::string line; std::getline(log, line);) {
            if (line == "--") {
                runs.emplace_back();
            } else {
                runs.back().push_back(line);
            }
        }
        runs.pop_back();
        return runs;
    }

    fs::path log_path() const { return m_bin / "calls.log"; }

    DiscoveryProbes probes() {
        DiscoveryProbes probes;
        probes.read_env = [this](const char* name) {
            // Names not in m_env read as a default-made EnvVar.
            auto found = m_env.find(name);
            return found == m_env.end() ? EnvVar{} : found->second;
        };
        probes.profile_folder = [this] { return m_profile; };
        // The real process runner, so discovery runs the fake "wsl.exe" from PATH, or no program
        // at all when none was installed.
        probes.run_process = platform::run_process;
        // Windows finds a folder under any spelling of it.
        probes.is_folder = [this](const fs::path& path) {
            return std::any_of(m_folders.begin(), m_folders.end(), [&](const std::string& folder) {
                return paths_equal(folder, path.string(), PathSyntax::windows);
            });
        };
        probes.list_folder =
            [this](const fs::path& path) -> std::expected<std::vector<platform::ListedEntry>, std::error_code> {
            // Every asked path is recorded before the lookup, including paths with no listing, so
            // tests can check which hosts and home folders probing visited and in what order.
            m_listed.push_back(path.string());
            auto found = m_listings.find(path.string());
            // Listings are found by exact text, unlike m_folders. A path with no entry fails as
            // missing.
            if (found == m_listings.end()) {
                return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
            }
            return found->second;
        };
        probes.syntax = PathSyntax::windows;
        return probes;
    }

    std::vector<std::string> discover() {
        std::vector<std::string> texts;
        // Turns the found paths into text so ElementsAre can compare them with literals.
        for (const fs::path& path : discover_projects_roots(probes())) {
            texts.push_back(path.string());
        }
        return texts;
    }

    void set_env(const std::string& value) { m_env["VELMORA_PROJECTS_DIR"] = EnvVar{EnvState::text, value}; }

    static platform::ListedEntry entry(const std::string& path) { return platform::FolderEntry{path, false}; }
    // An entry that could not be read. Probing is expected to skip it and go on with the next
    // entry.
    static platform::ListedEntry failed_entry() {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }

    test::TempDir m_bin;
    std::unique_ptr<test::ScopedEnv> m_path;
    std::map<std::string, EnvVar> m_env;
    std::optional<fs::path> m_profile;
    // Folders that exist, matched under Windows spelling rules by is_folder.
    std::vector<std::string> m_folders;
    // Listings served by list_folder, keyed by exact path text.
    std::map<std::string, std::vector<platform::ListedEntry>> m_listings;
    // Every path list_folder was asked for, in call order.
    std::vector<std::string> m_listed;
};

TEST_F(Discovery, EnvironmentPiecesAreTrimmedAndEmptyOnesSkipped) {
    // The value is split on ";". Blanks, tabs and Unicode blank characters are trimmed from each
    // piece, empty pieces give nothing, and G:\missing is dropped because it is not a folder.
    set_env(" D:\\logs ; ;E:\\data;\t\xE3\x80\x80"
            "F:\\wide\xC2\xA0;G:\\missing;;");
    m_folders = {"D:\\logs", "E:\\data", "F:\\wide"};
    EXPECT_THAT(discover(), ElementsAre("D:\\logs", "E:\\data", "F:\\wide"));
}

TEST_F(Discovery, EnvironmentPiecesAreTakenLiterally) {
    // Quotes and %...% are neither stripped nor expanded: the quoted piece is a folder under that
    // exact name. The bare H:\q is not in m_folders, so it is dropped.
    set_env("\"H:\\q\";%USERPROFILE%\\logs;H:\\q");
    m_folders = {"\"H:\\q\"", "%USERPROFILE%\\logs"};
    EXPECT_THAT(discover(), ElementsAre("\"H:\\q\"", "%USERPROFILE%\\logs"));
}

TEST_F(Discovery, VariableThatIsNotUnicodeAddsNothing) {
    // A value that is not Unicode gives no piece, yet the profile's .claude\projects is still
    // found.
    m_env["VELMORA_PROJECTS_DIR"] = EnvVar{EnvState::not_unicode, {}};
    m_profile = "C:\\Users\\dev";
    m_folders = {"C:\\Users\\dev\\.claude\\projects"};
    EXPECT_THAT(discover(), ElementsAre("C:\\Users\\dev\\.claude\\projects"));
}

TEST_F(Discovery, ProfileFolderSpelledInTheVariableIsListedOnceAsInTheVariable) {
    set_env("C:\\Users\\dev\\.claude\\projects\\");
    m_profile = "C:\\Users\\dev";
    m_folders = {"C:\\Users\\dev\\.claude\\projects"};
    // The variable and the profile name one folder. The single entry keeps the variable's
    // spelling, trailing backslash included.
    EXPECT_THAT(discover(), ElementsAre("C:\\Users\\dev\\.claude\\projects\\"));
}

TEST_F(Discovery, DriveLetterCaseMakesNoSecondEntryButNameCaseDoes) {
    set_env("C:\\x;c:\\x;C:\\X");
    m_folders = {"C:\\x", "C:\\X"};
    // C:\x and c:\x differ only in the drive letter, so they count once and the first spelling is
    // kept. C:\X differs in a name, so it stays, and it sorts first because uppercase orders
    // before lowercase in names.
    EXPECT_THAT(discover(), ElementsAre("C:\\X", "C:\\x"));

    set_env("c:\\x;C:\\x\\");
    // Drive-letter case and the trailing backslash both vanish in comparison, so only the first
    // spelling, c:\x, is given.
    EXPECT_THAT(discover(), ElementsAre("c:\\x"));
}

TEST_F(Discovery, WithoutWslOnlyTheVariableAndTheProfileCount) {
    set_env("Z:\\logs;A:\\absent");
    m_profile = "C:\\Users\\dev";
    m_folders = {"Z:\\logs", "C:\\Users\\dev\\.claude\\projects"};
    // No wsl.exe is installed and neither host has a listing, so WSL adds nothing, and A:\absent
    // is dropped because it is not a folder. The profile folder sorts before Z:\logs.
    EXPECT_THAT(discover(), ElementsAre("C:\\Users\\dev\\.claude\\projects", "Z:\\logs"));
    // With nothing from wsl.exe, probing lists \\wsl.localhost and then \\wsl$.
    EXPECT_THAT(m_listed, ElementsAre("\\\\wsl.localhost", "\\\\wsl$"));
}

TEST_F(Discovery, ClaudeConfigDirIsASourceOfTheProfileAndXdgIsNotReadUnderWindowsSyntax) {
    m_profile = "C:\\Users\\dev";
    m_env["CLAUDE_CONFIG_DIR"] = EnvVar{EnvState::text, "D:\\cc"};
    m_env["XDG_CONFIG_HOME"] = EnvVar{EnvState::text, "C:\\cfg"};
    // All four folders exist, yet only the profile's .claude\projects and CLAUDE_CONFIG_DIR's
    // projects are given. Under Windows syntax, neither XDG_CONFIG_HOME nor the profile's .config
    // is a source.
    m_folders = {"C:\\Users\\dev\\.claude\\projects", "D:\\cc\\projects", "C:\\cfg\\claude\\projects",
                 "C:\\Users\\dev\\.config\\claude\\projects"};
    EXPECT_THAT(discover(), ElementsAre("C:\\Users\\dev\\.claude\\projects", "D:\\cc\\projects"));

    // Pointing at the profile's own folder, in another spelling, gives no second entry.
    m_env["CLAUDE_CONFIG_DIR"] = EnvVar{EnvState::text, "c:\\Users\\dev\\.claude\\"};
    // The single entry keeps the profile's spelling, not the variable's.
    EXPECT_THAT(discover(), ElementsAre("C:\\Users\\dev\\.claude\\projects"));
}

TEST_F(Discovery, ListedDistributionsGiveTheirFoldersThroughEitherHostNameAndStopProbing) {
    // ls fails (status 2) when one of its patterns matches nothing, yet prints the others.
    install_wsl(utf16le(u"Ubuntu\r\nDebian\r\n"),
                {{"Ubuntu", "/home/dev/.claude/projects\n/root/.claude/projects\n/home/gone/.claude/projects\n"}}, 2);
    // Ubuntu's /home/dev folder is reachable through both hosts, and /root only through \\wsl$.
    // /home/gone exists under neither and is dropped. Debian prints nothing, and its folder,
    // reachable only by probing \\wsl.localhost, stays unfound.
    m_folders = {
        "\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects",
        "\\\\wsl$\\Ubuntu\\home\\dev\\.claude\\projects",
        "\\\\wsl$\\Ubuntu\\root\\.claude\\projects",
    };
    m_listings["\\\\wsl.localhost"] = {entry("\\\\wsl.localhost\\Debian")};
    m_folders.push_back("\\\\wsl.localhost\\Debian\\root\\.claude\\projects");

    // Each folder is given once: through \\wsl.localhost when it exists there, otherwise through
    // \\wsl$. \\wsl$ sorts first because "$" orders before ".".
    EXPECT_THAT(discover(), ElementsAre("\\\\wsl$\\Ubuntu\\root\\.claude\\projects",
                                        "\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects"));
    // Because the runs gave folders, no host is listed.
    EXPECT_THAT(m_listed, IsEmpty());
    using Args = std::vector<std::string>;
    // One "-l -q" listing run, then one "-d NAME -e sh -c" run per listed name, in listing order.
    EXPECT_THAT(wsl_runs(), ElementsAre(Args{"-l", "-q"}, Args{"-d", "Ubuntu", "-e", "sh", "-c", wsl_command},
                                        Args{"-d", "Debian", "-e", "sh", "-c", wsl_command}));
}

TEST_F(Discovery, WslFoldersComeBeforeDriveLetterFolders) {
    install_wsl(utf16le(u"Ubuntu\r\n"), {{"Ubuntu", "/home/dev/.claude/projects\n"}});
    set_env("A:\\logs");
    m_profile = "C:\\Users\\dev";
    m_folders = {"A:\\logs", "C:\\Users\\dev\\.claude\\projects",
                 "\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects"};
    // WSL network paths sort before every drive-letter path, whatever the letters.
    EXPECT_THAT(discover(), ElementsAre("\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects", "A:\\logs",
                                        "C:\\Users\\dev\\.claude\\projects"));
}

TEST_F(Discovery, DistributionNamesAreDecodedFromLittleEndianUtf16) {
    std::u16string listing = u"Ubuntu-22.04";
    listing += u'\0';
    // The length is explicit because the text holds NULs, which would otherwise end it early. The
    // 26 units cover two empty lines, "  Arch ", a line of two NULs, "Débian" and "X".
    listing += std::u16string_view(u"\r\n\r\n  Arch \r\n\0\0\r\nD\u00E9bian\r\nX", 26);
    // A lone high surrogate, which stands for no character by itself.
    listing += static_cast<char16_t>(0xD800);
    listing += u"\r\n";
    // A "Z" byte left over after the last full code unit.
    install_wsl(utf16le(listing) + "Z", {});
    // The fake prints nothing for any distribution and no host has a listing, so only the logged
    // names matter.
    EXPECT_THAT(discover(), IsEmpty());

    std::vector<std::string> names;
    for (const auto& run : wsl_runs()) {
        // Keeps the per-distribution runs, which have six arguments, and skips the "-l -q" listing
        // run.
        if (run.size() == 6 && run[0] == "-d") {
            names.push_back(run[1]);
        }
    }
    // The trailing NUL is trimmed, empty, blank and NUL-only lines are dropped, blanks are
    // trimmed, é is re-encoded as UTF-8, the lone surrogate becomes U+FFFD, and the odd last byte
    // gives no name.
    EXPECT_THAT(names, ElementsAre("Ubuntu-22.04", "Arch",
                                   "D\xC3\xA9"
                                   "bian",
                                   "X\xEF\xBF\xBD"));
}

TEST_F(Discovery, PrintedLinesBecomeNetworkPathsOfTheDistribution) {
    install_wsl(utf16le(u"Ubuntu\r\n"),
                {{"Ubuntu", "  //home/dev/.claude/projects \r\n\n/home/b\xFFz/.claude/projects\n"}});
    // Printed lines lose their blanks and carriage returns, and empty lines are dropped. The
    // doubled leading slash gives no empty element, and the byte that is not UTF-8 becomes U+FFFD
    // in the network path, which sorts before "dev".
    m_folders = {"\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects",
                 "\\\\wsl.localhost\\Ubuntu\\home\\b\xEF\xBF\xBDz\\.claude\\projects"};
    EXPECT_THAT(discover(), ElementsAre("\\\\wsl.localhost\\Ubuntu\\home\\b\xEF\xBF\xBDz\\.claude\\projects",
                                        "\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects"));
}

TEST_F(Discovery, MessageInsteadOfNamesIsTriedAsNamesThenProbingRuns) {
    // Status 1 with a message in place of names. The message line is still run as a distribution
    // name and gives no folder, so probing of \\wsl.localhost then finds Ubuntu's root folder.
    install_wsl(utf16le(u"Windows Subsystem for Linux has no installed distributions.\r\n"), {}, 1);
    m_listings["\\\\wsl.localhost"] = {entry("\\\\wsl.localhost\\Ubuntu")};
    m_folders = {"\\\\wsl.localhost\\Ubuntu\\root\\.claude\\projects"};

    EXPECT_THAT(discover(), ElementsAre("\\\\wsl.localhost\\Ubuntu\\root\\.claude\\projects"));
    const auto runs = wsl_runs();
    ASSERT_EQ(runs.size(), 2u);
    // The second logged run carries the message as the name after "-d".
    EXPECT_EQ(runs[1][1], "Windows Subsystem for Linux has no installed distributions.");
}

TEST_F(Discovery, ProbingWalksTheDistributionsOfTheFirstRootThatGivesAFolder) {
    // No wsl.exe installed: the listing gives nothing.
    m_listings["\\\\wsl.localhost"] = {entry("\\\\wsl.localhost\\Ubuntu"), failed_entry(),
                                       entry("\\\\wsl.localhost\\Debian")};
    // For each distribution, root\.claude\projects is tested and home is listed. Entries that fail
    // are skipped, and guest has no projects folder.
    m_listings["\\\\wsl.localhost\\Ubuntu\\home"] = {entry("\\\\wsl.localhost\\Ubuntu\\home\\dev"), failed_entry(),
                                                     entry("\\\\wsl.localhost\\Ubuntu\\home\\guest")};
    m_listings["\\\\wsl$"] = {entry("\\\\wsl$\\Ubuntu")};
    m_folders = {
        "\\\\wsl.localhost\\Ubuntu\\root\\.claude\\projects",
        "\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects",
        "\\\\wsl.localhost\\Debian\\root\\.claude\\projects",
        "\\\\wsl$\\Ubuntu\\root\\.claude\\projects",
    };

    // Debian has no home listing, which fails as missing, yet its root folder is still given.
    // Debian sorts before Ubuntu.
    EXPECT_THAT(discover(), ElementsAre("\\\\wsl.localhost\\Debian\\root\\.claude\\projects",
                                        "\\\\wsl.localhost\\Ubuntu\\home\\dev\\.claude\\projects",
                                        "\\\\wsl.localhost\\Ubuntu\\root\\.claude\\projects"));
    // \\wsl$ is absent: once the first host gave a folder, the second host is not probed, so the
    // \\wsl$\Ubuntu folder stays unfound.
    EXPECT_THAT(m_listed,
                ElementsAre("\\\\wsl.localhost", "\\\\wsl.localhost\\Ubuntu\\home", "\\\\wsl.localhost\\Debian\\home"));
}

TEST_F(Discovery, FolderReachableOnlyThroughWslDollarIsListedInThatForm) {
    install_wsl(utf16le(u"Ubuntu\r\n"), {{"Ubuntu", "/home/dev/.claude/projects\n"}});
    // The folder exists only under \\wsl$, so it is given in that form.
    m_folders = {"\\\\wsl$\\Ubuntu\\home\\dev\\.claude\\projects"};
    EXPECT_THAT(discover(), ElementsAre("\\\\wsl$\\Ubuntu\\home\\dev\\.claude\\projects"));
}

TEST_F(Discovery, ProbingTriesWslDollarWhenTheFirstRootGivesNoFolder) {
    // \\wsl.localhost lists Ubuntu, but none of its folders exist there, so probing goes on to
    // \\wsl$ and its home listing.
    m_listings["\\\\wsl.localhost"] = {entry("\\\\wsl.localhost\\Ubuntu")};
    m_listings["\\\\wsl$"] = {entry("\\\\wsl$\\Ubuntu")};
    m_listings["\\\\wsl$\\Ubuntu\\home"] = {entry("\\\\wsl$\\Ubuntu\\home\\dev")};
    m_folders = {"\\\\wsl$\\Ubuntu\\home\\dev\\.claude\\projects"};
    EXPECT_THAT(discover(), ElementsAre("\\\\wsl$\\Ubuntu\\home\\dev\\.claude\\projects"));
}

TEST(DiscoveryOnThisSystem, FindsTheVariableAndProfileFoldersAndNoWsl) {
    // Real folders under a temporary root. The profile comes from HOME, PATH holds an empty folder
    // so no wsl.exe can run, and both Claude Code variables are unset.
    test::TempDir dir;
    test::TempDir empty_bin;
    for (const char* name : {"home/.claude/projects", "a", "b"}) {
        fs::create_directories(dir / name);
    }
    test::write_file(dir / "file", "x");
    const std::string root = dir.path().string();
    // The pieces cover trimming with a trailing slash kept, a missing path, a plain file, and
    // root/a spelled twice. root//a/. is the same folder as root/a and is dropped as the later
    // spelling.
    const std::string variable =
        " " + root + "/b/ ;" + root + "/missing;" + root + "/file;" + root + "/a;" + root + "//a/.;";
    const std::string home = root + "/home";
    test::ScopedEnv env_var("VELMORA_PROJECTS_DIR", variable.c_str());
    test::ScopedEnv env_home("HOME", home.c_str());
    test::ScopedEnv env_path("PATH", empty_bin.path().c_str());
    test::ScopedEnv claude("CLAUDE_CONFIG_DIR", nullptr);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);

    // Sorted, the kept spellings are root/a, root/b/ and the profile's .claude/projects.
    EXPECT_THAT(discover_projects_roots(platform_discovery_probes()),
                ElementsAre(fs::path(root + "/a"), fs::path(root + "/b/"), fs::path(root + "/home/.claude/projects")));
}

/// One discovery on a pretend Linux machine: its variables, its profile folder and the folders that exist; no WSL.
struct LinuxSourcesCase {
    const char* name;
    // Variables by name. Names not in the map read as a default EnvVar.
    std::map<std::string, std::string> env;
    // No value means the machine has no profile folder.
    std::optional<std::string> profile;
    // Folders that exist, matched under POSIX spelling rules.
    std::vector<std::string> folders;
    // The expected result texts, in order.
    std::vector<std::string> expected;
};

// Lets gtest print a case by its name.
void PrintTo(const LinuxSourcesCase& c, std::ostream* out) {
    *out << c.name;
}

class LinuxSources : public ::testing::TestWithParam<LinuxSourcesCase> {};

TEST_P(LinuxSources, GivesTheExistingFoldersOfEverySourceOnceInPathOrder) {
    const LinuxSourcesCase& c = GetParam();
    DiscoveryProbes probes;
    probes.read_env = [&c](const char* name) {
        const auto found = c.env.find(name);
        return found == c.env.end() ? EnvVar{} : EnvVar{EnvState::text, found->second};
    };
    probes.profile_folder = [&c]() -> std::optional<fs::path> {
        return c.profile ? std::optional<fs::path>(*c.profile) : std::nullopt;
    };
    // run_process and list_folder always fail, so WSL can add nothing and only the local sources
    // are tested.
    probes.run_process = [](const std::string&,
                            const std::vector<std::string>&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("not here"));
    };
    probes.is_folder = [&c](const fs::path& path) {
        return std::ranges::any_of(c.folders, [&](const std::string& folder) {
            return paths_equal(folder, path.string(), PathSyntax::posix);
        });
    };
    probes.list_folder = [](const fs::path&) -> std::expected<std::vector<platform::ListedEntry>, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    };
    probes.syntax = PathSyntax::posix;

    std::vector<std::string> found;
    for (const fs::path& path : discover_projects_roots(probes)) {
        found.push_back(path.string());
    }
    EXPECT_EQ(found, c.expected);
}

const std::string home_projects = "/home/u/.claude/projects";
const std::string home_xdg_projects = "/home/u/.config/claude/projects";

// Each case's name becomes its test name. Neither variable set gives both profile defaults.
// CLAUDE_CONFIG_DIR adds only its projects folder, and nothing when that folder is missing. Naming
// the profile's .claude keeps the profile's spelling, while naming the XDG folder keeps the
// variable's. The projects variable's spelling wins over CLAUDE_CONFIG_DIR's, and an empty
// CLAUDE_CONFIG_DIR adds no relative "projects". An absolute XDG_CONFIG_HOME replaces the
// profile's .config, a relative one is ignored, and without a profile only the variables count.
INSTANTIATE_TEST_SUITE_P(
    ClaudeConfigAndXdg, LinuxSources,
    ::testing::Values(
        LinuxSourcesCase{"NeitherVariableSet",
                         {},
                         "/home/u",
                         {home_projects, home_xdg_projects},
                         {home_projects, home_xdg_projects}},
        LinuxSourcesCase{"ClaudeConfigDirSet",
                         {{"CLAUDE_CONFIG_DIR", "/srv/cc"}},
                         "/home/u",
                         {home_projects, "/srv/cc/projects", "/srv/cc"},
                         {home_projects, "/srv/cc/projects"}},
        LinuxSourcesCase{"ClaudeConfigDirWithoutItsProjectsFolder",
                         {{"CLAUDE_CONFIG_DIR", "/srv/cc"}},
                         "/home/u",
                         {home_projects, "/srv/cc"},
                         {home_projects}},
        LinuxSourcesCase{"ClaudeConfigDirNamingTheProfileFolderKeepsTheProfileSpelling",
                         {{"CLAUDE_CONFIG_DIR", "/home/u//.claude/"}},
                         "/home/u",
                         {home_projects},
                         {home_projects}},
        LinuxSourcesCase{"ClaudeConfigDirNamingTheXdgFolderComesFirst",
                         {{"CLAUDE_CONFIG_DIR", "/home/u/.config//claude"}},
                         "/home/u",
                         {home_xdg_projects},
                         {"/home/u/.config//claude/projects"}},
        LinuxSourcesCase{"TheProjectsVariableKeepsItsSpellingBeforeClaudeConfigDir",
                         {{"VELMORA_PROJECTS_DIR", "/srv/cc/projects/"}, {"CLAUDE_CONFIG_DIR", "/srv/cc"}},
                         "/home/u",
                         {"/srv/cc/projects"},
                         {"/srv/cc/projects/"}},
        LinuxSourcesCase{"AnEmptyClaudeConfigDirAddsNothing",
                         {{"CLAUDE_CONFIG_DIR", ""}},
                         "/home/u",
                         {"projects", home_projects},
                         {home_projects}},
        LinuxSourcesCase{"AnAbsoluteXdgConfigHomeReplacesTheProfilesConfigFolder",
                         {{"XDG_CONFIG_HOME", "/cfg"}},
                         "/home/u",
                         {"/cfg/claude/projects", home_xdg_projects},
                         {"/cfg/claude/projects"}},
        LinuxSourcesCase{"ARelativeXdgConfigHomeIsIgnored",
                         {{"XDG_CONFIG_HOME", "cfg"}},
                         "/home/u",
                         {"cfg/claude/projects", home_xdg_projects},
                         {home_xdg_projects}},
        LinuxSourcesCase{"WithoutAProfileOnlyTheVariablesCount",
                         {{"XDG_CONFIG_HOME", "/cfg"}, {"CLAUDE_CONFIG_DIR", "/srv/cc"}},
                         std::nullopt,
                         {"/cfg/claude/projects", "/srv/cc/projects", home_projects},
                         {"/cfg/claude/projects", "/srv/cc/projects"}},
        LinuxSourcesCase{
            "WithoutAProfileOrVariablesNothing", {}, std::nullopt, {home_projects, home_xdg_projects}, {}}),
    [](const ::testing::TestParamInfo<LinuxSourcesCase>& tested) { return std::string(tested.param.name); });

TEST(LinuxSourcesNotUnicode, AClaudeConfigDirThatIsNotUnicodeAddsNothing) {
    // Uses the platform probes with the environment and profile replaced, and checks
    // local_source_folders directly: a CLAUDE_CONFIG_DIR that is not Unicode, with no profile,
    // leaves no source.
    DiscoveryProbes probes = platform_discovery_probes();
    probes.read_env = [](const char* name) {
        return std::string_view(name) == "CLAUDE_CONFIG_DIR" ? EnvVar{EnvState::not_unicode, {}} : EnvVar{};
    };
    probes.profile_folder = [] { return std::optional<fs::path>(); };
    EXPECT_THAT(local_source_folders(probes), IsEmpty());
}

TEST(DiscoveryOnThisSystem, FindsClaudeCodesConfigurationFolders) {
    test::TempDir dir;
    test::TempDir empty_bin;
    // With both variables set, the result is CLAUDE_CONFIG_DIR's projects, XDG_CONFIG_HOME's
    // claude/projects and the profile's .claude. XDG replaces the profile's .config folder, so
    // that folder is not given.
    for (const char* name :
         {"home/.claude/projects", "cc/projects", "cfg/claude/projects", "home/.config/claude/projects"}) {
        fs::create_directories(dir / name);
    }
    const std::string root = dir.path().string();
    test::ScopedEnv env_var("VELMORA_PROJECTS_DIR", nullptr);
    test::ScopedEnv env_home("HOME", (root + "/home").c_str());
    test::ScopedEnv env_path("PATH", empty_bin.path().c_str());
    {
        test::ScopedEnv claude("CLAUDE_CONFIG_DIR", (root + "/cc").c_str());
        test::ScopedEnv xdg("XDG_CONFIG_HOME", (root + "/cfg").c_str());
        EXPECT_THAT(discover_projects_roots(platform_discovery_probes()),
                    ElementsAre(fs::path(root + "/cc/projects"), fs::path(root + "/cfg/claude/projects"),
                                fs::path(root + "/home/.claude/projects")));
    }
    // With both variables cleared, the profile's .config/claude/projects counts again.
    test::ScopedEnv claude("CLAUDE_CONFIG_DIR", nullptr);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_THAT(
        discover_projects_roots(platform_discovery_probes()),
        ElementsAre(fs::path(root + "/home/.claude/projects"), fs::path(root + "/home/.config/claude/projects")));
}

TEST(RunWsl, GivesNothingWhenTheProgramCannotRun) {
    // A runner that fails makes run_wsl give nullopt. One that succeeds has its output returned
    // and is asked to run "wsl.exe".
    const ProcessRunner failing = [](const std::string&,
                                     const std::vector<std::string>&) -> std::expected<std::string, std::string> {
        return std::unexpected(std::string("no such program"));
    };
    EXPECT_EQ(run_wsl({"-l", "-q"}, failing), std::nullopt);

    std::string program;
    const ProcessRunner echoing =
        [&program](const std::string& name,
                   const std::vector<std::string>& args) -> std::expected<std::string, std::string> {
        program = name;
        return args.empty() ? std::string() : args.front();
    };
    EXPECT_EQ(run_wsl({"out"}, echoing), "out");
    EXPECT_EQ(program, "wsl.exe");
}

// Lines are split on line feeds, and each is trimmed of blanks, then NULs, then blanks again. For
// example, " \0 Arch \0 " gives "\0 Arch \0", then " Arch ", then "Arch". NULs inside a name and a
// carriage return in mid-line stay.
TEST(WslDistroLines, TrimsBlanksThenNulsThenBlanks) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n", {}},
        {"Ubuntu", {"Ubuntu"}},
        {"Ubuntu\r\nDebian\r\n", {"Ubuntu", "Debian"}},
        {std::string("\0 Ubuntu \0\0", 11) + "\r\n", {"Ubuntu"}},
        {std::string(" \0 Arch \0 \n", 11), {"Arch"}},
        {std::string("\0\0\n  \n\r\n", 8), {}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
        {"one two\rthree\n", {"one two\rthree"}},
        {"\xE3\x80\x80wide\xC2\xA0\n", {"wide"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wsl_distro_lines(c.text), c.expected) << c.text;
    }
}

// Like wsl_distro_lines, except NULs are kept as text: "\0x\0" stays whole. A last line without a
// line feed still counts.
TEST(NonemptyTrimmedLines, TrimsBlanksButKeepsNuls) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"/home/a\n\n /root/b \r\n", {"/home/a", "/root/b"}},
        {"last without feed", {"last without feed"}},
        {std::string("\0x\0\n", 4), {std::string("\0x\0", 3)}},
        {"\t\n\r\n \n", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nonempty_trimmed_lines(c.text), c.expected) << c.text;
    }
}

} // namespace
} // namespace velmora::sources
