// The pattern register at a size no factory reaches (default 50,000 patterns,
// a third of them waiting, in 12 departments). Measures, in one run:
//   - pattern_dashboard_rows for an administrator and for an operator of one
//     department, beside the raw cost of the same SELECTs stepped through the
//     SQLite C API (the rows and the waiting ids);
//   - the dashboard window's whole refresh (table filled and repainted);
//   - add_pattern (numbering scan, id, insert, commit) beside a bare insert.
// Run: bench_patterns [patterns]
#include "core/paths.h"
#include "core/patterns/patterns.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/patterns/pattern_dashboard.h"
#include "bench_timing.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QTableWidget>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace zorvik;

namespace {

// The same statements as the store, stepped with every column read as text.
size_t raw_rows(const std::string& path, const char* dept)
{
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    size_t n = 0;
    auto step_all = [&](const char* sql, const char* bind) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        if (bind)
            sqlite3_bind_text(st, 1, bind, -1, SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const unsigned char* text = sqlite3_column_text(st, c);
                n += text ? static_cast<size_t>(sqlite3_column_bytes(st, c)) : 0;
            }
        }
        sqlite3_finalize(st);
    };
    step_all("SELECT department FROM users WHERE username = ?1", dept ? "op" : "boss");
    step_all("SELECT id, ref, mould, article, size, name, note, status, department, created_by, created_at, "
             "date, delivered_by, delivered_at, locked FROM patterns ORDER BY id DESC",
             nullptr);
    step_all("SELECT id FROM patterns WHERE status = ?1 ORDER BY id", "Waiting");
    sqlite3_close(db);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const int patterns = argc > 1 ? std::atoi(argv[1]) : 50000;
    QApplication app(argc, argv);
    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    std::filesystem::create_directories(dir.path() / "ZorvikProduction");
    set_firebase_key_path(dir.path() / "none.json");
    Settings s;
    s.super_admin_username = "boss";
    s.super_admin_password = "bench-only-pass";
    set_settings(s);
    if (!init_db().ok)
        return 1;
    const std::string path = db_name().string();
    {
        auto c = db::Connection::open();
        c.run("INSERT INTO users (username, password, role, department) VALUES ('op', 'x', 'operator', 'Dept 3')");
        db::Transaction t(c);
        auto st = c.prepare("INSERT INTO patterns (id, ref, mould, article, size, name, note, status, department, "
                            "created_by, created_at, date) VALUES (?, ?, 'M-12', ?, '42', ?, 'a short note', ?, ?, "
                            "'op', '2024-05-06T14:05:09.250000', '')");
        for (int i = 1; i <= patterns; ++i) {
            char ref[32];
            std::snprintf(ref, sizeof ref, "LARKO-%04d", i);
            st.bind(1, 48213000000LL + i).bind(2, std::string(ref)).bind(3, "ART-" + std::to_string(i % 900));
            st.bind(4, "Pattern " + std::to_string(i)).bind(5, i % 3 == 0 ? "Waiting" : "In Progress");
            st.bind(6, "Dept " + std::to_string(i % 12));
            st.step();
            st.reset();
        }
        t.commit();
    }

    size_t sink = 0;
    const bench::Pair admin = bench::paired(
        5, [&] { sink += pattern_dashboard_rows("boss", "admin").size(); }, [&] { sink += raw_rows(path, nullptr); });
    const bench::Pair op = bench::paired(
        5, [&] { sink += pattern_dashboard_rows("op", "operator").size(); }, [&] { sink += raw_rows(path, "Dept 3"); });

    test::ScopedScriptedUi ui;
    const Store store{db_name(), {}, {}};
    const test::TestServices services{*ui.ui, store};
    QWidget parent;
    auto* d = new gui::PatternDashboard(&parent, services, "boss", "admin");
    d->show();
    QWidget* w = d;
    // The window's refresh beside the raw SQL of its rows.
    const bench::Pair window = bench::paired(
        3,
        [&] {
            d->refresh();
            w->repaint();
        },
        [&] { sink += raw_rows(path, nullptr); });

    const bench::Pair add = bench::paired(
        20, [&] { sink += add_pattern(store, "M", "A", "S", "N", "", "Waiting", "op").ref.size(); },
        [&] {
            auto c = db::Connection::open();
            c.run("INSERT INTO patterns (ref, status) VALUES (?, 'Waiting')", {"BARE-" + std::to_string(sink++)});
        });

    std::printf("patterns: %d (%d waiting); medians in pairs (ms, cpu ms)\n", patterns, patterns / 3);
    bench::print_pair("dashboard rows, admin", admin, "raw SQL");
    bench::print_pair("dashboard rows, operator", op, "raw SQL");
    bench::print_pair("window refresh, admin", window, "raw SQL");
    bench::print_pair("add_pattern", add, "bare insert");
    std::printf("(%zu)\n", sink % 10);
    delete w;
    return 0;
}
