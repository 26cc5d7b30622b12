/*
 * Counts batches by completion day and by status, for one department or for all.
 * production_figures builds the list of days first, settles which departments the role may see,
 * runs the two statements of production_queries and merges their rows by department name. The
 * results are parallel vectors: one index stands for the same department in departments, completed
 * and statuses. A database error caught at the end empties those three and fills error, while the
 * days stay.
 */
#include "core/batches/production.h"

#include "core/console.h"
#include "core/users/session.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace zorvik {

// Goes through a count of days, so month ends and leap years come out right: 2024-03-01 moved by
// -1 is 2024-02-29.
Date add_days(const Date& d, int n)
{
    using namespace std::chrono;
    const year_month_day ymd{
        sys_days{year{d.year} / month{static_cast<unsigned>(d.month)} / day{static_cast<unsigned>(d.day)}} + days{n}};
    return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

int64_t ProductionFigures::completed_total() const
{
    int64_t n = 0;
    for (const auto& per_day : completed)
        for (int64_t v : per_day)
            n += v;
    return n;
}

ProductionQueries production_queries(const std::string& department, const std::string& first_day,
                                     const std::string& day_after_last)
{
    ProductionQueries q;
    // completed_at is ISO text ("%Y-%m-%dT..."), so a day's completions sort
    // between the day's date and the next day's: a range on the index
    // (status, completed_at, department), or for one department on
    // (department, status, completed_at), read from the index alone.
    q.completed_sql = "SELECT department, substr(completed_at, 1, 10) AS day, COUNT(*) FROM entries "
                      "WHERE status = ?1 AND completed_at >= ?2 AND completed_at < ?3";
    // The order follows the numbered parameters ?1 to ?3; the department, when given, has to come
    // after them as ?4.
    q.completed_params = {STATUS_COMPLETED, first_day, day_after_last};
    if (!department.empty()) {
        q.completed_sql += " AND department = ?4";
        q.completed_params.emplace_back(department);
    }
    q.completed_sql += " GROUP BY department, day";
    // One department: a range of (department, status, completed_at); every
    // department: a walk of a status index in group order, never a row.
    q.statuses_sql = "SELECT department, status, COUNT(*) FROM entries";
    if (!department.empty()) {
        q.statuses_sql += " WHERE department = ?1";
        q.statuses_params.emplace_back(department);
    }
    q.statuses_sql += " GROUP BY department, status";
    return q;
}

ProductionFigures production_figures(const std::string& username, const std::string& role, const Date& today, int days)
{
    ProductionFigures f;
    // At least one day, since f.days.front() is read below. With three days ending 2024-03-01 the
    // list starts at 2024-02-28, and the statement's upper bound is 2024-03-02, itself excluded.
    const int n_days = std::max(days, 1);
    for (int i = n_days - 1; i >= 0; --i)
        f.days.push_back(format_date(add_days(today, -i)));
    f.all_departments = is_all_department_role(role);
    try {
        db::Connection c = db::Connection::open();
        if (!f.all_departments) {
            // As the main list: a failed read counts as no department.
            try {
                f.department = c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
            } catch (const db::DbError&) {
                f.department.clear();
            }
            // Returns before the statements are built, because production_queries takes an empty
            // department to mean every department.
            if (f.department.empty()) {
                f.no_department = true;
                return f;
            }
        }
        const ProductionQueries q = production_queries(f.department, f.days.front(), format_date(add_days(today, 1)));

        std::map<std::string, std::vector<int64_t>> completed;
        std::map<std::string, std::array<int64_t, STATUSES.size()>> statuses;
        std::map<std::string, size_t> day_index;
        for (size_t i = 0; i < f.days.size(); ++i)
            day_index[f.days[i]] = i;

        for (const db::Row& r : c.query(q.completed_sql, q.completed_params)) {
            const auto day = day_index.find(r[1].text());
            if (day == day_index.end())
                continue; // a completion time that is not ISO text
            auto& per_day = completed[r[0].text()];
            // A new department starts with a zero for each day; for one already met this changes
            // nothing.
            per_day.resize(f.days.size());
            // Added rather than set, because a null and an empty department are separate groups in
            // SQL but share the empty key here.
            per_day[day->second] += r[2].to_int();
        }
        for (const db::Row& r : c.query(q.statuses_sql, q.statuses_params)) {
            const std::string status = r[1].text();
            const auto* known = std::find(STATUSES.begin(), STATUSES.end(), status);
            // Taken before the status is looked at, so a department whose batches all have other
            // status texts is still listed, with zeros.
            auto& counts = statuses[r[0].text()];
            if (known != STATUSES.end())
                counts[static_cast<size_t>(known - STATUSES.begin())] += r[2].to_int();
        }

        // The loop below goes by statuses alone, so a department found only by the first query is
        // entered here with zero counts; otherwise its completions would be dropped.
        for (const auto& [dept, per_day] : completed)
            statuses.try_emplace(dept);
        for (auto& [dept, counts] : statuses) {
            f.departments.push_back(dept);
            auto found = completed.find(dept);
            f.completed.push_back(found != completed.end() ? found->second : std::vector<int64_t>(f.days.size(), 0));
            f.statuses.push_back(counts);
        }
    } catch (const db::DbError& e) {
        f.departments.clear();
        f.completed.clear();
        f.statuses.clear();
        f.error = e.what();
        console_line(std::string("[Production] Reading the figures failed: ") + e.what());
    }
    return f;
}

} // namespace zorvik
