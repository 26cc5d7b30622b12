/*
 * Checks the life of an account: adding, reading, editing, suspending, putting on leave,
 * archiving, restoring and deleting, together with the rule that a super_admin must stay in
 * service. UsersTest runs the operations on the database TestEnv provides and swaps the store's
 * ports for a CloudRecorder, so an action can be judged both by the rows it left and by the cloud
 * calls it made. The clock is pinned with set_now() where the outcome depends on the day. Refusals
 * are mostly checked from both sides: unchanged rows and silent ports.
 */
#include "core/cloud_port.h"
#include "core/console.h"
#include "core/schema.h"
#include "core/users/auth.h"
#include "core/users/users.h"
#include "cloud/cloud_worker.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>
#include <thread>

using namespace zorvik;

namespace {

// Records every notification of the account operations through the mirror
// port; `background` tells the blocking first deletion mark from its retry.
struct CloudRecorder final : RecordPort, AccountPort {
    // One call at the ports, with its arguments joined by '|' so that a test can compare a single
    // string. background records which port method was used, not which thread ran it: only
    // mark_deleted_now() and delete_now() pass false.
    struct Call {
        std::string what;
        std::string args;
        bool background = true;
    };
    std::mutex mutex;
    std::vector<Call> calls;
    // The answer both blocking calls give. Setting it to false makes the first deletion attempt
    // fail, so the caller has to fall back on the background call.
    bool mark_result = true;

    void add(std::string what, std::string args, bool background = true)
    {
        std::lock_guard l(mutex);
        calls.push_back({std::move(what), std::move(args), background});
    }
    std::vector<Call> of(const std::string& what)
    {
        std::lock_guard l(mutex);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.what == what)
                out.push_back(c);
        return out;
    }

    // A key is written as its id when it has one, otherwise as its name, so one of the two must be
    // present.
    static std::string text(const RecordKey& key) { return key.id() ? std::to_string(*key.id()) : *key.name(); }
    void changed(Collection c, const RecordKey& k) override
    {
        const std::string key = text(k);
        if (c == Collection::Users)
            add("sync_user", key);
        else
            add(std::string("changed ") + collection_name(c), key);
    }
    // A user's deletion is recorded under the same name that delete_now() uses, so
    // of("delete_user") gathers the blocking attempt and its retry in one list.
    void deleted(Collection c, const RecordKey& k) override
    {
        const std::string key = text(k);
        add(c == Collection::Users ? std::string("delete_user") : std::string("deleted ") + collection_name(c), key);
    }
    void user_status(const std::string& n, int s, const std::string& a, const std::string& b, int p) override
    {
        add("set_status", n + "|" + std::to_string(s) + "|" + a + "|" + b + "|" + std::to_string(p));
    }
    void all_departments_changed() override { add("changed departments", ""); }
    void create_account(const std::string& e, const std::string& pw, const std::string& n,
                        const std::string& f) override
    {
        add("create_auth", e + "|" + pw + "|" + n + "|" + f);
    }
    bool mark_deleted_now(const std::string& n) override
    {
        add("mark_deleted", n, false);
        return mark_result;
    }
    void mark_deleted(const std::string& n) override { add("mark_deleted", n, true); }
    bool delete_now(const std::string& n) override
    {
        add("delete_user", n, false);
        return mark_result;
    }
    void force_full_upload() override { add("force_full_upload", ""); }

    // The recorder is a member of the fixture, so the shared_ptr gets a deleter that does nothing;
    // a default one would delete an object that was never allocated on its own. One pointer serves
    // as both record port and account port, and the third port stays empty.
    void install(Store& store)
    {
        std::shared_ptr<CloudRecorder> self(this, [](CloudRecorder*) {});
        store.ports = {self, self, nullptr};
    }
};

class UsersTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        cloud.install(store);
    }
    // Background work gets up to five seconds to finish before the ports change hands. The store
    // must let go of the recorder here, because cloud is destroyed with the fixture and the
    // non-owning pointer would be left dangling.
    void TearDown() override
    {
        worker().wait_idle(std::chrono::seconds(5));
        store.ports = {mirror, mirror, nullptr};
        TestEnv::TearDown();
    }
    db::Value cell(const std::string& sql, const std::vector<db::Value>& p = {}) { return conn().scalar(sql, p); }
    CloudRecorder cloud;
};

// users as older versions made it: no late columns at all.
void make_bare_users_table()
{
    // Dropping the table also removes the seeded super_admin, which leaves old1 as the only
    // account. The columns email, suspended, leave_start, leave_end and can_access_patterns are
    // missing on purpose.
    auto c = db::Connection::open();
    c.exec("DROP TABLE users");
    c.exec("CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT UNIQUE, "
           "password TEXT, role TEXT, fullname TEXT DEFAULT '', mobile TEXT DEFAULT '', "
           "department TEXT DEFAULT '')");
    c.run("INSERT INTO users (username, password, role, fullname, mobile, department) "
          "VALUES ('old1', 'x', 'operator', 'Old One', '555', 'Cutting')");
}

} // namespace

