// Versioned migrations: files of the older program and of earlier builds end
// with the layout of a fresh file and every row; a file of a newer layout is
// left alone; a step that fails leaves the last whole step.
#include "core/db.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "core/schema.h"
#include "support/damaged_db.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>
#include <stdexcept>

using namespace zorvik;

namespace {

// What a file's layout is made of: every table's columns (name, type, not
// null, key; in any order: the older program appended columns where a fresh
// file declares them, and gave some of them defaults a fresh file does not
// declare), and the names of indexes and triggers.
struct Layout {
    std::map<std::string, std::set<std::string>> tables;
    std::set<std::string> indexes, triggers;
    bool operator==(const Layout&) const = default;
};

Layout layout_of(db::Connection& c)
{
    Layout out;
    for (const auto& r : c.query("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")) {
        const std::string type = r[0].text(), name = r[1].text();
        if (type == "index")
            out.indexes.insert(name);
        else if (type == "trigger")
            out.triggers.insert(name);
        else if (type == "table")
            for (const auto& col : c.query("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)", {name}))
                out.tables[name].insert(col[0].text() + " " + col[1].text() + " " + col[2].text() + " " +
                                        col[3].text());
    }
    return out;
}

std::string describe(const Layout& l)
{
    std::string s;
    for (const auto& [t, cols] : l.tables) {
        s += t + ":";
        for (const auto& c : cols)
            s += " [" + c + "]";
        s += "\n";
    }
    for (const auto& i : l.indexes)
        s += "index " + i + "\n";
    for (const auto& t : l.triggers)
        s += "trigger " + t + "\n";
    return s;
}

int last_step() { return migrations::known_steps().back().number; }

class MigrationTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        run_init_db = false;
        TestEnv::SetUp();
    }
    // The layout a fresh file gets, in a folder of its own.
    Layout fresh_layout()
    {
        test::TempDir other;
        const auto keep = app_folder();
        set_app_folder(other.path());
        EXPECT_TRUE(init_db().ok);
        Layout l;
        {
            auto c = db::Connection::open();
            l = layout_of(c);
        }
        set_app_folder(keep);
        return l;
    }
};

} // namespace

TEST_F(MigrationTest, OlderProgramFileGetsTheFreshLayoutWithEveryRow)
{
    {
        // The older program's three tables, with rows.
        auto c = conn();
        c.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT,"
               " color TEXT, size TEXT, qty INTEGER, component TEXT, print_opt TEXT, date TEXT,"
               " status TEXT DEFAULT 'New', department TEXT DEFAULT '', ref TEXT, ref_locked INTEGER DEFAULT 0,"
               " user TEXT)");
        c.exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE,"
               " password TEXT, role TEXT, fullname TEXT DEFAULT '', mobile TEXT DEFAULT '',"
               " department TEXT DEFAULT '', suspended INTEGER DEFAULT 0)");
        c.exec("CREATE TABLE shortage (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT,"
               " component TEXT, size TEXT, qty INTEGER, notes TEXT, date_added TEXT,"
               " status TEXT DEFAULT 'Active')");
        c.exec("CREATE TABLE patterns (id INTEGER PRIMARY KEY AUTOINCREMENT, ref TEXT UNIQUE, mould TEXT,"
               " article TEXT, size TEXT, name TEXT, note TEXT, status TEXT, created_by TEXT,"
               " created_at TEXT, date TEXT)");
        db::Transaction t(c);
        for (int i = 0; i < 300; ++i)
            c.run(
                "INSERT INTO entries (article, qty, date, status, ref) VALUES (?1, ?2, '2023-01-01', 'Completed', ?3)",
                {"A" + std::to_string(i), i, "REF-" + std::to_string(i)});
        c.run("INSERT INTO users (username, password, role, suspended) VALUES ('old', 'x', 'super_admin', 1)");
        c.run("INSERT INTO shortage (article, qty) VALUES ('S1', 3)");
        c.run("INSERT INTO patterns (ref, mould) VALUES ('LARKO-0001', 'M1')");
        t.commit();
    }
    const auto r = init_db();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.seeded);
    auto c = conn();
    EXPECT_EQ(c.scalar("PRAGMA user_version").to_int(), last_step());
    const Layout migrated = layout_of(c);
    const Layout fresh = fresh_layout();
    EXPECT_TRUE(migrated == fresh) << "migrated:\n" << describe(migrated) << "fresh:\n" << describe(fresh);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries").to_int(), 300);
    EXPECT_EQ(
        c.scalar("SELECT article || '/' || qty || '/' || ref || '/' || completed_at FROM entries WHERE id = 42").text(),
        "A41/41/REF-41/");
    EXPECT_EQ(c.scalar("SELECT role || '/' || suspended || '/' || email FROM users").text(), "super_admin/1/");
    EXPECT_EQ(c.scalar("SELECT article || '/' || qty || '/' || department FROM shortage").text(), "S1/3/");
    EXPECT_EQ(c.scalar("SELECT mould || '/' || locked FROM patterns").text(), "M1/0");
    // Rows written without the triggers are each looked at once by the next upload.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sync_changes WHERE collection = 'entries'").to_int(), 300);
}

