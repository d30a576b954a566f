/*
 * Checks the tray tooltip: the fixed text around a two-decimal amount, the UTC instant where a
 * local day begins in several zones, and refresh_tray_tooltip, which reads today's cost from the
 * store and sets it on the tray icon. The fixture builds a tray icon with the app's id on a fake
 * shell and opens a store in a temporary folder. fixed_time pins the clock and the zone, so day
 * boundaries are known. Further cases check that unreadable settings, a failing query or a
 * poisoned lock still give a zero tooltip, and that the lock is free when the tooltip is set.
 */
#include "app/tooltip.h"

#include "support/db_faults.h"
#include "support/fake_app.h"
#include "support/named_zone.h"
#include "support/temp_dir.h"
#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace velmora {
namespace {

using test::FakeApp;
using test::TempDir;

date::year_month_day ymd(int y, unsigned m, unsigned d) {
    return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

// The clock always returns the parsed instant, cast to system_clock precision, in the named zone;
// an unparsable string fails the test and falls back to a default Instant.
TimeContext fixed_time(std::string_view now_rfc3339, const char* zone_name) {
    const auto parsed = timeutil::parse_rfc3339(now_rfc3339);
    EXPECT_TRUE(parsed) << now_rfc3339;
    const auto now =
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(parsed.value_or(timeutil::Instant{}));
    return TimeContext{[now] { return now; }, test::named_zone(zone_name)};
}

TEST(TrayTooltipText, WritesTwoDecimalsBetweenTheFixedTexts) {
    const struct {
        double cost;
        const char* text;
    } cases[] = {
        {1.5, "Velmora \u2014 1.50\u20ac aujourd'hui"},
        {0.0, "Velmora \u2014 0.00\u20ac aujourd'hui"},
        {0.004, "Velmora \u2014 0.00\u20ac aujourd'hui"},
        {2.346, "Velmora \u2014 2.35\u20ac aujourd'hui"},
        {12345678.9, "Velmora \u2014 12345678.90\u20ac aujourd'hui"},
    };
    // 0.004 rounds down to 0.00, 2.346 rounds up to 2.35, and a large amount keeps all its digits.
    for (const auto& c : cases) {
        EXPECT_EQ(tray_tooltip_text(c.cost), c.text) << c.cost;
    }
}

TEST(DayStartUtcTimestamp, GivesTheFirstInstantOfTheLocalDayInUtc) {
    const struct {
        const char* zone;
        date::year_month_day day;
        const char* start;
    } cases[] = {
        {"Etc/GMT-2", ymd(2026, 6, 10), "2026-06-09T22:00:00.000Z"}, // UTC+2
        {"Europe/Paris", ymd(2026, 6, 11), "2026-06-10T22:00:00.000Z"},
        {"UTC", ymd(2026, 6, 10), "2026-06-10T00:00:00.000Z"},
        {"America/New_York", ymd(2026, 1, 5), "2026-01-05T05:00:00.000Z"},
        // Havana moves its clocks at midnight: skipped in March (the day begins at 01:00 CDT), repeated in
        // November (the first of the two midnights, 00:00 CDT).
        {"America/Havana", ymd(2026, 3, 8), "2026-03-08T05:00:00.000Z"},
        {"America/Havana", ymd(2025, 11, 2), "2025-11-02T04:00:00.000Z"},
        {"America/Havana", ymd(2026, 3, 9), "2026-03-09T04:00:00.000Z"},
    };
    // Each start is local midnight, or the first instant after a skipped one, given in UTC with
    // milliseconds; at UTC+2 a day starts at 22:00 UTC on the previous date.
    for (const auto& c : cases) {
        EXPECT_EQ(day_start_utc_timestamp(c.day, *test::named_zone(c.zone)), c.start) << c.zone;
    }
}

/// A tray icon on a fake shell and a store in a temporary folder.
class RefreshTooltip : public ::testing::Test {
protected:
    TempDir dir;
    FakeApp fake;
    // Creates or opens the store; value() assumes opening succeeds.
    SharedDbState db = open_db_state((dir.path() / "velmora.db").string()).value();

    void SetUp() override {
        shell::TrayIconDescription description;
        description.id = std::string(tray_icon_id);
        // The refresh sets its text on the icon registered under tray_icon_id, so that icon must
        // exist before any test refreshes.
        ASSERT_TRUE(fake.shell->build_tray_icon(std::move(description)));
    }

    void exec(const std::string& sql) {
        // Runs the SQL under the state's lock, the same lock the refresh has to take.
        auto guard = db->lock();
        ASSERT_TRUE(guard);
        const auto done = guard->connection().execute(sql);
        ASSERT_TRUE(done) << done.error().message;
    }

    void add_row(const std::string& uuid, const std::string& timestamp, double cost_usd) {
        // Fills only the id, session, timestamp, model and cost columns, with a fixed session and
        // model.
        exec("INSERT INTO usage_entries (uuid, session_id, timestamp, model, cost_usd) VALUES ('" + uuid +
             "', 's1', '" + timestamp + "', 'claude-sonnet-4', " + std::to_string(cost_usd) + ")");
    }

    std::string refreshed(const TimeContext& time) {
        refresh_tray_tooltip(fake.app, *db, time);
        const auto tooltips = fake.shell->tooltips();
        // The last tooltip that was set, or a marker when none was.
        return tooltips.empty() ? "(none)" : tooltips.back();
    }
};

TEST_F(RefreshTooltip, SumsTodaysLocalDayInEurosAtTheStoredRate) {
    exec("UPDATE settings SET usd_to_eur_rate = 0.5");
    // Local day 2026-06-10 at UTC+2: [2026-06-09T22:00Z, 2026-06-10T22:00Z).
    add_row("before", "2026-06-09T21:59:59.999Z", 100.0);
    add_row("first", "2026-06-09T22:00:00.000Z", 2.0);
    add_row("last", "2026-06-10T21:59:59.999Z", 1.0);
    add_row("after", "2026-06-10T22:00:00.000Z", 100.0);
    // The 2.0 and 1.0 rows fall in the day and the 100.0 rows just outside do not, the end being
    // exclusive: (2.0 + 1.0) × 0.5 = 1.50.
    EXPECT_EQ(refreshed(fixed_time("2026-06-10T12:00:00Z", "Etc/GMT-2")), "Velmora \u2014 1.50\u20ac aujourd'hui");
}

TEST_F(RefreshTooltip, SaysOnASecondLineThatTheStoreRefusesEntries) {
    const TimeContext time = fixed_time("2026-06-10T12:00:00Z", "UTC");
    // A storage failure message on the state adds it as a second line; resetting it brings back
    // the single line.
    db->lock()->storage_failure() = "stockage impossible : disque plein";
    EXPECT_EQ(refreshed(time), "Velmora \u2014 0.00\u20ac aujourd'hui\nstockage impossible : disque plein");
    db->lock()->storage_failure().reset();
    EXPECT_EQ(refreshed(time), "Velmora \u2014 0.00\u20ac aujourd'hui");
}

TEST_F(RefreshTooltip, ShowsZeroWithoutUsageOrReadableSettings) {
    const auto time = fixed_time("2026-06-10T12:00:00Z", "UTC");
    EXPECT_EQ(refreshed(time), "Velmora \u2014 0.00\u20ac aujourd'hui");

    // Today's row would give 3.00 at a rate of one, but unreadable settings leave the tooltip at
    // zero.
    add_row("today", "2026-06-10T08:00:00.000Z", 3.0);
    exec("UPDATE settings SET autostart = 'yes'"); // a column that cannot be read fails the whole settings read
    EXPECT_EQ(refreshed(time), "Velmora \u2014 0.00\u20ac aujourd'hui");
}

TEST_F(RefreshTooltip, ShowsZeroWhenTheQueryFails) {
    exec("UPDATE settings SET usd_to_eur_rate = 1.0");
    // With the table renamed the usage query fails, and the tooltip shows zero instead of an
    // error.
    exec("ALTER TABLE usage_entries RENAME TO old_entries");
    EXPECT_EQ(refreshed(fixed_time("2026-06-10T12:00:00Z", "UTC")), "Velmora \u2014 0.00\u20ac aujourd'hui");
}

TEST_F(RefreshTooltip, ShowsZeroWhenTheLockIsPoisoned) {
    exec("UPDATE settings SET usd_to_eur_rate = 1.0");
    add_row("today", "2026-06-10T08:00:00.000Z", 3.0);
    // With the lock poisoned, the refresh shows zero even though a 3.0 row exists today.
    test::poison(*db);
    ASSERT_TRUE(db->is_poisoned());
    EXPECT_EQ(refreshed(fixed_time("2026-06-10T12:00:00Z", "UTC")), "Velmora \u2014 0.00\u20ac aujourd'hui");
}

TEST_F(RefreshTooltip, ASkippedMidnightNeitherWidensTheDayNorEmptiesTheDayBefore) {
    exec("UPDATE settings SET usd_to_eur_rate = 1.0");
    // This row lies outside both days checked below, so a total that includes it means a day
    // reached too far back.
    add_row("march-1", "2026-03-01T15:00:00.000Z", 4.0);
    add_row("march-7", "2026-03-07T15:00:00.000Z", 2.0);
    add_row("march-8", "2026-03-08T15:00:00.000Z", 1.0);
    // 2026-03-08 begins at 01:00 CDT in Havana: only its own row counts, and the day before keeps its own.
    EXPECT_EQ(refreshed(fixed_time("2026-03-08T18:00:00Z", "America/Havana")), "Velmora \u2014 1.00\u20ac aujourd'hui");
    EXPECT_EQ(refreshed(fixed_time("2026-03-07T18:00:00Z", "America/Havana")), "Velmora \u2014 2.00\u20ac aujourd'hui");
}

/// A tray icon whose tooltip setter checks, from another thread, that the database lock is free.
class LockProbingIcon final : public shell::TrayIcon {
public:
    // Holds references only; the database state and the app handle must outlive the icon.
    LockProbingIcon(DbState& db, const shell::AppHandle& app) : m_db(db), m_app(app) {}

    std::string id() const override { return std::string(tray_icon_id); }
    const shell::AppHandle& app() const override { return m_app; }
    shell::Status set_tooltip(std::string text) override {
        // The real icon hands the text to the main thread, which may itself be waiting for the lock. A lock still
        // held here would block the probe until the refresh returns, so the probe only waits a while.
        m_probe = std::async(std::launch::async, [this] { return m_db.lock().has_value(); });
        lock_was_free = m_probe.wait_for(std::chrono::seconds(10)) == std::future_status::ready && m_probe.get();
        tooltip = std::move(text);
        return {};
    }

    bool lock_was_free = false;
    std::string tooltip;

private:
    DbState& m_db;
    const shell::AppHandle& m_app;
    // Kept as a member because a std::async future blocks in its destructor until its task ends; a
    // probe that timed out is waited for when the icon is destroyed.
    std::future<bool> m_probe;
};

TEST_F(RefreshTooltip, SetsTheTooltipWithTheLockReleased) {
    auto icon = std::make_shared<LockProbingIcon>(*db, fake.app);
    // Returns the probing icon for tray_icon_id and no icon for any other id, so
    // refresh_tray_tooltip sets its text on the probe.
    class IconShell final : public test::StubShell {
    public:
        explicit IconShell(std::shared_ptr<shell::TrayIcon> icon) : m_icon(std::move(icon)) {}
        std::shared_ptr<shell::TrayIcon> tray_icon(std::string_view id) override {
            return id == tray_icon_id ? m_icon : nullptr;
        }

    private:
        std::shared_ptr<shell::TrayIcon> m_icon;
    };
    const shell::AppHandle app = test::app_on(std::make_shared<IconShell>(icon));
    refresh_tray_tooltip(app, *db, fixed_time("2026-06-10T12:00:00Z", "UTC"));
    // False if the refresh still held the database lock while it set the tooltip.
    EXPECT_TRUE(icon->lock_was_free);
    EXPECT_EQ(icon->tooltip, "Velmora \u2014 0.00\u20ac aujourd'hui");
}

} // namespace
} // namespace velmora