TEST_F(UsersTest, AddUserStoresTrimmedHashAndStartsCloudCalls)
{
    ConsoleCapture console;
    // The blanks around the password are cut before hashing: the row holds
    // hash_password("secret1"), 64 hex digits, and not the hash of the text as typed. The sign-in
    // creation gets the same trimmed password in plain form, as the last check of this test shows.
    ASSERT_TRUE(add_user(store, "op1", "  secret1 ", "operator", "Op One", "0300", "Cutting", "op1@example.com", 1));
    const std::string stored = cell("SELECT password FROM users WHERE username='op1'").text();
    EXPECT_TRUE(std::regex_match(stored, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(stored, hash_password("secret1"));
    // What the login does with the same typing must find the account.
    EXPECT_EQ(authenticate_user("op1", trim("  secret1 ")).kind, AuthResult::Kind::Ok);

    auto info = get_user_info("op1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->role, "operator");
    EXPECT_EQ(info->email, "op1@example.com");
    EXPECT_EQ(info->department, "Cutting");
    EXPECT_EQ(info->suspended, 0);
    EXPECT_EQ(info->can_access_patterns, 1);

    EXPECT_EQ(cloud.of("sync_user").size(), 1u);
    auto auth = cloud.of("create_auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0].args, "op1@example.com|secret1|op1|Op One");
}

TEST_F(UsersTest, AddUserRefusesTakenNamesAndShortPasswordSkipsSignIn)
{
    ConsoleCapture console;
    ASSERT_TRUE(add_user(store, "op1", "first", "operator", "Op One", ""));
    const std::string before = cell("SELECT password FROM users WHERE username='op1'").text();
    // The refused call brings another password and the admin role, so an overwrite of the existing
    // row would show in one of the next two checks.
    EXPECT_EQ(add_user_checked(store, "op1", "second", "admin", "X", ""), AddUserOutcome::NameExists);
    EXPECT_EQ(cell("SELECT password FROM users WHERE username='op1'").text(), before);
    EXPECT_EQ(cell("SELECT role FROM users WHERE username='op1'").text(), "operator");

    EXPECT_EQ(add_user_checked(store, "op2", "   ", "operator", "X", ""), AddUserOutcome::EmptyPassword);
    EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username='op2'").is_null());

    // Five characters are enough for the local account but not for the Firebase sign-in, so the
    // row is stored and the sign-in is skipped. The empty create_auth list covers op1 as well,
    // which was added without an e-mail.
    ASSERT_TRUE(add_user(store, "op3", "12345", "operator", "Op Three", "", "", "op3@example.com"));
    EXPECT_TRUE(console.contains("[Auth] Skipping Firebase auth create for op3@example.com: password too short"));
    EXPECT_TRUE(cloud.of("create_auth").empty());
    // Same password, same hash.
    EXPECT_EQ(cell("SELECT password FROM users WHERE username='op3'").text(), hash_password("12345"));
}

// The shape a users download leaves: the status columns without
// can_access_patterns. An edit window built on a wrong read would unsuspend.
TEST_F(UsersTest, InfoReadsEachLateColumnThatExists)
{
    make_bare_users_table();
    auto c = conn();
    c.exec("ALTER TABLE users ADD COLUMN email TEXT DEFAULT ''");
    c.exec("ALTER TABLE users ADD COLUMN suspended INTEGER DEFAULT 0");
    c.exec("ALTER TABLE users ADD COLUMN leave_start TEXT DEFAULT ''");
    c.exec("ALTER TABLE users ADD COLUMN leave_end TEXT DEFAULT ''");
    c.run("UPDATE users SET suspended = 1, leave_start = '2024-03-01', leave_end = '2024-03-05', "
          "email = 'o@x.org' WHERE username = 'old1'");
    // can_access_patterns is the one late column still missing, so it must read as 0 while
    // suspended, the leave dates and the e-mail come from the row. Falling back for all late
    // columns at once would report suspended 0 for a suspended user.
    auto info = get_user_info("old1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->suspended, 1);
    EXPECT_EQ(info->leave_start, "2024-03-01");
    EXPECT_EQ(info->leave_end, "2024-03-05");
    EXPECT_EQ(info->email, "o@x.org");
    EXPECT_EQ(info->department, "Cutting");
    EXPECT_EQ(info->can_access_patterns, 0);
}

TEST_F(UsersTest, ReadsFallBackOnTablesWithoutLateColumns)
{
    make_bare_users_table();
    // Each missing column reads as its neutral value: empty text, or 0 for the flags. So old1
    // counts as active and the leave pass finds nobody to change, without either failing on the
    // absent columns.
    auto info = get_user_info("old1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fullname, "Old One");
    EXPECT_EQ(info->department, "Cutting");
    EXPECT_EQ(info->email, "");
    EXPECT_EQ(info->suspended, 0);
    EXPECT_EQ(info->can_access_patterns, 0);
    EXPECT_FALSE(get_user_info("nobody"));

    auto all = get_all_users();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].username, "old1");
    EXPECT_EQ(all[0].mobile, "555");
    EXPECT_EQ(all[0].leave_end, "");
    EXPECT_TRUE(current_user_active("old1"));
    EXPECT_TRUE(end_of_leave_pass(store, today()).empty());

    // The next start brings the columns in.
    test::migrate_older_file();
    ASSERT_TRUE(add_user(store, "new1", "pw1234", "viewer", "New", ""));
    auto c = conn();
    for (const char* col : {"suspended", "leave_start", "leave_end", "can_access_patterns", "email"})
        EXPECT_TRUE(c.has_column("users", col)) << col;
    EXPECT_EQ(get_all_users().size(), 2u);
}

TEST_F(UsersTest, SuspensionAndLeaveUpdateLocallyThenCloud)
{
    ASSERT_TRUE(add_user(store, "op1", "pw1234", "operator", "Op", "", "", "", 1));
    ASSERT_TRUE(set_user_leave(store, "op1", "2024-03-10", "2024-03-12"));
    ASSERT_TRUE(suspend_user(store, "op1"));
    EXPECT_EQ(get_user_info("op1")->suspended, 1);
    EXPECT_EQ(get_user_info("op1")->leave_start, "2024-03-10");
    ASSERT_TRUE(unsuspend_user(store, "op1"));
    EXPECT_EQ(get_user_info("op1")->suspended, 0);

    auto st = cloud.of("set_status");
    ASSERT_EQ(st.size(), 3u);
    std::vector<std::string> args;
    for (auto& c : st)
        args.push_back(c.args);
    // Sorting frees the check from the order of arrival. Setting the leave and lifting the
    // suspension both give op1|0|2024-03-10|2024-03-12|-1, hence the pair; the dates are sent
    // along even when the suspension alone changes. The last field is -1 here although op1 was
    // added with pattern access 1, whereas update_user() sends the value of the edit.
    std::sort(args.begin(), args.end());
    EXPECT_EQ(args, (std::vector<std::string>{"op1|0|2024-03-10|2024-03-12|-1", "op1|0|2024-03-10|2024-03-12|-1",
                                              "op1|1|2024-03-10|2024-03-12|-1"}));
    EXPECT_EQ(cloud.of("sync_user").size(), 4u); // add + three changes

    // Nothing to change: false, and the cloud is not told.
    EXPECT_FALSE(suspend_user(store, "ghost"));
    EXPECT_FALSE(set_user_leave(store, "ghost", "2024-01-01", "2024-01-02"));
    EXPECT_EQ(cloud.of("set_status").size(), 3u);
}

TEST_F(UsersTest, CurrentUserActiveFollowsSuspensionAndLeave)
{
    // One second before midnight, a leave that ends today must still count, so comparing by time
    // instead of by day would fail here. today_only covers 15 March and blocks; leaves that ended
    // on the 14th or start on the 16th do not.
    set_now(2024, 3, 15, 23, 59, 59);
    auto c = conn();
    struct Case {
        const char* name;
        int suspended;
        const char* start;
        const char* end;
        bool active;
    } cases[] = {
        {"today_only", 0, "2024-03-15", "2024-03-15", false},
        {"ended_yesterday", 0, "2024-03-10", "2024-03-14", true},
        {"starts_tomorrow", 0, "2024-03-16", "2024-03-20", true},
        {"suspended", 1, "", "", false},
        {"bad_date", 0, "15/03/2024", "2024-03-20", true},
        {"only_end", 0, "", "2024-03-20", true},
    };
    for (const auto& k : cases)
        c.run("INSERT INTO users (username, password, role, suspended, leave_start, leave_end) "
              "VALUES (?1, 'x', 'operator', ?2, ?3, ?4)",
              {k.name, k.suspended, k.start, k.end});
    for (const auto& k : cases)
        EXPECT_EQ(current_user_active(k.name), k.active) << k.name;
    // When nothing can be read about the user, the answer is active: neither a missing row nor a
    // missing table may count as blocked.
    EXPECT_TRUE(current_user_active("not_a_user"));
    c.exec("DROP TABLE users");
    EXPECT_TRUE(current_user_active("today_only"));
}

TEST_F(UsersTest, RemoveUserMarksOnCallingThreadAndRetriesOnceInBackground)
{
    ASSERT_TRUE(add_user(store, "op1", "pw1234", "operator", "Op", "1", "Cutting"));
    ASSERT_TRUE(add_user(store, "op2", "pw1234", "operator", "Op", "1", "Cutting"));
    cloud.mark_result = true;
    remove_user(store, "op1");
    auto marks = cloud.of("mark_deleted");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_FALSE(marks[0].background);

    cloud.mark_result = false;
    remove_user(store, "op2");
    marks = cloud.of("mark_deleted");
    // The count runs over both removals: index 0 is op1's mark, 1 is op2's failed blocking mark
    // and 2 its background retry. The retry returns nothing, so its result cannot lead to a
    // further attempt.
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_FALSE(marks[1].background);
    EXPECT_TRUE(marks[2].background);
    EXPECT_EQ(marks[2].args, "op2");

    // super_admin accounts stay, and the cloud hears nothing.
    remove_user(store, test::kAdminUser);
    EXPECT_FALSE(cell("SELECT 1 FROM users WHERE username=?1", {test::kAdminUser}).is_null());
    EXPECT_EQ(cloud.of("mark_deleted").size(), 3u);
    // Unknown user: nothing at all.
    remove_user(store, "ghost");
    EXPECT_EQ(cloud.of("mark_deleted").size(), 3u);
}

TEST_F(UsersTest, ArchiveRestoreArchiveAgainKeepsOneRecord)
{
    ASSERT_TRUE(add_user(store, "op1", "pw1234", "operator", "Op One", "0300", "Cutting", "a@b.c", 1));
    ASSERT_TRUE(set_user_leave(store, "op1", "2024-03-01", "2024-03-30"));
    ASSERT_TRUE(suspend_user(store, "op1"));
    // The id and the hash are noted before archiving because the archive has to carry them: the
    // restored account keeps its old id and its old password. Suspension, leave, e-mail and
    // pattern access do not survive; they come back as 0 or empty.
    const int64_t id = cell("SELECT id FROM users WHERE username='op1'").to_int();
    const std::string hash = cell("SELECT password FROM users WHERE username='op1'").text();

    // The last argument is microseconds: 250000 gives the fraction .250000 in deleted_at, while
    // the later removal, set without it, gives a time with no fraction.
    set_now(2024, 3, 1, 10, 0, 0, 250000);
    remove_user(store, "op1");
    EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username='op1'").is_null());
    auto arch = get_archived_users();
    ASSERT_EQ(arch.size(), 1u);
    EXPECT_EQ(arch[0].username, "op1");
    EXPECT_EQ(arch[0].fullname, "Op One");
    EXPECT_EQ(arch[0].department, "Cutting");
    EXPECT_EQ(arch[0].deleted_at, "2024-03-01T10:00:00.250000");

    ASSERT_TRUE(restore_user(store, "op1"));
    EXPECT_TRUE(get_archived_users().empty());
    auto info = get_user_info("op1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->suspended, 0);
    EXPECT_EQ(info->leave_start, "");
    EXPECT_EQ(info->leave_end, "");
    EXPECT_EQ(info->email, "");
    EXPECT_EQ(info->can_access_patterns, 0);
    EXPECT_EQ(cell("SELECT id FROM users WHERE username='op1'").to_int(), id);
    EXPECT_EQ(cell("SELECT password FROM users WHERE username='op1'").text(), hash);
    // The first restore used up the archive record, so a second one fails. That also clears the
    // way for the next removal, which must again leave exactly one record.
    EXPECT_FALSE(restore_user(store, "op1"));

    set_now(2024, 3, 2, 11, 0, 0);
    remove_user(store, "op1");
    arch = get_archived_users();
    ASSERT_EQ(arch.size(), 1u);
    EXPECT_EQ(arch[0].deleted_at, "2024-03-02T11:00:00");
}

TEST_F(UsersTest, ArchivedNameCannotBeReusedAndStaleRecordKeepsAccount)
{
    ASSERT_TRUE(add_user(store, "op1", "pw1234", "operator", "Op One", "", "Cutting"));
    remove_user(store, "op1");
    // Taken covers both tables: op1 is gone from users, but its archive record still holds the
    // name. Giving the name to a new account would leave restore_user() no room to bring the old
    // one back.
    EXPECT_TRUE(username_taken("op1"));
    const AddUserOutcome o = add_user_checked(store, "op1", "other1", "admin", "Someone Else", "");
    EXPECT_EQ(o, AddUserOutcome::NameArchived);
    EXPECT_NE(add_user_refusal_message(o, "op1").find("archived"), std::string::npos);
    EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username='op1'").is_null());
    // The archived user can still come back.
    ASSERT_TRUE(restore_user(store, "op1"));
    EXPECT_EQ(get_user_info("op1")->fullname, "Op One");

    // A name that reached users some other way (a download) while an archive
    // record of it exists: archiving must not drop the live account.
    auto c = conn();
    c.run("INSERT INTO archived_users (id, username, password, role, fullname, mobile, department, "
          "deleted_at) VALUES (999, 'op9', 'h', 'operator', 'Old Nine', '', '', '2024-01-01T00:00:00')");
    c.run("INSERT INTO users (username, password, role, fullname) VALUES ('op9', 'h2', 'operator', 'New Nine')");
    // The outcome is read from the rows: New Nine is still live and Old Nine is still the single
    // archive record. op1 does not add to that count, since the restore above took it out of the
    // archive.
    remove_user(store, "op9");
    EXPECT_EQ(get_user_info("op9")->fullname, "New Nine");
    ASSERT_EQ(get_archived_users().size(), 1u);
    EXPECT_EQ(get_archived_users()[0].fullname, "Old Nine");
    // And restoring the archived one fails without touching either record.
    EXPECT_FALSE(restore_user(store, "op9"));
    EXPECT_EQ(get_archived_users().size(), 1u);
}

TEST_F(UsersTest, ArchivedUsersNewestFirst)
{
    for (const char* n : {"a1", "a2", "a3"})
        ASSERT_TRUE(add_user(store, n, "pw1234", "operator", n, ""));
    // The clock moves forth and back so that the dates disagree with the order of removal: a3 goes
    // last but gets the earliest date. Sorting by deleted_at, newest first, gives a1 (3 March), a2
    // (2 March), a3 (1 March).
    set_now(2024, 3, 2);
    remove_user(store, "a2");
    set_now(2024, 3, 3);
    remove_user(store, "a1");
    set_now(2024, 3, 1);
    remove_user(store, "a3");
    auto arch = get_archived_users();
    ASSERT_EQ(arch.size(), 3u);
    EXPECT_EQ(arch[0].username, "a1");
    EXPECT_EQ(arch[1].username, "a2");
    EXPECT_EQ(arch[2].username, "a3");
}

TEST(UserTextHelpers, DdMmYyyyToIso)
{
    // Day and month may have one digit and are padded to two; the year needs four. 29 February
    // passes in the leap year 2024, while 31 February does not exist and gives the empty string,
    // as does text already in ISO form.
    EXPECT_EQ(typed_date_to_iso("7/3/2025"), "2025-03-07");
    EXPECT_EQ(typed_date_to_iso("29/02/2024"), "2024-02-29");
    EXPECT_EQ(typed_date_to_iso("31/02/2025"), "");
    EXPECT_EQ(typed_date_to_iso("2025-03-07"), "");
    EXPECT_EQ(typed_date_to_iso("7/3/25"), "");
    EXPECT_EQ(typed_date_to_iso(""), "");
}

TEST_F(UsersTest, EndOfLeavePassUnsuspendsOnlyEndedLeaves)
{
    // A second after midnight on 15 March, a leave that ended on the 14th is over and one that
    // ends on the 15th is not. A suspension with no end date, or with one that cannot be read,
    // gives the pass nothing to judge by and must stay.
    set_now(2024, 3, 15, 0, 0, 1);
    auto c = conn();
    struct Row {
        const char* name;
        int suspended;
        const char* end;
    } rows[] = {
        {"ended_yesterday", 1, "2024-03-14"}, {"ends_today", 1, "2024-03-15"},
        {"not_suspended", 0, "2024-03-01"},   {"no_leave", 1, ""},
        {"unreadable", 1, "14/03/2024"},
    };
    for (const auto& r : rows)
        c.run("INSERT INTO users (username, password, role, suspended, leave_start, leave_end) "
              "VALUES (?1, 'x', 'operator', ?2, '2024-03-01', ?3)",
              {r.name, r.suspended, r.end});
    c.run("INSERT INTO users (username, password, role, suspended, leave_end) "
          "VALUES ('null_susp', 'x', 'operator', NULL, '2024-03-01')");

    auto changed = end_of_leave_pass(store, today());
    EXPECT_EQ(changed, std::vector<std::string>{"ended_yesterday"});
    auto susp = [&](const char* n) { return cell("SELECT suspended FROM users WHERE username=?1", {n}).to_int(-1); };
    EXPECT_EQ(susp("ended_yesterday"), 0);
    EXPECT_EQ(susp("ends_today"), 1);
    EXPECT_EQ(susp("not_suspended"), 0);
    EXPECT_EQ(susp("no_leave"), 1);
    EXPECT_EQ(susp("unreadable"), 1);
    // The dates stay in the row; lifting the suspension is the whole change. not_suspended has an
    // ended leave too, but nothing in it changes, so ended_yesterday is the one upload.
    EXPECT_EQ(cell("SELECT leave_end FROM users WHERE username='ended_yesterday'").text(), "2024-03-14");
    auto uploads = cloud.of("sync_user");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].args, "ended_yesterday");
}

TEST_F(UsersTest, NamesThatCanNeverWorkAreRefused)
{
    struct Case {
        const char* name;
        bool usable;
    };
    const Case cases[] = {{"op1", true}, {"a/b", false},   {".", false},      {"..", false},     {"__x__", false},
                          {"__", true},  {" lead", false}, {"trail ", false}, {"mid dle", true}, {"_x_", true}};
    // user_name_problem() and add_user_checked() must agree on each name. A slash, "." and "..", a
    // double underscore at both ends and outer blanks are refused; a blank inside passes, and so
    // do "__" alone and "_x_".
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(user_name_problem(k.name).empty(), k.usable);
        const AddUserOutcome o = add_user_checked(store, k.name, "secret1", "operator", "F", "M");
        EXPECT_EQ(o, k.usable ? AddUserOutcome::Added : AddUserOutcome::NameUnusable);
        if (!k.usable) {
            EXPECT_NE(add_user_refusal_message(o, k.name).find(k.name), std::string::npos);
        }
    }
    EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username IN ('a/b', ' lead', '__x__')").is_null());
}

TEST_F(UsersTest, PasswordChangeStoresTrimmedHashAndRefusesBlank)
{
    ASSERT_TRUE(add_user(store, "op1", "secret1", "operator", "Op", "1"));
    // Forgets the call made by add_user(), so the count of one below belongs to the password
    // change. Neither the blank password nor the unknown user may raise it.
    cloud.calls.clear();
    ASSERT_TRUE(set_user_password(store, "op1", "  new pass ").ok);
    EXPECT_EQ(cell("SELECT password FROM users WHERE username='op1'").text(), hash_password("new pass"));
    // The login trims the typing, so the changed password logs in.
    EXPECT_EQ(authenticate_user("op1", trim(" new pass")).kind, AuthResult::Kind::Ok);
    EXPECT_EQ(cloud.of("sync_user").size(), 1u);

    UserChange blank = set_user_password(store, "op1", "   ");
    EXPECT_FALSE(blank.ok);
    EXPECT_FALSE(blank.error.empty());
    EXPECT_EQ(cell("SELECT password FROM users WHERE username='op1'").text(), hash_password("new pass"));
    // A user gone meanwhile is a failure, not a success.
    EXPECT_FALSE(set_user_password(store, "ghost", "secret1").ok);
    EXPECT_EQ(cloud.of("sync_user").size(), 1u);
}

TEST_F(UsersTest, EditStoresTrimmedValuesAndMergesStatusWithPatternAccess)
{
    make_bare_users_table();
    test::migrate_older_file(); // the late columns come with the next start
    // The fields are full name, mobile, department, role, suspended and pattern access. The padded
    // texts are stored trimmed, and a suspended value of 5 is stored and sent as 1. The status
    // call therefore reads old1|1|||1: suspended, two empty leave dates, access granted.
    UserEdit e{" Old Two ", " 777 ", " Stitching ", "designer", 5, 1};
    ASSERT_TRUE(update_user(store, "old1", e).ok);
    auto info = get_user_info("old1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fullname, "Old Two");
    EXPECT_EQ(info->mobile, "777");
    EXPECT_EQ(info->department, "Stitching");
    EXPECT_EQ(info->role, "designer");
    EXPECT_EQ(info->suspended, 1);
    EXPECT_EQ(info->can_access_patterns, 1);
    EXPECT_EQ(cloud.of("sync_user").size(), 1u);
    auto st = cloud.of("set_status");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].args, "old1|1|||1");
    EXPECT_FALSE(update_user(store, "ghost", e).ok);
    EXPECT_EQ(cloud.of("set_status").size(), 1u);
}

TEST_F(UsersTest, PermanentDeletionRemovesBothRowsAndRetriesCloudDeleteOnce)
{
    ASSERT_TRUE(add_user(store, "op1", "secret1", "operator", "Op", "1"));
    ASSERT_TRUE(add_user(store, "op2", "secret1", "operator", "Op", "1"));
    // Archiving op2 first makes the two deletions start from different tables: op1's row is in
    // users, op2's in archived_users.
    remove_user(store, "op2");
    cloud.calls.clear();

    cloud.mark_result = true;
    ASSERT_TRUE(delete_user_permanently(store, "op1").ok);
    EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username='op1'").is_null());
    auto del = cloud.of("delete_user");
    ASSERT_EQ(del.size(), 1u);
    EXPECT_FALSE(del[0].background);

    cloud.mark_result = false;
    // The result is ok even though the blocking cloud call fails: the local rows are gone, and the
    // cloud deletion is handed to the background call. With op1's single call before them, these
    // two make three.
    ASSERT_TRUE(delete_user_permanently(store, "op2").ok);
    EXPECT_TRUE(cell("SELECT 1 FROM archived_users WHERE username='op2'").is_null());
    del = cloud.of("delete_user");
    ASSERT_EQ(del.size(), 3u);
    EXPECT_FALSE(del[1].background);
    EXPECT_TRUE(del[2].background);
    EXPECT_EQ(del[2].args, "op2");
}

namespace {

// The seeded super_admin row as it stands: role, suspended, leave start, leave end.
std::string admin_row()
{
    auto c = db::Connection::open();
    auto rows =
        c.query("SELECT role, suspended, leave_start, leave_end FROM users WHERE username = ?1", {test::kAdminUser});
    // "(gone)" contains no bars, so a missing row cannot be mistaken for one with empty fields.
    if (rows.empty())
        return "(gone)";
    const auto& r = rows[0];
    return r[0].text() + "|" + std::to_string(r[1].to_int(0)) + "|" + r[2].text() + "|" + r[3].text();
}

// Every way of taking the seeded super_admin out of service, as the windows call them.
struct TakeOut {
    const char* what;
    std::function<UserChange()> run;
};

// The order matters once the actions succeed: delete comes last because nothing can follow it, and
// next week's leave replaces today's. me is captured by value, since the local is gone when this
// function returns; store is captured by reference and must outlive the list.
std::vector<TakeOut> take_outs(const Store& store)
{
    const std::string me = test::kAdminUser;
    return {
        {"demote",
         [me, &store] {
             return update_user(store, me, {"Super Admin", "", "", "admin", 0, 0});
         }},
        {"suspend by edit",
         [me, &store] {
             return update_user(store, me, {"Super Admin", "", "", "super_admin", 1, 0});
         }},
        {"suspend", [me, &store] { return suspend_user_checked(store, me); }},
        {"leave today", [me, &store] { return set_user_leave_checked(store, me, "2025-01-07", "2025-01-07"); }},
        {"leave next week", [me, &store] { return set_user_leave_checked(store, me, "2025-01-13", "2025-01-17"); }},
        {"delete", [me, &store] { return delete_user_permanently(store, me); }},
    };
}

} // namespace

TEST_F(UsersTest, TheLastActiveSuperAdminIsNeverTakenOutOfService)
{
    set_now(2025, 1, 7, 9, 0, 0);
    const std::string untouched = "super_admin|0||";
    ASSERT_EQ(admin_row(), untouched);
    cloud.calls.clear();
    // With a single super_admin each attempt must be refused with the same kind, name the account
    // in its message and leave the row as it was. Next week's leave is refused although it changes
    // nothing about today.
    for (const auto& t : take_outs(store)) {
        SCOPED_TRACE(t.what);
        const UserChange r = t.run();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.kind, UserChange::Kind::NoActiveSuperAdmin);
        EXPECT_NE(r.error.find(test::kAdminUser), std::string::npos) << r.error;
        EXPECT_EQ(admin_row(), untouched);
    }
    EXPECT_FALSE(suspend_user(store, test::kAdminUser));
    EXPECT_FALSE(set_user_leave(store, test::kAdminUser, "2025-01-01", "2025-01-31"));
    EXPECT_EQ(admin_row(), untouched);
    EXPECT_TRUE(cloud.of("sync_user").empty());
    EXPECT_TRUE(cloud.of("set_status").empty());
    EXPECT_TRUE(cloud.of("delete_user").empty());

    EXPECT_EQ(suspend_user_checked(store, test::kAdminUser).error,
              "User superadmin cannot be suspended: no other super admin account would be active. "
              "Make another account super admin first.");
    // A gap that begins on the current day is written as "from today"; a later one is given with
    // its first date.
    EXPECT_EQ(set_user_leave_checked(store, test::kAdminUser, "2025-01-07", "2025-01-09").error,
              "Leave cannot be set for superadmin: no other super admin account would be active "
              "from today to 09/01/2025. Make another account super admin first.");
    EXPECT_EQ(update_user(store, test::kAdminUser, {"S", "", "", "viewer", 0, 0}).error,
              "The role of user superadmin cannot be changed: no other super admin account would "
              "be active. Make another account super admin first.");

    // What leaves it in service goes ahead: a past leave, an edit that keeps
    // role and service, a new password.
    EXPECT_TRUE(set_user_leave_checked(store, test::kAdminUser, "2024-12-01", "2024-12-05").ok);
    EXPECT_TRUE(update_user(store, test::kAdminUser, {"Boss", "0300", "", "super_admin", 0, 1}).ok);
    EXPECT_TRUE(set_user_password(store, test::kAdminUser, "another1").ok);
    // The past leave is still there after the edit and the password change: neither touches the
    // leave dates.
    EXPECT_EQ(admin_row(), "super_admin|0|2024-12-01|2024-12-05");

    // With a second active super_admin, every one of them is allowed.
    ASSERT_TRUE(add_user(store, "boss2", "secret1", "super_admin", "Boss Two", ""));
    // The attempts now succeed, so superadmin has to be brought back between them: after the
    // demotion by restoring the role, after both suspensions by unsuspend_user(). The leaves need
    // no undoing, because boss2 stays active and the next action replaces the leave or deletes the
    // row.
    for (const auto& t : take_outs(store)) {
        SCOPED_TRACE(t.what);
        const UserChange r = t.run();
        EXPECT_TRUE(r.ok) << r.error;
        if (std::string(t.what) == "demote") { // back in service for the next one
            ASSERT_TRUE(update_user(store, test::kAdminUser, {"S", "", "", "super_admin", 0, 0}).ok);
        }
        if (std::string(t.what).find("suspend") != std::string::npos) {
            ASSERT_TRUE(unsuspend_user(store, test::kAdminUser));
        }
    }
    EXPECT_EQ(admin_row(), "(gone)");
    // ... and now boss2 is the last one.
    EXPECT_EQ(delete_user_permanently(store, "boss2").kind, UserChange::Kind::NoActiveSuperAdmin);
    EXPECT_FALSE(cell("SELECT 1 FROM users WHERE username = 'boss2'").is_null());
}

