// The Shortage Dashboard's list over 50,000 shortages in 12 departments, the
// dates in the stored 12-hour form and the rows in an order unrelated to
// their dates (as downloads from several workstations leave them).
// Measures, in one run, get_shortage_entries for a role that sees every
// department, for an operator of one department and with a search, each
// beside the bare cost of reading the same rows with a plain SELECT (no
// order) stepped through the SQLite C API; also the rows read into
// ShortageRows without ordering, and the department filter's query plan.
// Run: bench_shortages [shortages]
#include "core/datetime.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/shortages/shortages.h"
#include "bench_timing.h"
#include "support/test_env.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace zorvik;

namespace {

// Builds a throwaway shortage table and times the application's list against plainer reads of the
// same database file. The schema must exist before the rows go in, and the list's order is
// verified before the repeated timings start. Each case then pairs get_shortage_entries with
// bare_read, whose WHERE text has to select the same rows for the ratio to mean anything. The exit
// code is 1 for a failed setup or a wrong order and 2 when a case costs more than twice its bare
// read.
void make_database(int n)
{
    db::Connection c = db::Connection::open();
    // One transaction around all the inserts; otherwise SQLite would commit every row on its own,
    // which is far slower for 50,000 rows.
    c.begin();
    c.run("INSERT INTO users (username, password, role, fullname, department) VALUES ('boss', 'x', 'admin', 'B', '')");
    c.run("INSERT INTO users (username, password, role, fullname, department) "
          "VALUES ('op', 'x', 'operator', 'O', 'Dept03')");
    // The fixed seed makes repeated runs of the same build work on the same rows.
    std::mt19937 rng(20250307);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    const char* components[] = {"Sole", "Upper", "Insole", "Heel", "Lining"};
    auto st = c.prepare("INSERT INTO shortage (article, card, component, size, qty, notes, date_added, "
                        "resolved_date, status, color, ref, department) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '', ?8, ?9, ?10, ?11)");
    for (int i = 0; i < n; ++i) {
        const int day = pick(730);
        // Turns a day number from 0 to 729 into a date in 2024 or 2025. Day 400 gives year 2025
        // and doy 35, hence month 35 / 31 + 1 = 2 and day 35 % 28 + 1 = 8. Days stop at 28, so the
        // date exists in every month.
        const int y = 2024 + day / 365, doy = day % 365;
        const int mo = doy / 31 + 1 > 12 ? 12 : doy / 31 + 1, d = doy % 28 + 1;
        const int h = pick(24);
        char date[64], article[24], card[24], ref[24], dept[24], size[16];
        // Hour 0 is written as 12 AM, 12 as 12 PM and 13 as 01 PM. Sorting this text therefore
        // does not give time order: 12:30 AM sorts after 01:30 PM of the same day.
        std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d %s", y, mo, d, h % 12 == 0 ? 12 : h % 12,
                      pick(60), pick(60), h < 12 ? "AM" : "PM");
        std::snprintf(article, sizeof article, "ART%04d", pick(4000));
        std::snprintf(card, sizeof card, "%06d", pick(1000000));
        // The numbers run from 1000 to 9999, so the search for LARKO-1 matches 1000 to 1999, about
        // one row in nine.
        std::snprintf(ref, sizeof ref, "LARKO-%04d", 1000 + pick(9000));
        std::snprintf(dept, sizeof dept, "Dept%02d", pick(12) + 1);
        std::snprintf(size, sizeof size, "%d", 36 + pick(10));
        st.bind_all({article, card, components[pick(5)], size, 1 + pick(500), "short of material", date,
                     pick(3) ? "Active" : "Resolved", "Black", ref, dept});
        st.step();
        st.reset();
    }
    c.commit();
}

size_t bare_read(const std::string& where, const std::vector<std::string>& params)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_text(db_name()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    // The condition is appended directly after the table name, so a non-empty one must begin with
    // a space.
    const std::string sql = "SELECT id, article, card, component, size, qty, notes, date_added, status, color, "
                            "ref, department FROM shortage" +
                            where;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(s, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    size_t bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int k = 0; k < 12; ++k) {
            // Asking for the text first makes SQLite convert the value, integers included, so the
            // byte count that follows is the length of that text.
            sqlite3_column_text(s, k);
            bytes += static_cast<size_t>(sqlite3_column_bytes(s, k));
        }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return bytes;
}

