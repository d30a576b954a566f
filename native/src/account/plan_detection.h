#pragma once

#include "account/claude_user_config.h"
#include "json/json_writer.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::account {

/// One known subscription plan, chosen when the lower-cased organisation type contains every text of `needles`
/// (an empty needle always holds).
struct PlanPreset {
    std::array<std::string_view, 2> needles;
    std::string_view label;
    double subscription_cost_eur;
    std::int64_t session_limit_tokens; ///< 5-hour window
    std::int64_t weekly_limit_tokens;  ///< 7-day window
};

/// The known plans in the order they are tried; the first that holds wins.
[[nodiscard]] const std::vector<PlanPreset>& plan_presets();

/// The plan found for the signed-in account. Field order is the JSON key order.
struct DetectedPlan {
    std::string plan_id; ///< the organisation type as found (not lower-cased); empty when no file decided
    std::string label;
    double subscription_cost_eur = 0.0; ///< monthly, in euros
    std::int64_t session_limit_tokens = 0;
    std::int64_t weekly_limit_tokens = 0;
    bool detected = false; ///< a known plan matched

    bool operator==(const DetectedPlan&) const = default;
};

/// The not-detected values, equal to the default settings: "Inconnu", 20.0 €, 5,000,000 and 50,000,000 tokens.
[[nodiscard]] DetectedPlan undetected_plan();

/// The plan of an organisation type: the first preset that holds for its Unicode lower-case form, else the
/// not-detected values with `plan_id` kept. `organization_type` must be valid UTF-8.
[[nodiscard]] DetectedPlan plan_for_organization_type(std::string_view organization_type);

/// The plan of the first of `candidates` that `read` can read, that parses, and that holds a string
/// `organizationType` in its `oauthAccount`; later files are not read. The not-detected values when none does.
[[nodiscard]] DetectedPlan detect_plan(const std::vector<std::filesystem::path>& candidates,
                                       const TextFileReader& read);

/// The plan of this system's candidate files, read afresh at every call. Never fails; takes no lock.
[[nodiscard]] DetectedPlan detect_plan();

/// Writes the record as one JSON object, its six keys in field order.
void write_json(json::Writer& out, const DetectedPlan& plan);

} // namespace velmora::account