// A second super_admin row as a download may leave it: only one that can log
// in today counts.
TEST_F(UsersTest, OnlyASuperAdminThatCanLogInTodayCounts)
{
    set_now(2025, 1, 7, 9, 0, 0);
    struct Case {
        const char* what;
        const char* role;
        db::Value suspended;
        const char *leave_start, *leave_end;
        bool archived;
        bool counts;
    };
    // The day is fixed at 7 January 2025. A leave from the 5th to the 9th covers it, one that
    // ended on the 6th does not, one running from the 9th back to the 5th covers no day, and an
    // unreadable one is ignored. A NULL suspension means not suspended, but the text "yes" means
    // suspended. A name that is also in the archive does not count, nor does a role spelled other
    // than super_admin.
    const Case cases[] = {
        {"active", "super_admin", 0, "", "", false, true},
        {"null suspension", "super_admin", nullptr, "", "", false, true},
        {"suspended", "super_admin", 1, "", "", false, false},
        {"suspended as text", "super_admin", "yes", "", "", false, false},
        {"on leave today", "super_admin", 0, "2025-01-05", "2025-01-09", false, false},
        {"leave ended yesterday", "super_admin", 0, "2025-01-01", "2025-01-06", false, true},
        {"reversed leave", "super_admin", 0, "2025-01-09", "2025-01-05", false, true},
        {"unreadable leave", "super_admin", 0, "05/01/2025", "09/01/2025", false, true},
        {"also archived", "super_admin", 0, "", "", true, false},
        {"other spelling", "Super Admin", 0, "", "", false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = conn();
        c.run("DELETE FROM users WHERE username = 'other'");
        c.exec("CREATE TABLE IF NOT EXISTS archived_users (id INTEGER, username TEXT PRIMARY KEY, "
               "password TEXT, role TEXT, fullname TEXT, mobile TEXT, department TEXT, deleted_at TEXT)");
        c.run("DELETE FROM archived_users");
        c.run("INSERT INTO users (username, password, role, suspended, leave_start, leave_end) "
              "VALUES ('other', 'h', ?1, ?2, ?3, ?4)",
              {k.role, k.suspended, k.leave_start, k.leave_end});
        if (k.archived)
            c.run("INSERT INTO archived_users (id, username, role, deleted_at) "
                  "VALUES (77, 'other', 'super_admin', '2024-12-01T00:00:00')");
        // Demoting superadmin is the probe: it may succeed only when the other row counts as an
        // active super_admin. The role is put back by SQL at the end of the round, so the next
        // case starts from the same state.
        const UserChange r = update_user(store, test::kAdminUser, {"S", "", "", "admin", 0, 0});
        EXPECT_EQ(r.ok, k.counts) << r.error;
        EXPECT_EQ(r.kind, k.counts ? UserChange::Kind::Done : UserChange::Kind::NoActiveSuperAdmin);
        EXPECT_EQ(cell("SELECT role FROM users WHERE username = ?1", {test::kAdminUser}).text(),
                  k.counts ? "admin" : "super_admin");
        c.run("UPDATE users SET role = 'super_admin' WHERE username = ?1", {test::kAdminUser});
    }
}

// A start without any super_admin row hands the workstation to whoever sits
// at it: the last row goes not even when it could not log in anyway.
TEST_F(UsersTest, TheLastSuperAdminRowStaysWhenNoneIsActive)
{
    set_now(2025, 1, 7, 9, 0, 0);
    // Written by SQL because suspend_user() refuses to suspend the last active super_admin.
    conn().run("UPDATE users SET suspended = 1 WHERE username = ?1", {test::kAdminUser});
    // Nobody is in service before or after this edit, so a comparison of active accounts would
    // find no loss; the refusal has to come from the super_admin row itself being the last.
    EXPECT_EQ(update_user(store, test::kAdminUser, {"S", "", "", "admin", 1, 0}).kind,
              UserChange::Kind::NoActiveSuperAdmin);
    EXPECT_EQ(delete_user_permanently(store, test::kAdminUser).kind, UserChange::Kind::NoActiveSuperAdmin);
    EXPECT_EQ(admin_row(), "super_admin|1||");
    // Bringing it back into service, or an edit that keeps it as it is, goes ahead.
    EXPECT_TRUE(update_user(store, test::kAdminUser, {"Boss", "", "", "super_admin", 1, 0}).ok);
    EXPECT_TRUE(unsuspend_user(store, test::kAdminUser));
    EXPECT_EQ(admin_row(), "super_admin|0||");
}

// A leave lies ahead: the days it covers must keep a super_admin too.
TEST_F(UsersTest, LeavesAheadKeepADayWithoutSuperAdminOut)
{
    set_now(2025, 1, 7, 9, 0, 0);
    ASSERT_TRUE(add_user(store, "boss2", "secret1", "super_admin", "Boss Two", ""));
    ASSERT_TRUE(set_user_leave(store, "boss2", "2025-01-10", "2025-01-20"));
    const std::string me = test::kAdminUser;
    // superadmin would be away from the 15th to the 25th and boss2 from the 10th to the 20th; the
    // message names the overlap, 15 to 20 January.
    EXPECT_EQ(set_user_leave_checked(store, me, "2025-01-15", "2025-01-25").error,
              "Leave cannot be set for superadmin: no other super admin account would be active "
              "from 15/01/2025 to 20/01/2025. Make another account super admin first.");
    // A suspension has no end, so the gap is the whole of boss2's leave, 10 to 20 January.
    EXPECT_EQ(suspend_user_checked(store, me).error,
              "User superadmin cannot be suspended: no other super admin account would be active "
              "from 10/01/2025 to 20/01/2025. Make another account super admin first.");
    EXPECT_EQ(admin_row(), "super_admin|0||");
    // Both leaves miss boss2's: one ends the day before it, the other starts the day after. The
    // second replaces the first, so from here on superadmin is away from the 21st to the 25th.
    EXPECT_TRUE(set_user_leave_checked(store, me, "2025-01-08", "2025-01-09").ok);
    EXPECT_TRUE(set_user_leave_checked(store, me, "2025-01-21", "2025-01-25").ok);
    // boss2's leave may not grow over superadmin's either.
    EXPECT_EQ(set_user_leave_checked(store, "boss2", "2025-01-10", "2025-01-22").error,
              "Leave cannot be set for boss2: no other super admin account would be active "
              "from 21/01/2025 to 22/01/2025. Make another account super admin first.");
    EXPECT_TRUE(set_user_leave_checked(store, "boss2", "2025-01-10", "2025-01-12").ok);
    // Deleting boss2 would leave superadmin's leave uncovered.
    EXPECT_EQ(delete_user_permanently(store, "boss2").error,
              "User boss2 cannot be deleted: no other super admin account would be active "
              "from 21/01/2025 to 25/01/2025. Make another account super admin first.");
    // Moving superadmin's leave into the past closes the gap that blocked the deletion, so boss2
    // can now go.
    ASSERT_TRUE(set_user_leave_checked(store, me, "2024-12-01", "2024-12-05").ok);
    ASSERT_TRUE(delete_user_permanently(store, "boss2").ok);
    // A leave without an end in sight for the only one left.
    EXPECT_EQ(set_user_leave_checked(store, me, "2025-02-01", "2099-12-31").error,
              "Leave cannot be set for superadmin: no other super admin account would be active "
              "from 01/02/2025 to 31/12/2099. Make another account super admin first.");
}

TEST_F(UsersTest, NamesWithControlCharactersAreRefusedAsPaddedNamesAre)
{
    struct Case {
        const char* what;
        std::string name;
        const char* code; // the first one named, or nullptr when usable
    };
    // The nul case needs the explicit length 8, as a string built from the bare literal would stop
    // at the nul and become "ali". The check has to judge characters, not bytes: in UTF-8 the
    // letter U+0645 is D9 85, whose second byte has the value of the refused U+0085, yet that name
    // is usable.
    const Case cases[] = {
        {"tab", "ali\traza", "U+0009"},
        {"line feed", "ali\nraza", "U+000A"},
        {"carriage return", "ali\rraza", "U+000D"},
        {"bell", "ali\araza", "U+0007"},
        {"nul", std::string("ali\0raza", 8), "U+0000"},
        {"escape", "ali\x1b[31m", "U+001B"},
        {"delete", "ali\x7f", "U+007F"},
        {"next line (C1)", "ali\u0085raza", "U+0085"},
        {"right-to-left override", "ali\u202Egnp.exe", "U+202E"},
        {"left-to-right embedding", "\u202Aali", "U+202A"},
        {"right-to-left isolate", "ali\u2067x", "U+2067"},
        {"pop directional isolate", "ali\u2069", "U+2069"},
        {"right-to-left mark", "ali\u200F", "U+200F"},
        {"arabic letter mark", "ali\u061C", "U+061C"},
        {"line separator", "ali\u2028raza", "U+2028"},
        {"letters of any script", "Zo\u00EB \u0645\u062D\u0645\u062F", nullptr},
        {"no-break space inside", "ali\u00A0raza", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string problem = user_name_problem(k.name);
        const AddUserOutcome o = add_user_checked(store, k.name, "secret1", "operator", "F", "M");
        if (!k.code) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(o, AddUserOutcome::Added);
            continue;
        }
        EXPECT_EQ(o, AddUserOutcome::NameUnusable);
        EXPECT_EQ(add_user_refusal_message(o, k.name), problem);
        EXPECT_NE(problem.find(std::string("control character ") + k.code), std::string::npos) << problem;
        // The message itself stays on one line, reading left to right.
        EXPECT_EQ(problem.find(k.name), std::string::npos);
        EXPECT_EQ(problem.find_first_of(std::string("\t\n\r\a\x1b\x7f\0", 7)), std::string::npos);
        EXPECT_EQ(problem.find("\u202E"), std::string::npos);
        EXPECT_TRUE(cell("SELECT 1 FROM users WHERE username = ?1", {k.name}).is_null());
    }
    // Both characters are written out by number inside the quoted name, but just the first is
    // given as the reason.
    EXPECT_EQ(user_name_problem("a\tb\u202E"),
              "The user name \"a<U+0009>b<U+202E>\" contains the control character U+0009; it "
              "could not be typed at the login or shown as written.");
    // A tab at an end is a control character before it is a blank.
    EXPECT_NE(user_name_problem("\tali").find("U+0009"), std::string::npos);
}
