#include "ipc/get_real_limits.h"

#include "account/organization.h"
#include "text/unicode.h"

#include <exception>
#include <memory>

namespace velmora {
namespace {

/// The stored session key, or nothing when no settings can be read. The lock covers this read alone.
std::expected<std::string, std::string> read_session_key(DbState& db) {
    auto guard = db.lock();
    if (!guard) {
        return std::unexpected(std::string(guard.error().message()));
    }
    auto settings = load_settings(guard->connection());
    if (!settings) {
        return std::string();
    }
    return std::move(settings->session_key);
}

/// The call's answer from its body; nothing escapes, so the call is answered even when the body fails unexpectedly.
std::expected<std::string, std::string> real_limits_answer(DbState& db,
                                                           const account::AccountFileCandidates& candidates,
                                                           const web_service::UsageRequest& request) {
    try {
        auto limits = fetch_real_limits(db, candidates, request);
        if (!limits) {
            return std::unexpected(std::move(limits.error()));
        }
        return web_service::real_limits_json(*limits);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        return std::unexpected(std::string("get_real_limits failed"));
    }
}

} // namespace

std::expected<web_service::RealLimits, std::string> fetch_real_limits(DbState& db,
                                                                      const account::AccountFileCandidates& candidates,
                                                                      const web_service::UsageRequest& request) {
    const auto stored_key = read_session_key(db);
    if (!stored_key) {
        return std::unexpected(stored_key.error());
    }
    // Trimming needs UTF-8; a key that is not cannot be sent as typed anyway.
    const std::string key_text = text::is_valid_utf8(*stored_key) ? *stored_key : text::utf8_lossy(*stored_key);
    const std::string_view key = text::trim_whitespace(key_text);
    if (key.empty()) {
        return web_service::real_limits_error("Aucun sessionKey configuré");
    }

    const auto organization_id = account::find_organization_uuid(candidates());
    if (!organization_id) {
        return web_service::real_limits_error("UUID d'organisation introuvable (~/.claude.json)");
    }

    auto usage = request(key, *organization_id);
    if (!usage) {
        return web_service::real_limits_error(usage.error());
    }
    return std::move(*usage);
}

void spawn_get_real_limits(const TaskSpawner& spawn, RealLimitsReply reply, SharedDbState db,
                           account::AccountFileCandidates candidates, web_service::UsageRequest request) {
    // Shared, so that the reply is still there to report a task that could not be started.
    auto shared_reply = std::make_shared<RealLimitsReply>(std::move(reply));
    try {
        spawn([shared_reply, db = std::move(db), candidates = std::move(candidates), request = std::move(request)] {
            (*shared_reply)(real_limits_answer(*db, candidates, request));
        });
    } catch (const std::exception& failure) {
        (*shared_reply)(std::unexpected(std::string(failure.what())));
    }
}

} // namespace velmora
