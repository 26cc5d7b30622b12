/*
 * Runs init_db and the migrations against real SQLite files and reads the outcome back through
 * queries: columns, defaults, unique indexes, the trigger on pattern references and the accounts.
 * One fixture starts from an initialised database, so its tests either inspect that state or
 * damage it and start again. The other leaves the database uninitialised, so its tests can lay out
 * old tables or choose settings before they call init_db themselves. The settings are shared
 * program state that seeding reads, hence set_settings has to come before init_db. The last tests
 * cover files that are locked, read-only or not a database, where init_db must return an error
 * text.
 */
#include "core/db.h"
#include "core/migrations.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

using namespace zorvik;

namespace {

// Opens a connection of its own, so it sees what is stored in the database and not the uncommitted
// work of some other connection in the test.
std::vector<std::string> cols(const char* table)
{
    auto c = db::Connection::open();
    return c.columns(table);
}

// Its tests find the tables and one seeded account in place, so an init_db call inside them is
// already the second start.
class SchemaTest : public test::TestEnv {};

class FreshSchemaTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        // Must be cleared before the base SetUp runs; afterwards the tables would exist and the
        // plain CREATE TABLE statements in these tests would fail.
        run_init_db = false;
        TestEnv::SetUp();
    }
};

} // namespace

TEST_F(SchemaTest, FreshDatabaseHasCoreTablesAndOneSeededAccount)
{
    // Comparing whole vectors checks the order as well as the names, so a column inserted in the
    // middle or moved fails here too.
    EXPECT_EQ(cols("entries"),
              (std::vector<std::string>{"id", "article", "card", "color", "size", "qty", "component", "print_opt",
                                        "date", "status", "department", "ref", "ref_locked", "user", "completed_at"}));
    EXPECT_EQ(cols("users"),
              (std::vector<std::string>{"id", "username", "password", "role", "fullname", "mobile", "email",
                                        "department", "suspended", "leave_start", "leave_end", "can_access_patterns"}));
    EXPECT_EQ(cols("shortage"),
              (std::vector<std::string>{"id", "article", "card", "component", "size", "qty", "notes", "date_added",
                                        "resolved_date", "status", "color", "ref", "department"}));
    auto c = conn();
    auto rows = c.query("SELECT username, password, role, fullname, mobile, department FROM users");
    // Stops the test here if the count is wrong, because the lines below index row 0.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].text(), test::kAdminUser);
    EXPECT_EQ(rows[0][1].text(), hash_password(test::kAdminPassword));
    EXPECT_EQ(rows[0][2].text(), "super_admin");
    EXPECT_EQ(rows[0][3].text(), "Super Admin");
    // The argument of text() is what a NULL reads as. Expecting "" therefore proves that an empty
    // string is stored: a NULL would come back as "null" and fail.
    EXPECT_EQ(rows[0][4].text("null"), "");
    EXPECT_EQ(rows[0][5].text("null"), "");
    // Every table is there from the start, and the file says which layout it holds.
    for (const char* t : {"departments", "patterns", "transfer_log", "archived_users", "sync_state", "sync_changes",
                          "pending_entry_sync", "pending_user_ops", "machine_pause_details"})
        EXPECT_TRUE(c.has_table(t)) << t;
    // The expected number comes from the last known step, so adding a migration at the end needs
    // no change here, while a fresh database that is not stamped with it fails.
    EXPECT_EQ(c.scalar("PRAGMA user_version").to_int(), migrations::known_steps().back().number);
}

// The fixture has already initialised the file, so this init_db call must find a super_admin,
// report seeded as false and leave the single account and its columns alone.
TEST_F(SchemaTest, SecondStartChangesNothing)
{
    const auto before_users = cols("users");
    auto r = init_db();
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.seeded);
    EXPECT_EQ(cols("users"), before_users);
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM users").to_int(), 1);
}

