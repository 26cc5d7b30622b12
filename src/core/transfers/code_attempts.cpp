/*
 * Keeps a count of consecutive wrong codes in one database row and turns it into a growing wait. A
 * wrong code raises the count and starts a new wait from now; a right code deletes the row, and a
 * missing row reads as zero. Nothing here stops a check by itself: the caller asks for the
 * remaining wait first and afterwards reports the code as wrong or right. A wait that runs out
 * leaves the count standing, so the next wrong code brings a longer one, up to the cap.
 */
#include "core/transfers/code_attempts.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/db.h"
#include "core/transfers/transfer_store.h"

#include <algorithm>

namespace zorvik {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

int64_t now_ms() { return std::chrono::duration_cast<milliseconds>(now().time_since_epoch()).count(); }

struct Run {
    int wrong = 0;
    int64_t started_ms = 0; // when the running wait began (clock time)
    int64_t wait_ms = 0;
};

Run read_run(db::Connection& c)
{
    const db::Rows r = c.query("SELECT wrong_in_a_row, wait_started_ms, wait_ms FROM code_attempts WHERE id = 1");
    if (r.empty())
        return {};
    return {static_cast<int>(r[0][0].to_int()), r[0][1].to_int(), r[0][2].to_int()};
}

std::string plural(int64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); }

} // namespace

// With the header's limits, 4 wrong codes give 0 seconds, 5 give 30, 6 give 60 and 8 give 240; 9
// would double to 480 and is cut to 300. The loop stops once the cap is reached, so a large count
// cannot overflow the wait.
seconds code_wait_after(int wrong_in_a_row)
{
    if (wrong_in_a_row < FREE_WRONG_CODES)
        return seconds(0);
    seconds wait = FIRST_CODE_WAIT;
    for (int i = FREE_WRONG_CODES; i < wrong_in_a_row && wait < LONGEST_CODE_WAIT; ++i)
        wait *= 2;
    return std::min(wait, LONGEST_CODE_WAIT);
}

seconds code_wait_remaining()
{
    db::Connection c = db::Connection::open();
    Run run = read_run(c);
    if (run.wait_ms <= 0)
        return seconds(0);
    const int64_t t = now_ms();
    if (t < run.started_ms) {
        // The clock was put back: the wait starts again from now, whole, so
        // that it neither lapses nor lasts longer than its own length.
        run.started_ms = t;
        c.run("UPDATE code_attempts SET wait_started_ms = ?1 WHERE id = 1", {t});
    }
    const int64_t left = run.started_ms + run.wait_ms - t;
    if (left <= 0)
        return seconds(0);
    // Rounded up, so that 1 ms left still answers 1 second and zero is kept for a wait that is
    // over.
    return seconds((left + 999) / 1000);
}

int wrong_codes_in_a_row()
{
    db::Connection c = db::Connection::open();
    return read_run(c).wrong;
}

seconds note_wrong_code(const std::string& what, const std::string& username)
{
    Run run;
    {
        // The count, the wait and its start are committed together and before the department
        // lookup, so a failed lookup cannot undo the count.
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        run = read_run(c);
        ++run.wrong;
        run.wait_ms = std::chrono::duration_cast<milliseconds>(code_wait_after(run.wrong)).count();
        run.started_ms = now_ms();
        c.run("INSERT INTO code_attempts (id, wrong_in_a_row, wait_started_ms, wait_ms) VALUES (1, ?1, ?2, ?3) "
              "ON CONFLICT (id) DO UPDATE SET wrong_in_a_row = excluded.wrong_in_a_row, "
              "wait_started_ms = excluded.wait_started_ms, wait_ms = excluded.wait_ms",
              {int64_t{run.wrong}, run.started_ms, run.wait_ms});
        t.commit();
    }
    std::string dept;
    try {
        dept = account_department(username);
    } catch (const db::DbError&) {
        // The line is printed without it.
    }
    std::string line = "[CodeCheck] Wrong " + what + " from user \"" + username + "\" (department \"" + dept +
                       "\"): " + std::to_string(run.wrong) + " wrong in a row on this workstation";
    const seconds wait(run.wait_ms / 1000);
    if (wait.count() > 0)
        line += "; codes are refused for " + wait_duration_text(wait);
    console_line(line);
    return wait;
}

void note_right_code()
{
    db::Connection c = db::Connection::open();
    c.run("DELETE FROM code_attempts");
}

std::string wait_duration_text(seconds d)
{
    // At least one second, so "0 seconds" is never shown; 245 gives "4 minutes 5 seconds" and 60
    // just "1 minute".
    const int64_t s = std::max<int64_t>(d.count(), 1);
    if (s < 60)
        return plural(s, "second");
    std::string out = plural(s / 60, "minute");
    if (s % 60)
        out += " " + plural(s % 60, "second");
    return out;
}

std::string code_wait_text(seconds remaining)
{
    return "Too many wrong codes in a row on this workstation. Wait " + wait_duration_text(remaining) +
           " before entering another code.";
}

} // namespace zorvik
