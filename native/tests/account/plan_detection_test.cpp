/*
 * Tests plan detection from start to end. Candidate .claude.json paths are gathered from the
 * profile and from the grandparents of the log roots, then read as whole UTF-8 text and parsed for
 * the account's organisation type. The first file with a string type picks a plan from the type
 * table. In-memory files record which paths were read, showing that the search stops at the first
 * decisive file. Real files in a temporary folder check that folders and non-UTF-8 text are passed
 * over.
 */
#include "account/plan_detection.h"

#include "platform/fs.h"
#include "support/temp_dir.h"

#include "support/json_text.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::account {
namespace {

namespace fs = std::filesystem;

using test::json_of;

// Puts a raw JSON value in the account's organizationType next to unrelated members, so tests vary
// only the type's JSON shape.
std::string account_json(std::string_view type_json) {
    return R"({"numStartups":3,"oauthAccount":{"organizationUuid":"org-1","organizationType":)" +
           std::string(type_json) + "}}";
}

// The expected pairs show that matching ignores case and takes the first table row that fits:
// "claude_20_MAX" counts as Max 20× although it also holds "max", and "TEAM_PRO" counts as Pro
// although it also holds "team".
TEST(PlanForOrganizationType, FirstMatchingRowInTableOrderWins) {
    struct Case {
        const char* type;
        const char* label;
        double cost;
        std::int64_t session;
        std::int64_t weekly;
    };
    const Case cases[] = {
        {"Max_20", "Claude Max 20\u00d7", 200.0, 50000000, 500000000},
        {"claude_20_MAX", "Claude Max 20\u00d7", 200.0, 50000000, 500000000},
        {"claude_max", "Claude Max 5\u00d7", 100.0, 12500000, 125000000},
        {"max_pro", "Claude Max 5\u00d7", 100.0, 12500000, 125000000},
        {"claude_pro", "Claude Pro", 20.0, 2500000, 25000000},
        {"TEAM_PRO", "Claude Pro", 20.0, 2500000, 25000000},
        {"\u00c9quipe_PRO", "Claude Pro", 20.0, 2500000, 25000000},
        {"claude_team", "Claude Team", 30.0, 12500000, 125000000},
        {"Enterprise", "Claude Enterprise", 0.0, 50000000, 500000000},
        {"free_tier", "Claude Gratuit", 0.0, 500000, 5000000},
    };
    for (const auto& c : cases) {
        // The type text itself is expected back as plan_id, with detected set to true.
        EXPECT_EQ(plan_for_organization_type(c.type),
                  (DetectedPlan{c.type, c.label, c.cost, c.session, c.weekly, true}))
            << c.type;
    }
}

TEST(PlanForOrganizationType, UnknownTypesKeepTheirIdWithTheUndetectedValues) {
    // Spaced or empty types match no row: each keeps its text as plan_id and otherwise equals the
    // undetected plan.
    for (const char* type : {"individual", "", "m a x", "PR O"}) {
        DetectedPlan expected = undetected_plan();
        expected.plan_id = type;
        EXPECT_EQ(plan_for_organization_type(type), expected) << type;
    }
}

TEST(DetectedPlanJson, WritesTheSixKeysInOrder) {
    // Checks the exact key order and number form: 20.0 keeps its decimal, and the × sign is
    // written as raw UTF-8 bytes, not as an escape.
    EXPECT_EQ(json_of(undetected_plan()),
              R"({"plan_id":"","label":"Inconnu","subscription_cost_eur":20.0,"session_limit_tokens":5000000,)"
              R"("weekly_limit_tokens":50000000,"detected":false})");
    EXPECT_EQ(json_of(plan_for_organization_type("claude_max_20")),
              "{\"plan_id\":\"claude_max_20\",\"label\":\"Claude Max 20\xC3\x97\",\"subscription_cost_eur\":200.0,"
              "\"session_limit_tokens\":50000000,\"weekly_limit_tokens\":500000000,\"detected\":true}");
}

TEST(ParseClaudeUserConfig, ReadsStringMembersOfTheAccountOnly) {
    struct Case {
        std::string text;
        std::optional<ClaudeUserConfig> config;
    };
    const ClaudeUserConfig empty;
    // Whitespace around the document is allowed, but a byte-order mark, trailing text, a second
    // value, an unclosed object or empty input makes the whole text unparsable (nullopt). Valid
    // JSON of another shape gives an empty config instead. Nesting 200 arrays deep is refused,
    // while 100 levels beside the account still parse.
    const Case cases[] = {
        {account_json(R"("claude_pro")"), ClaudeUserConfig{"claude_pro", "org-1"}},
        {" \n" + account_json(R"("")") + "\r\n\t ", ClaudeUserConfig{"", "org-1"}},
        {account_json("null"), ClaudeUserConfig{std::nullopt, "org-1"}},
        {account_json("42"), ClaudeUserConfig{std::nullopt, "org-1"}},
        {account_json(R"({"name":"pro"})"), ClaudeUserConfig{std::nullopt, "org-1"}},
        {R"({"oauthAccount":"claude_pro"})", empty},
        {R"({"organizationType":"claude_pro"})", empty},
        {R"([{"oauthAccount":{"organizationType":"claude_pro"}}])", empty},
        {"\"text\"", empty},
        {"\xEF\xBB\xBF" + account_json(R"("claude_pro")"), std::nullopt},
        {account_json(R"("claude_pro")") + " x", std::nullopt},
        {account_json(R"("claude_pro")") + "{}", std::nullopt},
        {R"({"oauthAccount":{"organizationType":"claude_pro"})", std::nullopt},
        {"", std::nullopt},
        {std::string(200, '[') + std::string(200, ']'), std::nullopt},
        {R"({"deep":)" + std::string(100, '[') + std::string(100, ']') + R"(,"oauthAccount":{"organizationType":"x"}})",
         ClaudeUserConfig{"x", std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_claude_user_config(c.text), c.config) << c.text.substr(0, 80);
    }
}

/// Candidate files held in memory; remembers which were read.
struct FakeFiles {
    std::map<fs::path, std::string> texts;
    std::vector<fs::path> reads;

    // The reader captures this object, so FakeFiles must outlive the returned function; every call
    // is logged, including calls for paths that have no text.
    TextFileReader reader() {
        return [this](const fs::path& path) -> std::optional<std::string> {
            reads.push_back(path);
            const auto found = texts.find(path);
            // A path with no entry stands for an unreadable file.
            return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    }
};

TEST(DetectPlan, TheFirstFileHoldingAStringTypeDecides) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> files; ///< none: the file cannot be read
        DetectedPlan expected;
        std::size_t files_read;
    };
    DetectedPlan individual = undetected_plan();
    individual.plan_id = "individual";
    // files_read counts the reads, proving that the search stops at the first file with a string
    // type, even an empty or unknown one, and reads every file when none decides.
    const Case cases[] = {
        {"no candidate", {}, undetected_plan(), 0},
        {"null type passed over",
         {account_json("null"), account_json(R"("claude_team")")},
         plan_for_organization_type("claude_team"),
         2},
        {"unreadable, non-JSON and BOM files passed over",
         {std::nullopt, "not json", "\xEF\xBB\xBF" + account_json(R"("claude_max")"), R"({"oauthAccount":{}})",
          account_json(R"("claude_pro")")},
         plan_for_organization_type("claude_pro"),
         5},
        {"empty type decides", {account_json(R"("")"), account_json(R"("claude_max")")}, undetected_plan(), 1},
        {"unknown type decides", {account_json(R"("individual")"), account_json(R"("claude_max")")}, individual, 1},
        {"nothing usable", {account_json("7"), "[]"}, undetected_plan(), 2},
    };
    for (const auto& c : cases) {
        FakeFiles files;
        std::vector<fs::path> candidates;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // Each index gets its own fake path; only paths with text get an entry, so the rest
            // read as nothing.
            candidates.push_back("/home/u" + std::to_string(i) + "/.claude.json");
            if (c.files[i]) {
                files.texts[candidates.back()] = *c.files[i];
            }
        }
        EXPECT_EQ(detect_plan(candidates, files.reader()), c.expected) << c.name;
        EXPECT_EQ(files.reads.size(), c.files_read) << c.name;
    }
}

