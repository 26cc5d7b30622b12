/*
 * Writes users and entries rows with plain SQL, without going through the batch operations, and
 * reads them back for checking. A test usually calls login() for an account and the session
 * fields, then add_batch(), whose returned id goes to entry() or text_of(). The source of
 * reference draws is shared beyond the fixture, so SetUp() and TearDown() both clear it and a
 * script from script_refs() ends with its test.
 */
#pragma once
// Fixture for batch tests: accounts and batches written straight into the
// local database, a scripted source for reference draws, and the logged-in
// user.
#include "core/batches/entries.h"
#include "core/db.h"
#include "core/schema.h"
#include "support/test_env.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

class BatchEnv : public TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        set_ref_random_source({});
    }
    void TearDown() override
    {
        set_ref_random_source({});
        TestEnv::TearDown();
    }

    void add_account(const std::string& username, const std::string& role, const std::string& department = "",
                     const std::string& fullname = "", const std::string& mobile = "")
    {
        conn().run("INSERT INTO users (username, password, role, fullname, mobile, department) "
                   "VALUES (?, ?, ?, ?, ?, ?)",
                   {username, hash_password("pw"), role, fullname, mobile, department});
    }
    void suspend_account(const std::string& username)
    {
        // An unknown username matches no row and raises no error, so the account must be added
        // first.
        conn().run("UPDATE users SET suspended = 1 WHERE username = ?", {username});
    }
    void set_leave(const std::string& username, const std::string& start, const std::string& end)
    {
        conn().run("UPDATE users SET leave_start = ?, leave_end = ? WHERE username = ?", {start, end, username});
    }
    // Logs in an existing or new account: the session the windows and
    // operations of a test are given.
    void login(const std::string& username, const std::string& role, const std::string& department = "")
    {
        auto c = conn();
        // Role and department are used only for a new account. An existing row keeps its stored
        // role, while session_role takes the argument.
        if (c.scalar("SELECT 1 FROM users WHERE username = ?", {username}).is_null())
            add_account(username, role, department);
        session_user = username;
        session_role = role;
    }
    std::string session_user;
    std::string session_role;

    // The optional fields let a test tell a value left unset from an empty string.
    struct BatchSpec {
        std::string status = "New";
        std::string department;
        std::optional<std::string> ref;
        std::string article = "A1";
        std::string card = "C1";
        std::string date = "2024-02-01";
        std::optional<std::string> completed_at;
        std::string user = "someone";
    };
    int64_t add_batch(const BatchSpec& s)
    {
        auto c = conn();
        c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, "
              "status, department, ref, ref_locked, user) VALUES (?, ?, 'Red', '42', 10, 'Sole', 'Yes', "
              "?, ?, ?, ?, 0, ?)",
              {s.article, s.card, s.date, s.status, s.department, s.ref, s.user});
        // The id belongs to the connection that made the insert, so one connection is held
        // throughout, and the id is read before the update.
        const int64_t id = c.last_insert_id();
        if (s.completed_at)
            c.run("UPDATE entries SET completed_at = ? WHERE id = ?", {*s.completed_at, id});
        return id;
    }
    int64_t add_batch(const std::string& status = "New", const std::string& department = "")
    {
        BatchSpec s;
        s.status = status;
        s.department = department;
        return add_batch(s);
    }

    // The stored row by column name; fails the test when absent.
    std::map<std::string, db::Value> entry(int64_t id)
    {
        auto rows = conn().query("SELECT * FROM entries WHERE id = ?", {id});
        // EXPECT does not stop the test: with no row, the caller goes on with an empty map.
        EXPECT_EQ(rows.size(), 1u) << "no batch " << id;
        std::map<std::string, db::Value> out;
        if (!rows.empty())
            for (size_t i = 0; i < rows.names.size(); ++i)
                out[rows.names[i]] = rows[0][i];
        return out;
    }
    // A column name that is not in the row yields the text of a default-constructed value, not a
    // failure.
    std::string text_of(int64_t id, const std::string& column) { return entry(id)[column].text(); }
    int64_t entry_count() { return conn().scalar("SELECT COUNT(*) FROM entries").to_int(); }
    // Some batch holds a completion time.
    bool has_completed_at()
    {
        return !conn()
                    .scalar("SELECT 1 FROM entries WHERE completed_at IS NOT NULL AND completed_at <> '' LIMIT 1")
                    .is_null();
    }

    // Every draw answers with the symbols of `suffixes` in turn (one suffix per
    // reference, cycling). Counts the symbols drawn.
    std::shared_ptr<std::atomic<int>> script_refs(std::vector<std::string> suffixes)
    {
        auto drawn = std::make_shared<std::atomic<int>>(0);
        // The quotient picks the suffix and the remainder the symbol: were the length 4, draw 6
        // would take the third symbol of the second suffix. The answer is that symbol's index in
        // BATCH_REF_SYMBOLS. `suffixes` must not be empty, and each needs BATCH_REF_LENGTH
        // characters from that set.
        set_ref_random_source([suffixes, drawn](std::size_t) {
            const std::string symbols = BATCH_REF_SYMBOLS;
            const int n = drawn->fetch_add(1);
            const auto& suffix = suffixes[(n / BATCH_REF_LENGTH) % suffixes.size()];
            return symbols.find(suffix[n % BATCH_REF_LENGTH]);
        });
        return drawn;
    }
};

} // namespace zorvik::test