// Demoting the one account leaves no super_admin, which is what triggers seeding again. The
// configured name is changed to "second" because the demoted account still holds the old one, and
// a taken name is not seeded, as the operator case in SeedingCases shows.
TEST_F(SchemaTest, LostSuperAdminIsSeededAgain)
{
    conn().run("UPDATE users SET role = 'admin'");
    auto s = settings();
    s.super_admin_username = "second";
    set_settings(s);
    auto r = init_db();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.seeded);
    EXPECT_EQ(conn().scalar("SELECT role FROM users WHERE username='second'").text(), "super_admin");
}

// Builds three tables in an early shape with one row each and lets init_db add the missing
// columns. What matters is the value that rows written before the change show in the new columns.
TEST_F(FreshSchemaTest, OlderDatabaseIsBroughtForwardWithDefaults)
{
    {
        // The block closes this connection before init_db opens the same file.
        auto c = conn();
        c.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT,"
               " color TEXT, size TEXT, qty INTEGER, component TEXT, print_opt TEXT, date TEXT,"
               " status TEXT DEFAULT 'New')");
        c.exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE,"
               " password TEXT, role TEXT, fullname TEXT DEFAULT '', mobile TEXT DEFAULT '')");
        c.exec("CREATE TABLE shortage (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT,"
               " component TEXT, size TEXT, qty INTEGER, notes TEXT, date_added TEXT,"
               " status TEXT DEFAULT 'Active')");
        c.run("INSERT INTO entries (article, qty, date) VALUES ('A1', 10, '2023-01-01')");
        c.run("INSERT INTO shortage (article, qty) VALUES ('S1', 3)");
        // This account already has the super_admin role, which keeps init_db from seeding and
        // leaves one row in users for the checks below.
        c.run("INSERT INTO users (username, password, role) VALUES ('old', 'x', 'super_admin')");
    }
    auto r = init_db();
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(r.seeded); // a super_admin exists already
    auto c = conn();
    auto e = c.query("SELECT department, ref, ref_locked, user FROM entries");
    // Old entries get an empty department but a NULL ref and user, matching the declared defaults:
    // a column added without a default reads as NULL in existing rows.
    EXPECT_EQ(e[0][0].text("null"), "");
    EXPECT_TRUE(e[0][1].is_null());
    // The fallback of -1 separates a stored 0 from a NULL, which would also look like 0 with a
    // fallback of 0.
    EXPECT_EQ(e[0][2].to_int(-1), 0);
    EXPECT_TRUE(e[0][3].is_null());
    // Here resolved_date must be an empty string in the old row, although a freshly created
    // shortage table declares that column without a default. The two routes differ on this point.
    auto s = c.query("SELECT color, ref, resolved_date, department FROM shortage");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s[0][static_cast<size_t>(i)].text("null"), "") << i;
    auto u = c.query("SELECT department, email FROM users");
    EXPECT_EQ(u[0][0].text("null"), "");
    EXPECT_EQ(u[0][1].text("null"), "");
}

