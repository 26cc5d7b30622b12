// The main window following changed rows, at 25,000 and 250,000 batches:
//   - a save (Add Batch) and a status change ("Update Status"), each with the
//     list's update that follows it (the feed's notice delivered, the row read
//     again, the model, counters and bars moved, the list repainted), beside
//     the bare cost of the same change: the row's INSERT (a save) or UPDATE
//     and the one-row SELECT by id through the SQLite C API;
//   - a search with the counters kept (the list's ids read again) beside the
//     whole refresh with its recount, and the bare id SELECT.
// The program's work and its bare comparison run in pairs in the same loop;
// wall and process CPU time are both reported (medians).
// Run: bench_live_list [batches...]   (default: 25000 250000)
#include "core/batches/dashboard.h"
#include "core/batches/entries.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "core/store.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zorvik;
using Steady = std::chrono::steady_clock;

namespace {

double cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Sample {
    std::vector<double> wall, cpu;
    void time(const std::function<void()>& f)
    {
        const double c0 = cpu_ms();
        const auto t0 = Steady::now();
        f();
        wall.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t0).count());
        cpu.push_back(cpu_ms() - c0);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double wall_ms() const { return median(wall); }
    double cpu_ms_() const { return median(cpu); }
};

void make_database(int batches)
{
    db::Connection c = db::Connection::open();
    c.begin();
    c.run("INSERT INTO users (username, password, role, fullname, department) "
          "VALUES ('boss', 'x', 'admin', 'Boss', '')");
    std::mt19937 rng(20240301);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* open_statuses[] = {"New", "In Progress", "Pending", "Paused", "Cancelled", "Completed"};
    auto st = c.prepare("INSERT INTO entries (article, card, color, size, qty, component, print_opt, "
                        "date, status, department, user) VALUES (?1, ?2, 'Black', '40', ?3, 'Sole', 'Yes', "
                        "'2024-03-01', ?4, ?5, ?6)");
    for (int i = 0; i < batches; ++i) {
        // Old batches are settled; the last few thousand are still moving.
        const char* status = i < batches - 3000 ? (pick(20) == 0 ? "Cancelled" : "Completed") : open_statuses[pick(6)];
        char article[16], card[16], dept[16], user[16];
        std::snprintf(article, sizeof article, "ART%04d", pick(4000));
        std::snprintf(card, sizeof card, "%06d", pick(1000000));
        const int dep = pick(12);
        std::snprintf(dept, sizeof dept, "Dept%02d", dep + 1);
        std::snprintf(user, sizeof user, "op%02d", dep + 12 * pick(4));
        st.bind_all({article, card, 10 + pick(490), status, dept, user});
        st.step();
        st.reset();
    }
    c.commit();
}

// The bare change: one statement with its parameters, then the changed row
// read by id, through the C API on a connection of its own.
void bare(const char* change, const std::vector<std::string>& texts, int64_t id)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_text(db_name()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, change, -1, &s, nullptr);
    int k = 1;
    for (const auto& t : texts)
        sqlite3_bind_text(s, k++, t.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, k, id);
    sqlite3_step(s);
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db,
                       "SELECT id, ref, article, card, color, size, qty, component, print_opt, date, status, user, "
                       "department FROM entries WHERE id = ?1",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, id);
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int c = 0; c < 13; ++c)
            sqlite3_column_text(s, c);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The list's ids for a search, read alone.