// The same rows through the project's statement wrapper into ShortageRows, in
// table order: what the list costs before any ordering.
size_t rows_unordered(const std::string& sql_suffix)
{
    db::Connection c = db::Connection::open();
    db::Statement st = c.prepare("SELECT id, article, card, component, size, qty, notes, date_added, status, "
                                 "color, ref, department FROM shortage" +
                                 sql_suffix);
    ShortageRows rows;
    std::array<std::string_view, ShortageRows::FieldCount> fields;
    while (st.step()) {
        for (int f = 0; f < ShortageRows::FieldCount; ++f)
            fields[static_cast<size_t>(f)] = st.text_view(f + 1);
        rows.append(st.integer(0), fields);
    }
    return rows.size();
}

void show_plans()
{
    db::Connection c = db::Connection::open();
    std::printf("plan (one department):");
    for (const auto& r : c.query("EXPLAIN QUERY PLAN SELECT id FROM shortage WHERE department = 'Dept03'"))
        std::printf(" [%s]", r[3].text().c_str());
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 50000;
    test::TempDir dir;
    set_app_folder(dir.path());
    if (!init_db().ok) {
        std::fprintf(stderr, "init_db failed\n");
        return 1;
    }
    make_database(n);
    // Timed apart from the later runs, as the first call may carry costs that repeats do not.
    const double first = bench::seconds([] { get_shortage_entries("boss", "admin"); });
    std::printf("shortages: %d; first list: %.1f ms\n", n, 1e3 * first);
    show_plans();
    {
        // The figures are for a correct answer: newest first throughout.
        const ShortageList l = get_shortage_entries("boss", "admin");
        std::optional<LocalDateTime> prev;
        for (size_t i = 0; i < l.rows.size(); ++i) {
            const auto t = parse_datetime(l.rows.text(i, ShortageRows::DateAdded));
            // A date that cannot be parsed fails the check as well, while equal times in
            // neighbouring rows are accepted.
            if (!t || (prev && *prev < *t)) {
                std::fprintf(stderr, "list out of order at row %zu\n", i);
                return 1;
            }
            prev = t;
        }
        std::printf("order checked: %zu rows newest first\n", l.rows.size());
    }

    const int runs = 15;
    std::vector<double> unordered;
    for (int i = 0; i < runs; ++i)
        unordered.push_back(bench::seconds([] { rows_unordered(""); }));
    std::printf("rows into ShortageRows, table order: %.1f ms\n", 1e3 * bench::median_of(unordered));
    // The where and params fields restate in SQL what user, role and search select: op belongs to
    // Dept03 in the users table, so its bare read filters on that department.
    struct Case {
        const char* label;
        std::string user, role, search, where;
        std::vector<std::string> params;
    } cases[] = {
        {"all departments (admin)", "boss", "admin", "", "", {}},
        {"one department (operator)", "op", "operator", "", " WHERE department = ?1", {"Dept03"}},
        {"search 'LARKO-1' (admin)",
         "boss",
         "admin",
         "LARKO-1",
         " WHERE ref LIKE ?1 OR article LIKE ?1 OR card LIKE ?1",
         {"%LARKO-1%"}},
    };
    bool ok = true;
    for (const auto& k : cases) {
        size_t rows = 0;
        const bench::Pair p = bench::paired(
            runs, [&] { rows = get_shortage_entries(k.user, k.role, k.search).rows.size(); },
            [&] { bare_read(k.where, k.params); });
        bench::print_pair(std::string(k.label) + ", " + std::to_string(rows) + " rows", p, "bare SELECT");
        // Once a case exceeds the limit ok stays false, but the remaining cases are still measured
        // and printed.
        ok = ok && p.ratio() <= 2.0;
    }
    std::printf("%s\n", ok ? "within 2x" : "ABOVE 2x");
    return ok ? 0 : 2;
}
