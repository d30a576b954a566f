// Claude Code's account file as the plan detection and the real-limits request read it.

#include "account/claude_user_config.h"
#include "account/plan_detection.h"

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora::account;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        return 0; // the file reader refuses it before parsing
    }
    const auto config = parse_claude_user_config(text);
    const DetectedPlan plan = detect_plan(
        {"/account/.claude.json"}, [&](const std::filesystem::path&) { return std::optional<std::string>(text); });
    // The detection decides on the organisation type the parse finds, kept as written.
    const std::string found = config && config->organization_type ? *config->organization_type : std::string();
    if (plan.plan_id != found) {
        std::abort();
    }
    return 0;
}