// Runs init_db once for each combination of configured name, password and existing account. In
// these cases seeded and needs_first_admin are opposites, but they are separate answers: with a
// super_admin already present both are false, as other tests here show.
TEST_F(FreshSchemaTest, SeedingCases)
{
    struct Case {
        const char* name;
        const char* user;
        const char* pass;
        const char* existing_role; // account already holding the name, or nullptr
        bool seeded;
        bool needs_first_admin;
    };
    // The password is trimmed before it is judged: "  pw123456 \t" becomes "pw123456" and is
    // seeded, while three blanks become nothing and count as a missing password.
    const Case cases[] = {
        {"configured", "boss", "pw123456", nullptr, true, false},
        {"missing settings", "", "", nullptr, false, true},
        {"password missing", "boss", "", nullptr, false, true},
        {"name taken by operator", "boss", "pw123456", "operator", false, true},
        {"password with outer blanks", "boss", "  pw123456 \t", nullptr, true, false},
        {"password of blanks only", "boss", "   ", nullptr, false, true},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Each case needs a database without the accounts of the case before. Connections from the
        // previous pass are closed by now, since they were temporaries or local to a block, and
        // removing a file that does not exist is no error.
        std::filesystem::remove(db_name());
        if (cs.existing_role) {
            auto c = conn();
            // Creates users alone, so init_db has to build the other tables around an account that
            // is already there.
            c.exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE,"
                   " password TEXT, role TEXT, fullname TEXT DEFAULT '', mobile TEXT DEFAULT '',"
                   " email TEXT DEFAULT '', department TEXT DEFAULT '')");
            // 'h' and 'Kept' are markers that seeding would not write, so the checks at the end of
            // the loop can tell an untouched row from an overwritten one.
            c.run("INSERT INTO users (username, password, role, fullname) VALUES (?1, 'h', ?2, 'Kept')",
                  {cs.user, cs.existing_role});
        }
        Settings s;
        s.super_admin_username = cs.user;
        s.super_admin_password = cs.pass;
        set_settings(s);
        auto r = init_db();
        // A start that cannot seed an account still succeeds; the missing administrator is
        // reported through needs_first_admin and not as an error.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.seeded, cs.seeded);
        EXPECT_EQ(r.needs_first_admin, cs.needs_first_admin);
        if (cs.seeded) { // the login hashes the trimmed password
            EXPECT_EQ(conn().scalar("SELECT password FROM users WHERE username=?1", {cs.user}).text(),
                      hash_password("pw123456"));
        }
        // A name held by an ordinary account must not be promoted: role, password and full name
        // stay as they were.
        if (cs.existing_role) {
            auto row = conn().query("SELECT role, password, fullname FROM users WHERE username=?1", {cs.user});
            EXPECT_EQ(row[0][0].text(), cs.existing_role);
            EXPECT_EQ(row[0][1].text(), "h");
            EXPECT_EQ(row[0][2].text(), "Kept");
        }
    }
}

// create_first_super_admin returns an empty text on success and a message on refusal. The bad
// names are tried while "chief" already exists, yet the message must mention the control
// character, so the name has to be checked before the existing administrator is. One of them
// carries the bytes of U+202E, the right-to-left override, so characters that merely steer the
// text direction are refused as well as tabs and line breaks.
TEST_F(FreshSchemaTest, FirstAdministratorCreatedOnceAndNameChecked)
{
    Settings s;
    set_settings(s);
    // This first call also creates the tables that the account is then written to.
    ASSERT_TRUE(init_db().needs_first_admin);
    EXPECT_EQ(create_first_super_admin("chief", "secret1"), "");
    EXPECT_NE(create_first_super_admin("chief", "other12"), "");
    // Names the user window refuses are refused here too.
    for (const std::string bad : {"boss\t", "ali\xE2\x80\xAEgnp", "line\nbreak"})
        EXPECT_NE(create_first_super_admin(bad, "secret1").find("control character"), std::string::npos) << bad;
    EXPECT_FALSE(init_db().needs_first_admin);
    // The stored hash is still that of "secret1", so the refused second attempt with "other12"
    // changed nothing.
    EXPECT_EQ(conn().scalar("SELECT password FROM users WHERE username='chief'").text(), hash_password("secret1"));
}

