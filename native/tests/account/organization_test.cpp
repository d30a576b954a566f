/*
 * Tests that find_organization_uuid returns the identifier from the first candidate file holding a
 * string oauthAccount.organizationUuid, in candidate order. Each parameter case writes its
 * contents to numbered files in a temporary folder and skips those marked missing. It then
 * compares the result with the expectation. A separate test puts a folder at a candidate path.
 */
#include "account/organization.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velmora::account {
namespace {

using test::TempDir;
using test::write_file;

struct CandidateCase {
    const char* name;
    std::vector<std::string> files; ///< contents of the candidates, in order; "<missing>" for no file
    std::optional<std::string> expected;
};

// Makes gtest show a failing case by its name instead of dumping its bytes.
void PrintTo(const CandidateCase& c, std::ostream* out) {
    *out << c.name;
}

class FindOrganizationUuid : public testing::TestWithParam<CandidateCase> {};

TEST_P(FindOrganizationUuid, TakesTheFirstFileWithAStringId) {
    TempDir dir;
    std::vector<std::filesystem::path> candidates;
    for (std::size_t i = 0; i < GetParam().files.size(); ++i) {
        // Numbered names keep each candidate path distinct; a file marked missing is still passed
        // as a candidate path.
        const auto path = dir / (".claude" + std::to_string(i) + ".json");
        if (GetParam().files[i] != "<missing>") {
            write_file(path, GetParam().files[i]);
        }
        candidates.push_back(path);
    }
    EXPECT_EQ(find_organization_uuid(candidates), GetParam().expected);
}

// The cases show that an empty string id ends the search, while numbers, null, objects, bad
// shapes, unparsable or non-UTF-8 files are passed over; ids come back unchanged, blanks included.
// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOrganizationUuid,
    testing::Values(
        CandidateCase{"NoCandidates", {}, std::nullopt},
        CandidateCase{"Plain", {R"({"oauthAccount":{"organizationUuid":"org-1"}})"}, "org-1"},
        CandidateCase{
            "EmptyStringIsAnId",
            {R"({"oauthAccount":{"organizationUuid":""}})", R"({"oauthAccount":{"organizationUuid":"later"}})"},
            ""},
        CandidateCase{"SkipsNonStringIds",
                      {R"({"oauthAccount":{"organizationUuid":42}})", R"({"oauthAccount":{"organizationUuid":null}})",
                       R"({"oauthAccount":{}})", R"({"oauthAccount":{"organizationUuid":{"id":"x"}}})",
                       R"({"oauthAccount":{"organizationUuid":"org-5"}})"},
                      "org-5"},
        CandidateCase{"SkipsBadAccounts",
                      {R"({"oauthAccount":"org"})", R"({"organizationUuid":"top-level"})", R"([1])",
                       R"({"oauthAccount":{"organizationUuid":"ok"}})"},
                      "ok"},
        CandidateCase{"SkipsMissingUnparsableAndNonUtf8Files",
                      {"<missing>", "{not json", "{\"oauthAccount\":{\"organizationUuid\":\"bad\xff\"}}",
                       R"({"oauthAccount":{"organizationUuid":"good"}})"},
                      "good"},
        CandidateCase{"KeepsTheIdUnchanged", {R"({"oauthAccount":{"organizationUuid":" a/b?c é "}})"}, " a/b?c é "},
        CandidateCase{"NothingFound", {R"({"oauthAccount":{"organizationUuid":1}})", "<missing>"}, std::nullopt}),
    [](const testing::TestParamInfo<CandidateCase>& tested) { return std::string(tested.param.name); });

TEST(FindOrganizationUuidFolders, PassesOverAFolderAtACandidatePath) {
    TempDir dir;
    // A folder named like a candidate file is passed over, not read and not treated as a failure.
    std::filesystem::create_directories(dir / "folder.json");
    write_file(dir / "file.json", R"({"oauthAccount":{"organizationUuid":"from-file"}})");
    EXPECT_EQ(find_organization_uuid({dir / "folder.json", dir / "file.json"}), "from-file");
}

} // namespace
} // namespace velmora::account
