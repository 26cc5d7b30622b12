#pragma once
// Whether the local database file can still be trusted, and what the process
// does once it cannot.
//
// Damage is known from the start-up check (PRAGMA quick_check, bounded in
// time) or from any statement that fails with SQLITE_CORRUPT or
// SQLITE_NOTADB, on whichever thread. From then on the process writes
// nothing more into the file: every statement that would change it is
// refused with kDamagedRefusal (code SQLITE_READONLY), while reads go on for
// whatever is still readable. The state lasts for the rest of the run; the
// file is mended by hand (README, "Recovering a damaged database").
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace zorvik::db {

// The text of every refused write.
inline constexpr const char* kDamagedRefusal =
    "the local database is damaged, so nothing more is written to it until it is recovered";

bool database_damaged();
// The failure that showed the damage first ('' while none).
std::string damage_reason();
// Notes damage; the first report of the run calls the listener, on the
// reporting thread. Called by DbError for the two result codes.
void report_damage(const std::string& reason);
// Who hears of damage found at run time (the GUI queues its box). An empty
// function removes it.
void set_damage_listener(std::function<void(const std::string& reason)> listener);
// Back to a sound state: for tests, which run one case per process but may
// damage more than one file.
void reset_damage_state();

// Result codes that mean the file itself is bad.
bool is_damage_code(int primary_code);

struct HealthCheck {
    enum class Kind {
        Sound,        // quick_check answered "ok" (or there is no file yet)
        Damaged,      // quick_check found faults, or reading failed as damaged
        NotADatabase, // the file is no SQLite database at all
        NotInTime,    // stopped at the bound; nothing is known
        NotChecked,   // locked or unreadable for another reason
    };
    Kind kind = Kind::NotChecked;
    std::string detail; // quick_check's first finding, or the error
    std::chrono::milliseconds elapsed{0};
};

// Longest the start-up check may take (bench/bench_db_check measures it).
inline constexpr std::chrono::milliseconds kStartupCheckBound{1000};

// PRAGMA quick_check on the file, stopped once `bound` has passed. Damage it
// finds is reported (report_damage); a file that is not a database is left
// to the start-up's own error.
HealthCheck check_database(const std::filesystem::path& file, std::chrono::milliseconds bound);

// The console line of a check, e.g. "[Startup] Database check: ok (412 ms)".
std::string describe(const HealthCheck& check);

} // namespace zorvik::db