// Every declared column as table_info reports it: order, name, type, default,
// primary key. A lost default or a changed type fails here.
TEST_F(SchemaTest, DeclaredSchemaMatchesTheExpectedOne)
{
    struct Col {
        const char* name;
        const char* type;
        const char* dflt; // nullptr: no default
        // SQLite reports 0 for a column outside the primary key, otherwise its position in the key
        // counted from 1.
        int pk;
    };
    struct Table {
        const char* name;
        std::vector<Col> cols;
    };
    // Defaults are written as SQLite reports them, as SQL text with its quotes: "'New'" is the
    // string New, "''" an empty string and "0" a number. The columns stand in the order in which a
    // fresh database declares them.
    const std::vector<Table> expected = {
        {"entries",
         {{"id", "INTEGER", nullptr, 1},
          {"article", "TEXT", nullptr, 0},
          {"card", "TEXT", nullptr, 0},
          {"color", "TEXT", nullptr, 0},
          {"size", "TEXT", nullptr, 0},
          {"qty", "INTEGER", nullptr, 0},
          {"component", "TEXT", nullptr, 0},
          {"print_opt", "TEXT", nullptr, 0},
          {"date", "TEXT", nullptr, 0},
          {"status", "TEXT", "'New'", 0},
          {"department", "TEXT", "''", 0},
          {"ref", "TEXT", nullptr, 0},
          {"ref_locked", "INTEGER", "0", 0},
          {"user", "TEXT", nullptr, 0},
          {"completed_at", "TEXT", "''", 0}}},
        {"users",
         {{"id", "INTEGER", nullptr, 1},
          {"username", "TEXT", nullptr, 0},
          {"password", "TEXT", nullptr, 0},
          {"role", "TEXT", nullptr, 0},
          {"fullname", "TEXT", "''", 0},
          {"mobile", "TEXT", "''", 0},
          {"email", "TEXT", "''", 0},
          {"department", "TEXT", "''", 0},
          {"suspended", "INTEGER", "0", 0},
          {"leave_start", "TEXT", "''", 0},
          {"leave_end", "TEXT", "''", 0},
          {"can_access_patterns", "INTEGER", "0", 0}}},
        {"shortage",
         {{"id", "INTEGER", nullptr, 1},
          {"article", "TEXT", nullptr, 0},
          {"card", "TEXT", nullptr, 0},
          {"component", "TEXT", nullptr, 0},
          {"size", "TEXT", nullptr, 0},
          {"qty", "INTEGER", nullptr, 0},
          {"notes", "TEXT", nullptr, 0},
          {"date_added", "TEXT", nullptr, 0},
          {"resolved_date", "TEXT", nullptr, 0},
          {"status", "TEXT", "'Active'", 0},
          {"color", "TEXT", "''", 0},
          {"ref", "TEXT", "''", 0},
          {"department", "TEXT", "''", 0}}},
        {"patterns",
         {{"id", "INTEGER", nullptr, 1},
          {"ref", "TEXT", nullptr, 0},
          {"mould", "TEXT", nullptr, 0},
          {"article", "TEXT", nullptr, 0},
          {"size", "TEXT", nullptr, 0},
          {"name", "TEXT", nullptr, 0},
          {"note", "TEXT", nullptr, 0},
          {"status", "TEXT", nullptr, 0},
          {"department", "TEXT", "''", 0},
          {"created_by", "TEXT", nullptr, 0},
          {"created_at", "TEXT", nullptr, 0},
          {"date", "TEXT", nullptr, 0},
          {"delivered_by", "TEXT", "''", 0},
          {"delivered_at", "TEXT", "''", 0},
          {"locked", "INTEGER", "0", 0}}},
    };
    auto c = conn();
    for (const auto& t : expected) {
        SCOPED_TRACE(t.name);
        auto rows = c.query("SELECT name, type, dflt_value, pk FROM pragma_table_info(?1)", {t.name});
        // Has to be an ASSERT, because the loop uses the row index on t.cols and would run past
        // its end if the table had gained a column.
        ASSERT_EQ(rows.size(), t.cols.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& want = t.cols[i];
            EXPECT_EQ(rows[i][0].text(), want.name) << i;
            EXPECT_EQ(rows[i][1].text(), want.type) << want.name;
            EXPECT_EQ(rows[i][2].text("<none>"), want.dflt ? want.dflt : "<none>") << want.name;
            EXPECT_EQ(rows[i][3].to_int(), want.pk) << want.name;
        }
    }
    // Keys beside the primary keys: the unique user name and pattern reference.
    auto unique_on = [&c](const char* table) {
        // Collects the columns of the unique indexes on a table. An INTEGER PRIMARY KEY is the
        // rowid itself and has no index, so id does not appear and entries gives an empty list.
        std::vector<std::string> out;
        const auto indexes = c.query("SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1", {table});
        for (const auto& idx : indexes.rows) {
            const auto columns = c.query("SELECT name FROM pragma_index_info(?1)", {idx[0].text()});
            for (const auto& col : columns.rows)
                out.push_back(col[0].text());
        }
        return out;
    };
    EXPECT_EQ(unique_on("users"), std::vector<std::string>{"username"});
    EXPECT_EQ(unique_on("patterns"), std::vector<std::string>{"ref"});
    EXPECT_TRUE(unique_on("entries").empty());
    // SQLite creates sqlite_sequence once a table uses AUTOINCREMENT. table_info does not show
    // that keyword, so this is the check that it has not been dropped from all tables.
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sqlite_sequence'").to_int(), 1);
}