// A file of an earlier build of this program: tables made on first use,
// some of them in shapes that later builds completed, and the change marks
// already in place on some tables.
TEST_F(MigrationTest, EarlierBuildFileGetsTheFreshLayoutAndKeepsItsBookkeeping)
{
    {
        auto c = conn();
        c.exec(R"(
            CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT, color TEXT,
                size TEXT, qty INTEGER, component TEXT, print_opt TEXT, date TEXT, status TEXT DEFAULT 'New',
                department TEXT DEFAULT '', ref TEXT, ref_locked INTEGER DEFAULT 0, user TEXT,
                completed_at TEXT DEFAULT '');
            CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE, password TEXT,
                role TEXT, fullname TEXT DEFAULT '', mobile TEXT DEFAULT '', email TEXT DEFAULT '',
                department TEXT DEFAULT '', suspended INTEGER DEFAULT 0, leave_start TEXT DEFAULT '',
                leave_end TEXT DEFAULT '');
            CREATE TABLE shortage (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT, component TEXT,
                size TEXT, qty INTEGER, notes TEXT, date_added TEXT, resolved_date TEXT,
                status TEXT DEFAULT 'Active', color TEXT DEFAULT '', ref TEXT DEFAULT '', department TEXT DEFAULT '');
            CREATE TABLE departments (name TEXT PRIMARY KEY);
            CREATE TABLE transfer_log (id INTEGER PRIMARY KEY AUTOINCREMENT, origin_id INTEGER, new_id INTEGER,
                from_dept TEXT, to_dept TEXT, transfer_type TEXT, created_by TEXT, created_at TEXT);
            CREATE TABLE sync_state (collection TEXT NOT NULL, doc_id TEXT NOT NULL, fingerprint TEXT NOT NULL,
                synced_at TEXT, PRIMARY KEY (collection, doc_id)) WITHOUT ROWID;
            CREATE TABLE sync_downloads (collection TEXT PRIMARY KEY, began TEXT NOT NULL,
                full_began TEXT NOT NULL DEFAULT '');
            CREATE TABLE pending_user_ops (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, op TEXT,
                created_at TEXT);
            CREATE TABLE record_id_clock (key INTEGER PRIMARY KEY CHECK (key = 1), part INTEGER NOT NULL,
                last_ms INTEGER NOT NULL);
            CREATE TABLE record_id_parts (part INTEGER PRIMARY KEY, chosen_at TEXT);
            CREATE TABLE sync_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, collection TEXT NOT NULL,
                doc_id TEXT NOT NULL);
            CREATE UNIQUE INDEX sync_changes_doc ON sync_changes (collection, doc_id);
            CREATE INDEX idx_entries_department ON entries (department);
        )");
        c.run("INSERT INTO entries (id, article, completed_at) VALUES (7, 'done', '2024-01-02T10:00:00')");
        c.run("INSERT INTO users (username, password, role, leave_start) VALUES ('boss', 'x', 'super_admin', "
              "'2024-01-01')");
        c.run("INSERT INTO departments VALUES ('Cutting')");
        c.run("INSERT INTO transfer_log (origin_id, new_id) VALUES (7, 8)");
        c.run("INSERT INTO sync_state VALUES ('entries', '7', 'f7', '2024-01-02')");
        c.run("INSERT INTO sync_downloads (collection, began) VALUES ('entries', '2024-01-03')");
        c.run("INSERT INTO pending_user_ops (username, op) VALUES ('mo', 'delete')");
        c.run("INSERT INTO record_id_clock VALUES (1, 42, 1000)");
        c.run("INSERT INTO record_id_parts VALUES (42, '2024-01-01')");
        // Marks of the entries table, as the earlier build's triggers left them.
        c.run("INSERT INTO sync_changes (collection, doc_id) VALUES ('entries', '7')");
    }
    const auto r = init_db();
    ASSERT_TRUE(r.ok) << r.error;
    auto c = conn();
    EXPECT_EQ(c.scalar("PRAGMA user_version").to_int(), last_step());
    const Layout migrated = layout_of(c);
    const Layout fresh = fresh_layout();
    EXPECT_TRUE(migrated == fresh) << "migrated:\n" << describe(migrated) << "fresh:\n" << describe(fresh);
    EXPECT_EQ(c.scalar("SELECT completed_at FROM entries WHERE id = 7").text(), "2024-01-02T10:00:00");
    EXPECT_EQ(c.scalar("SELECT leave_start || '/' || can_access_patterns FROM users").text(), "2024-01-01/0");
    EXPECT_EQ(c.scalar("SELECT origin_id || '/' || new_id || '/' || ref FROM transfer_log").text(), "7/8/");
    EXPECT_EQ(
        c.scalar("SELECT fingerprint || '/' || stamp || '/' || COALESCE(update_time, 'none') FROM sync_state").text(),
        "f7/0/none");
    EXPECT_EQ(c.scalar("SELECT began || '/' || service_began || '/' || blind_seen FROM sync_downloads").text(),
              "2024-01-03//");
    EXPECT_EQ(c.scalar("SELECT op || '/' || payload FROM pending_user_ops").text(), "delete/");
    // The workstation keeps its id part: a new one would renumber nothing but
    // would leave the cloud's records of this part looking foreign.
    EXPECT_EQ(c.scalar("SELECT part FROM record_id_clock").to_int(), 42);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sync_changes WHERE collection = 'departments'").to_int(), 1);
}

