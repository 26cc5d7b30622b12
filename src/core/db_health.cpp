#include "core/db_health.h"

#include "core/paths.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvik::db {

namespace {

std::atomic<bool> g_damaged{false};
std::mutex g_mutex; // guards the two below
std::string g_reason;
std::function<void(const std::string&)> g_listener;

} // namespace

bool database_damaged() { return g_damaged.load(); }

std::string damage_reason()
{
    std::lock_guard lock(g_mutex);
    return g_reason;
}

void report_damage(const std::string& reason)
{
    std::function<void(const std::string&)> tell;
    {
        std::lock_guard lock(g_mutex);
        if (g_damaged.exchange(true))
            return;
        g_reason = reason;
        tell = g_listener;
    }
    if (tell)
        tell(reason);
}

void set_damage_listener(std::function<void(const std::string& reason)> listener)
{
    std::lock_guard lock(g_mutex);
    g_listener = std::move(listener);
}

void reset_damage_state()
{
    std::lock_guard lock(g_mutex);
    g_damaged = false;
    g_reason.clear();
}

bool is_damage_code(int primary_code) { return primary_code == SQLITE_CORRUPT || primary_code == SQLITE_NOTADB; }

HealthCheck check_database(const std::filesystem::path& file, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    HealthCheck out;
    const auto start = Clock::now();
    auto finish = [&](HealthCheck::Kind kind, std::string detail) {
        out.kind = kind;
        out.detail = std::move(detail);
        out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (kind == HealthCheck::Kind::Damaged)
            report_damage("quick_check: " + out.detail);
        return out;
    };

    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return finish(HealthCheck::Kind::Sound, "no database yet");

    // Read-write without create: a journal left by a run that ended in the
    // middle of a write is rolled back first, as any connection would.
    sqlite3* raw = nullptr;
    const std::string name = path_text(file);
    int rc = sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> conn(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        return finish(HealthCheck::Kind::NotChecked, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    sqlite3_extended_result_codes(raw, 0);
    sqlite3_busy_timeout(raw, static_cast<int>(bound.count()));

    // The check reads every page, most of it inside one step that no
    // progress handler sees; a watchdog interrupts it at the bound so that a
    // large file on a slow disk never holds up the start. An interrupted
    // check may list pages it had not reached yet, so its findings then
    // count for nothing.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool passed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!cv.wait_until(lock, start + bound, [&] { return done; })) {
            passed = true;
            sqlite3_interrupt(raw);
        }
    });
    auto stop_watchdog = [&] {
        {
            std::lock_guard lock(m);
            done = true;
        }
        cv.notify_all();
        if (watchdog.joinable())
            watchdog.join();
        return passed;
    };
    // Joined before the connection closes, on every way out.
    struct Joiner {
        decltype(stop_watchdog)& stop;
        ~Joiner() { stop(); }
    } joiner{stop_watchdog};

    auto failed = [&](int code) {
        const std::string msg = sqlite3_errmsg(raw);
        if (stop_watchdog() || code == SQLITE_INTERRUPT)
            return finish(HealthCheck::Kind::NotInTime, "stopped at the bound");
        if (code == SQLITE_CORRUPT)
            return finish(HealthCheck::Kind::Damaged, msg);
        if (code == SQLITE_NOTADB)
            return finish(HealthCheck::Kind::NotADatabase, msg);
        return finish(HealthCheck::Kind::NotChecked, msg);
    };

    // A bound spent while the file was opened stops the check here, rather
    // than leave it to whether the watchdog is scheduled before a short check ends.
    if (Clock::now() >= start + bound)
        return finish(HealthCheck::Kind::NotInTime, "stopped at the bound");
    sqlite3_stmt* st_raw = nullptr;
    rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check(20)", -1, &st_raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> st(st_raw, sqlite3_finalize);
    if (rc != SQLITE_OK)
        return failed(rc & 0xff);
    std::string first;
    int findings = 0;
    while ((rc = sqlite3_step(st_raw)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st_raw, 0));
        if (findings++ == 0)
            first = text ? text : "";
    }
    if (rc != SQLITE_DONE)
        return failed(rc & 0xff);
    if (stop_watchdog())
        return finish(HealthCheck::Kind::NotInTime, "stopped at the bound");
    if (findings == 1 && first == "ok")
        return finish(HealthCheck::Kind::Sound, "ok");
    return finish(HealthCheck::Kind::Damaged,
                  findings > 1 ? first + " (and " + std::to_string(findings - 1) + " more)" : first);
}

std::string describe(const HealthCheck& check)
{
    const std::string ms = std::to_string(check.elapsed.count()) + " ms";
    switch (check.kind) {
    case HealthCheck::Kind::Sound:
        return "[Startup] Database check: " + check.detail + " (" + ms + ")";
    case HealthCheck::Kind::Damaged:
        return "[Startup] Database check: the database is damaged: " + check.detail + "; nothing more is written to it";
    case HealthCheck::Kind::NotADatabase:
        return "[Startup] Database check: the file is not a database: " + check.detail;
    case HealthCheck::Kind::NotInTime:
        return "[Startup] Database check: not checked in time (stopped after " + ms +
               "); damage is still caught when a read or write meets it";
    case HealthCheck::Kind::NotChecked:
        break;
    }
    return "[Startup] Database check: not checked: " + check.detail;
}

} // namespace zorvik::db