// Pins the stored password format to known digests: 32 bytes written as 64 lowercase hex digits.
// Accounts hold this text, so a change of algorithm, letter case or encoding would make existing
// passwords stop matching.
TEST(HashPassword, IsLowercaseHexSha256OfUtf8)
{
    EXPECT_EQ(hash_password(""), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
    EXPECT_EQ(hash_password("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
    EXPECT_EQ(hash_password("\xc3\xa9").size(), 64u); // "é" as UTF-8
}

TEST_F(SchemaTest, GivenPatternReferenceCannotChange)
{
    auto c = conn();
    for (const char* col : {"suspended", "leave_start", "leave_end", "can_access_patterns"})
        EXPECT_TRUE(c.has_column("users", col)) << col;
    // A lookup that finds no row yields NULL, so a value here means that the trigger exists.
    EXPECT_FALSE(c.scalar("SELECT 1 FROM sqlite_master WHERE name='prevent_ref_update'").is_null());

    // One row for each starting state the trigger has to tell apart: no reference, an empty one
    // and a given one.
    c.run("INSERT INTO patterns (ref, name) VALUES (NULL, 'a'), ('', 'b'), ('LARKO-0001', 'c')");
    // null -> value passes; '' -> value and value -> other value abort.
    EXPECT_EQ(c.run("UPDATE patterns SET ref='LARKO-0002' WHERE name='a'"), 1);
    EXPECT_THROW(c.run("UPDATE patterns SET ref='LARKO-0003' WHERE name='b'"), db::DbError);
    // Caught by hand because the message matters as well as the exception type: it must carry
    // REF_IMMUTABLE.
    try {
        c.run("UPDATE patterns SET ref='LARKO-0009' WHERE name='c'");
        FAIL() << "ref change passed";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("REF_IMMUTABLE"), std::string::npos);
    }
    // Clearing a reference to NULL passes. So does writing the same value again, as the next
    // statement does with LARKO-0002, which lets an update of the whole row go through while the
    // reference stays put.
    EXPECT_EQ(c.run("UPDATE patterns SET ref=NULL WHERE name='c'"), 1);
    EXPECT_EQ(c.run("UPDATE patterns SET note='x', ref='LARKO-0002' WHERE name='a'"), 1);
}

// Replaces patterns with a shape that lacks four columns and the trigger, then migrates. The row
// inserted beforehand has to survive and pick up the defaults.
TEST_F(SchemaTest, PatternsTableCompletedFromOlderShape)
{
    auto c = conn();
    // Dropping the table drops its triggers too, so the refused update at the end proves that
    // migrating put the trigger back.
    c.exec("DROP TABLE patterns");
    c.exec("CREATE TABLE patterns (id INTEGER PRIMARY KEY AUTOINCREMENT, ref TEXT UNIQUE, mould TEXT,"
           " article TEXT, size TEXT, name TEXT, note TEXT, status TEXT, created_by TEXT,"
           " created_at TEXT, date TEXT)");
    c.run("INSERT INTO patterns (ref) VALUES ('LARKO-0001')");
    // The fixture left the file at the newest version. Setting it to 0 makes it look like an old
    // database, so the steps run again.
    c.exec("PRAGMA user_version = 0");
    test::migrate_test_database();
    auto cols = c.columns("patterns");
    // Added columns land at the end in the order they were added. In a fresh table department
    // stands before created_by, so code must not rely on column positions in patterns.
    const std::vector<std::string> tail(cols.end() - 4, cols.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"delivered_by", "department", "delivered_at", "locked"}));
    auto r = c.query("SELECT delivered_by, department, delivered_at, locked FROM patterns");
    EXPECT_EQ(r[0][0].text("null"), "");
    EXPECT_EQ(r[0][3].to_int(-1), 0);
    EXPECT_EQ(r.size(), 1u);
    EXPECT_THROW(c.run("UPDATE patterns SET ref = 'LARKO-0002'"), db::DbError);
}