TEST_F(MigrationTest, NewerLayoutIsRefusedAndTheFileLeftAsItIs)
{
    ASSERT_TRUE(init_db().ok);
    const int known = last_step();
    conn().exec("PRAGMA user_version = " + std::to_string(known + 3));
    const std::string before = test::file_bytes(db_name());

    const auto r = init_db();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.newer_version);
    EXPECT_EQ(r.error, "This database was written by a newer version of Zorvik Production (layout " +
                           std::to_string(known + 3) + "; this version knows up to " + std::to_string(known) +
                           "). Install the newer version; the file was left as it is.");
    EXPECT_FALSE(r.seeded);
    EXPECT_TRUE(test::file_bytes(db_name()) == before) << "the newer file was written";
    EXPECT_EQ(conn().scalar("PRAGMA user_version").to_int(), known + 3);
}

TEST_F(MigrationTest, CurrentFileIsPreparedWithoutAWrite)
{
    ASSERT_TRUE(init_db().ok);
    const std::string before = test::file_bytes(db_name());
    auto c = conn();
    const auto out = migrations::prepare(c);
    EXPECT_EQ(out.kind, migrations::Outcome::Kind::Current);
    EXPECT_EQ(out.now, last_step());
    EXPECT_EQ(sqlite3_total_changes(c.handle()), 0);
    EXPECT_TRUE(test::file_bytes(db_name()) == before);
}

// A power cut or a failure inside a step: the step's tables and the new
// number go together or not at all; the next start runs the step again.
TEST_F(MigrationTest, FailedStepLeavesTheFileAtTheStepBefore)
{
    ASSERT_TRUE(init_db().ok);
    const int known = last_step();
    bool fail = true;
    // The build's steps and one more that only this test knows.
    migrations::Steps steps = migrations::known_steps();
    static bool* failing = nullptr;
    failing = &fail;
    steps.push_back({known + 1, "a step that fails half way", [](db::Connection& c) {
                         c.exec("CREATE TABLE half_done (x)");
                         c.exec("ALTER TABLE entries ADD COLUMN half_column TEXT");
                         if (*failing)
                             throw std::runtime_error("power cut");
                     }});
    {
        auto c = conn();
        try {
            migrations::prepare(c, steps);
            ADD_FAILURE() << "the failing step went through";
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find("power cut"), std::string::npos) << e.what();
        }
    }
    {
        auto c = conn();
        EXPECT_EQ(c.scalar("PRAGMA user_version").to_int(), known);
        EXPECT_FALSE(c.has_table("half_done"));
        EXPECT_FALSE(c.has_column("entries", "half_column"));
    }
    fail = false;
    {
        auto c = conn();
        EXPECT_EQ(migrations::prepare(c, steps).now, known + 1);
    }
    EXPECT_EQ(conn().scalar("PRAGMA user_version").to_int(), known + 1);
    EXPECT_TRUE(conn().has_table("half_done"));
    failing = nullptr;
}

// A build whose cloud steps were left out would run the later core steps and
// mark the file past the missing ones for good: it is refused untouched.
TEST_F(MigrationTest, StepsWithAGapAreRefusedBeforeTheFileIsTouched)
{
    ASSERT_TRUE(init_db().ok);
    const int known = last_step();
    {
        auto c = conn();
        c.exec("PRAGMA user_version = 18");
    }
    migrations::Steps steps = migrations::known_steps();
    ASSERT_GT(steps.size(), 20u);
    steps.erase(steps.begin() + 19); // step 20
    auto c = conn();
    EXPECT_THROW(migrations::prepare(c, steps), std::logic_error);
    EXPECT_EQ(c.scalar("PRAGMA user_version").to_int(), 18);
    c.exec("PRAGMA user_version = " + std::to_string(known));
}

// The numbers are one sequence with no gap or double, the cloud's steps
// included, and a number taken by another step is refused.
TEST_F(MigrationTest, StepNumbersAreOneSequence)
{
    const auto steps = migrations::known_steps();
    ASSERT_FALSE(steps.empty());
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].number, static_cast<int>(i) + 1) << steps[i].what;
    EXPECT_EQ(migrations::known_version(), static_cast<int>(steps.size()));
    EXPECT_THROW(migrations::register_steps({{steps.front().number, "a second step 1", [](db::Connection&) {}}}),
                 std::logic_error);
    migrations::register_steps({steps.back()}); // the same step again: ignored
    EXPECT_EQ(migrations::known_steps().size(), steps.size());
}