TEST(ParentFolder, StopsAtTheRoot) {
    struct Case {
        const char* path;
        std::optional<fs::path> parent;
    };
    // A trailing slash is ignored, the root and the empty path have no parent, and a single
    // relative name has the empty path as its parent.
    const Case cases[] = {
        {"/home/u/.claude/projects", fs::path("/home/u/.claude")},
        {"/home/u/.claude/projects/", fs::path("/home/u/.claude")},
        {"/logs", fs::path("/")},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"logs", fs::path("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
    }
}

TEST(ClaudeJsonCandidates, ProfileThenGrandparentsInPathOrderOnce) {
    std::vector<fs::path> tested;
    const FileTest every_path = [&tested](const fs::path& path) {
        tested.push_back(path);
        return true;
    };
    // Each root's grandparent gets a .claude.json candidate: "/logs" and "/" have no grandparent,
    // and "/data/a/b/" gives "/data".
    const std::vector<fs::path> roots = {"/srv/wsl/home/dev/.claude/projects", "/home/u/.claude/projects", "/logs", "/",
                                         "/data/a/b/"};
    const auto candidates = claude_json_candidates(fs::path("/home/u"), roots, every_path);
    const std::vector<fs::path> gathered = {"/home/u/.claude.json", "/srv/wsl/home/dev/.claude.json",
                                            "/home/u/.claude.json", "/data/.claude.json"};
    // Paths are tested in gathering order with duplicates included: the profile first, then each
    // root that has a grandparent.
    EXPECT_EQ(tested, gathered);
    const std::vector<fs::path> expected = {"/data/.claude.json", "/home/u/.claude.json",
                                            "/srv/wsl/home/dev/.claude.json"};
    // The result is sorted by path with the duplicate dropped, so the profile's file does not stay
    // first.
    EXPECT_EQ(candidates, expected);

    // With neither a profile nor roots nothing is gathered; a root alone still yields its
    // candidate.
    EXPECT_TRUE(claude_json_candidates(std::nullopt, {}, every_path).empty());
    EXPECT_EQ(claude_json_candidates(std::nullopt, {"/home/u/.claude/projects"}, every_path),
              std::vector<fs::path>{"/home/u/.claude.json"});
}

class PlanFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    const FileTest is_file = [](const fs::path& path) { return platform::is_file(path); };
};

