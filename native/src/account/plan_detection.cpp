/*
 * Maps the account file's organisation type to a subscription plan. detect_plan takes the first
 * `organizationType` among the candidates, plan_for_organization_type matches it against the
 * preset table, and write_json writes the result.
 */
#include "account/plan_detection.h"

#include "text/unicode.h"

namespace velmora::account {

const std::vector<PlanPreset>& plan_presets() {
    // Order matters because needles are substring tests. The "max" and "20" preset must precede
    // plain "max", or a type like "claude_max_20x" would match Max 5×.
    static const std::vector<PlanPreset> presets = {
        {{"max", "20"}, "Claude Max 20\u00d7", 200.0, 50000000, 500000000},
        {{"max", ""}, "Claude Max 5\u00d7", 100.0, 12500000, 125000000},
        {{"pro", ""}, "Claude Pro", 20.0, 2500000, 25000000},
        {{"team", ""}, "Claude Team", 30.0, 12500000, 125000000},
        {{"enterprise", ""}, "Claude Enterprise", 0.0, 50000000, 500000000},
        {{"free", ""}, "Claude Gratuit", 0.0, 500000, 5000000},
    };
    return presets;
}

DetectedPlan undetected_plan() {
    return DetectedPlan{"", "Inconnu", 20.0, 5000000, 50000000, false};
}

DetectedPlan plan_for_organization_type(std::string_view organization_type) {
    const std::string lowered = text::to_lower(organization_type);
    for (const PlanPreset& preset : plan_presets()) {
        // An empty second needle always holds, since every string contains the empty string.
        const bool holds = lowered.contains(preset.needles[0]) && lowered.contains(preset.needles[1]);
        if (holds) {
            return DetectedPlan{std::string(organization_type), std::string(preset.label),
                                preset.subscription_cost_eur,   preset.session_limit_tokens,
                                preset.weekly_limit_tokens,     true};
        }
    }
    DetectedPlan plan = undetected_plan();
    // An unknown type keeps its text as written as plan_id. An empty type matches no preset, so it
    // gives the same empty plan_id as a missing one.
    plan.plan_id = std::string(organization_type);
    return plan;
}

DetectedPlan detect_plan(const std::vector<std::filesystem::path>& candidates, const TextFileReader& read) {
    const auto organization_type = first_account_member(candidates, read, &ClaudeUserConfig::organization_type);
    return organization_type ? plan_for_organization_type(*organization_type) : undetected_plan();
}

DetectedPlan detect_plan() {
    return detect_plan(claude_json_candidates(), read_utf8_file);
}

void write_json(json::Writer& out, const DetectedPlan& plan) {
    out.begin_object();
    out.member("plan_id", plan.plan_id);
    out.member("label", plan.label);
    out.member("subscription_cost_eur", plan.subscription_cost_eur);
    out.member("session_limit_tokens", plan.session_limit_tokens);
    out.member("weekly_limit_tokens", plan.weekly_limit_tokens);
    out.member("detected", plan.detected);
    out.end_object();
}

} // namespace velmora::account
