#include "ipc/settings_commands.h"

#include "importer/log_import.h"
#include "ipc/settings_reader.h"
#include "json/json_writer.h"
#include "platform/fs.h"
#include "text/unicode.h"

namespace velmora {

void write_settings(json::Writer& out, const Settings& settings) {
    out.begin_object();
    out.member("subscription_cost_eur", settings.subscription_cost_eur);
    out.member("usd_to_eur_rate", settings.usd_to_eur_rate);
    out.member("autostart", settings.autostart);
    out.member("session_limit_tokens", settings.session_limit_tokens);
    out.member("weekly_limit_tokens", settings.weekly_limit_tokens);
    out.member("plan", settings.plan);
    out.member("notify_enabled", settings.notify_enabled);
    out.member("notify_threshold_pct", settings.notify_threshold_pct);
    out.member("session_key", settings.session_key);
    out.end_object();
}

std::string settings_json(const Settings& settings) {
    json::Writer out;
    write_settings(out, settings);
    return out.take();
}

CommandResult<Settings> get_settings(DbState& db) {
    return with_locked_db(db, [](sqlite::Connection& connection) { return load_settings(connection); });
}

CommandResult<void> save_settings(DbState& db, platform::Autostart& autostart, const Settings& settings) {
    // A value the program cannot use (a negative limit, a threshold of 150 %) is refused before the store is touched.
    if (auto checked = check_settings_values(settings); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto saved =
        with_locked_db(db, [&](sqlite::Connection& connection) { return save_settings_row(connection, settings); });
    if (!saved) {
        return saved;
    }
    // Re-applied after every save, whether or not the flag changed; the command succeeds either way.
    if (settings.autostart) {
        (void)autostart.enable();
    } else {
        (void)autostart.disable();
    }
    return {};
}

CommandResult<std::int64_t> trigger_rescan(DbState& db, const std::vector<std::filesystem::path>& roots) {
    // The scan runs before the lock so the monitor and the watcher keep the store meanwhile.
    const std::vector<UsageEntry> entries = importer::scan_all_entries(roots);
    auto stored = importer::upsert_entries(db, entries);
    if (!stored) {
        return std::unexpected(std::move(stored.error().message));
    }
    return *stored;
}

std::string scan_dirs_json(const std::vector<std::filesystem::path>& folders) {
    json::Writer out;
    out.begin_array();
    for (const auto& folder : folders) {
        out.value(text::utf8_lossy(platform::path_text(folder)));
    }
    out.end_array();
    return out.take();
}

} // namespace velmora