void bare_ids(const DashboardFilters& f)
{
    const ListQuery q = build_list_query(true, std::nullopt, f);
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_text(db_name()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* s = nullptr;
    const std::string sql = "SELECT id FROM entries" + q.where + " ORDER BY id";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    for (size_t i = 0; i < q.params.size(); ++i) {
        const std::string t = q.params[i].text();
        sqlite3_bind_text(s, static_cast<int>(i + 1), t.c_str(), -1, SQLITE_TRANSIENT);
    }
    std::vector<int64_t> ids;
    while (sqlite3_step(s) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The window after the change: the feed's notice delivered (the row read
// again, model, counters and bars moved) and the list repainted.
void list_follows(gui::MainWindow* w)
{
    QCoreApplication::sendPostedEvents();
    w->table()->viewport()->repaint();
}

void run(int batches, int rounds)
{
    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    ensure_app_folder();
    set_firebase_key_path(dir.path() / "no-key.json");
    Settings s;
    s.super_admin_username = "superadmin";
    s.super_admin_password = "bench-only";
    set_settings(s);
    if (!init_db().ok)
        std::exit(1);
    make_database(batches);
    test::ScopedScriptedUi ui;
    Store store{db_name(), {}, std::make_shared<ChangeFeed>()};
    const test::TestServices services{*ui.ui, store};
    gui::LoginWindow login([](const QString&, const QString&, gui::LoginWindow*) {});
    auto* w = qobject_cast<gui::MainWindow*>(gui::show_main_ui(services, "boss", "admin", &login));
    QApplication::processEvents();
    // The rows in view are the newest ones, where saves and changes land.
    w->table()->scrollToBottom();
    QApplication::processEvents();

    std::vector<int64_t> open_ids;
    for (const auto& r : db::Connection::open().query("SELECT id FROM entries WHERE status IN ('New', 'Pending', "
                                                      "'Paused') ORDER BY id DESC LIMIT 400"))
        open_ids.push_back(r[0].to_int());

    Sample save, save_bare, status, status_bare, whole, save_list, status_list;
    EntryFields form;
    form.article = "BENCH";
    form.card = "1";
    form.qty = "5";
    form.print_opt = "Yes";
    const char* cycle[] = {"Pending", "Paused", "New"};
    for (int i = 0; i < rounds; ++i) {
        save.time([&] { save_entry(store, form, "boss", "admin"); });
        save_list.time([&] { list_follows(w); });
        save_bare.time([&] {
            bare("INSERT INTO entries (article, card, id) VALUES (?1, ?2, ?3)", {"BARE", std::to_string(i)},
                 int64_t{900000000000} + i);
        });
        const int64_t id = open_ids[static_cast<size_t>(i + 1) % open_ids.size()];
        status.time([&] { apply_status(store, id, cycle[i % 3], "New", "boss"); });
        status_list.time([&] { list_follows(w); });
        status_bare.time([&] {
            bare("UPDATE entries SET status = ?1, user = ?2, date = ?3 WHERE id = ?4",
                 {cycle[(i + 1) % 3], "boss", "2024-03-02 10:00:00"}, id);
        });
        if (i % 4 == 0)
            whole.time([&] {
                w->refresh();
                w->table()->viewport()->repaint();
            });
    }
    std::printf("%d batches (all-department view):\n", batches);
    auto line = [](const char* what, const Sample& op, const Sample& list, const Sample& raw, const char* raw_what) {
        std::printf("  %-14s store %6.2f ms wall %6.2f CPU + list follows %6.2f wall %6.2f CPU = %6.2f wall %6.2f CPU "
                    "| bare %s + SELECT %6.2f wall %6.2f CPU\n",
                    what, op.wall_ms(), op.cpu_ms_(), list.wall_ms(), list.cpu_ms_(), op.wall_ms() + list.wall_ms(),
                    op.cpu_ms_() + list.cpu_ms_(), raw_what, raw.wall_ms(), raw.cpu_ms_());
    };
    line("save", save, save_list, save_bare, "INSERT");
    line("status change", status, status_list, status_bare, "UPDATE");
    std::printf("  (the whole read each used to cost: %7.2f ms wall %7.2f ms CPU)\n", whole.wall_ms(), whole.cpu_ms_());

    Sample search, search_whole, search_bare;
    const char* texts[] = {"ART1", "ART2", "ART33"};
    for (int i = 0; i < rounds; ++i) {
        const DashboardFilters f = search_filters(texts[i % 3], "", "All", "", "");
        search.time([&] {
            w->findChild<QLineEdit*>("searchArticle")->setText(QString::fromLatin1(texts[i % 3]));
            w->search_entries();
            w->table()->viewport()->repaint();
        });
        search_whole.time([&] {
            w->update_dashboard(f);
            w->table()->viewport()->repaint();
        });
        search_bare.time([&] { bare_ids(f); });
    }
    std::printf("  search, counters kept     %7.2f ms wall %7.2f ms CPU | with recount %7.2f ms wall %7.2f ms CPU | "
                "bare id SELECT %6.2f ms wall %6.2f ms CPU\n",
                search.wall_ms(), search.cpu_ms_(), search_whole.wall_ms(), search_whole.cpu_ms_(),
                search_bare.wall_ms(), search_bare.cpu_ms_());
    // The counters kept equal a fresh count.
    const DashboardData fresh = update_dashboard("boss", "admin");
    const bool same = fresh.total && w->counter("Total")->text().toLongLong() == *fresh.total;
    std::printf("  counters after the run equal a fresh count: %s\n", same ? "yes" : "NO");
    delete w;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {25000, 250000};
    for (int n : sizes)
        run(n, 40);
    return 0;
}