TEST_F(PlanFiles, OnlyRegularFilesAreCandidates) {
    const fs::path home = dir / "home";
    const fs::path wsl_home = dir / "distro/home/dev";
    const fs::path other_home = dir / "other";
    fs::create_directories(home / ".claude/projects");
    fs::create_directories(wsl_home / ".claude/projects");
    fs::create_directories(other_home / ".claude.json"); // a folder of that name
    fs::create_directories(other_home / ".claude/projects");
    test::write_file(home / ".claude.json", account_json(R"("claude_pro")"));
    test::write_file(wsl_home / ".claude.json", account_json(R"("claude_max")"));

    const std::vector<fs::path> roots = {home / ".claude/projects", wsl_home / ".claude/projects",
                                         other_home / ".claude/projects", dir / "missing/.claude/projects"};
    // The folder under other_home and the missing tree are both left out, even though each has a
    // grandparent.
    const auto candidates = claude_json_candidates(home, roots, is_file);
    // The distribution's folder sorts before the profile's.
    EXPECT_EQ(candidates, (std::vector<fs::path>{wsl_home / ".claude.json", home / ".claude.json"}));
    // Sorting puts the distribution's file first, so its max type decides over the profile's pro
    // type.
    EXPECT_EQ(detect_plan(candidates, read_utf8_file), plan_for_organization_type("claude_max"));
}

TEST_F(PlanFiles, ReadsWholeValidUtf8FilesOnly) {
    test::write_file(dir / "good.json", "{\"a\":\"\xC3\xA9\"}\n");
    test::write_file(dir / "latin1.json", "{\"a\":\"\xE9\"}");
    fs::create_directories(dir / "folder.json");
    // The text comes back byte for byte, trailing newline included.
    EXPECT_EQ(read_utf8_file(dir / "good.json"), std::optional<std::string>("{\"a\":\"\xC3\xA9\"}\n"));
    // A lone 0xE9 byte is not valid UTF-8, so the whole file is refused.
    EXPECT_EQ(read_utf8_file(dir / "latin1.json"), std::nullopt);
    EXPECT_EQ(read_utf8_file(dir / "missing.json"), std::nullopt);
    EXPECT_EQ(read_utf8_file(dir / "folder.json"), std::nullopt);

    // A megabyte of leading blanks checks that a large file is still read whole and parsed; the
    // refused Latin-1 file before it is passed over.
    const std::string big(1 << 20, ' ');
    test::write_file(dir / "big.json", big + account_json(R"("claude_team")"));
    EXPECT_EQ(detect_plan({dir / "latin1.json", dir / "big.json"}, read_utf8_file),
              plan_for_organization_type("claude_team"));
}

} // namespace
} // namespace velmora::account