// This old shape has department but not status, the reverse of the one in
// OlderDatabaseIsBroughtForwardWithDefaults. Passing both means that missing columns are found one
// by one and not assumed from the age of the table.
TEST_F(SchemaTest, EntriesSchemaAddsMissingColumns)
{
    auto c = conn();
    c.exec("DROP TABLE entries");
    c.exec("CREATE TABLE entries (id INTEGER PRIMARY KEY AUTOINCREMENT, article TEXT, card TEXT, color TEXT,"
           " size TEXT, qty INTEGER, component TEXT, print_opt TEXT, date TEXT, department TEXT DEFAULT '')");
    c.exec("PRAGMA user_version = 0");
    test::migrate_test_database();
    for (const char* col : {"status", "user", "ref", "ref_locked", "completed_at"})
        EXPECT_TRUE(c.has_column("entries", col)) << col;
}

// SQLite recognises a database by its header, which plain text does not have. init_db must turn
// that failure into ok = false with a message instead of letting an exception out.
TEST_F(FreshSchemaTest, UnusableDatabaseFileReportsError)
{
    {
        // The inner block flushes and closes the stream, so the text is on disk before init_db
        // reads it.
        std::ofstream out(db_name(), std::ios::binary);
        out << "this is not an SQLite database at all, just some text that fills the header....";
    }
    auto r = init_db();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

TEST_F(SchemaTest, LockedDatabaseFailsAfterTheBusyWaitInsteadOfHanging)
{
    auto holder = conn();
    // Holds the lock from a second connection for the whole init_db call, which therefore has to
    // give up by itself; the rollback below comes after it has returned.
    holder.exec("BEGIN EXCLUSIVE");
    auto r = init_db();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("locked"), std::string::npos) << r.error;
    holder.rollback();
}

// Rows must carry its column names with it: lookups by name have to work after the connection has
// closed and after the object they came from has been moved from.
TEST_F(SchemaTest, QueryRowsKeepTheirColumnNamesWhenMovedOrCopied)
{
    db::Rows moved;
    {
        auto c = conn();
        moved = c.query("SELECT username, role FROM users");
    }
    // The copy has to be taken before the move on the next line, which empties the source.
    db::Rows copy = moved;
    db::Rows again(std::move(moved));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].get("role").text(), "super_admin");
    EXPECT_EQ(copy[0].get("username").text(), test::kAdminUser);
}

#ifndef _WIN32
#include <unistd.h>

namespace {
// Makes a file unwritable even for root (immutable flag), else by its mode.
bool make_read_only(const std::filesystem::path& f, bool on)
{
    // Root ignores the mode bits, so the immutable flag is needed there. chattr fails on file
    // systems without that flag, and the false result lets the caller skip the test.
    if (::geteuid() == 0) {
        const std::string cmd = std::string("chattr ") + (on ? "+i" : "-i") + " '" + f.string() + "' 2>/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
    // Touches the owner's write bit alone and keeps the other permissions.
    std::filesystem::permissions(f, std::filesystem::perms::owner_write,
                                 on ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add);
    return true;
}
} // namespace

// An initialised database needs no write at start-up; a read-only one must
// still be found then, not at the first save.
TEST_F(SchemaTest, ReadOnlyDatabaseIsFoundAtStartUp)
{
    if (!make_read_only(db_name(), true))
        GTEST_SKIP() << "cannot make the file read-only here";
    const auto r = init_db();
    // Undone before the checks, so that the file can be written and deleted again whatever they
    // find; an immutable file cannot be removed even by root.
    make_read_only(db_name(), false);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("readonly"), std::string::npos) << r.error;
    // The same file starts normally once it is writable, so the failure came from the protection
    // and left no damage.
    EXPECT_TRUE(init_db().ok);
}
#endif
