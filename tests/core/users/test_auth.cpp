/*
 * Tests the login check, the gate that turns away suspended or absent users, and trim(). AuthTest
 * adds accounts by SQL to the database TestEnv provides, which lets it store roles that are empty
 * or NULL. Login and gate are tested apart: authenticate_user() judges name, password and role,
 * while account_gate_message() takes a name and a day and sees no password. The day is passed in,
 * so the gate cases do not depend on the clock.
 */
#include "core/db.h"
#include "core/schema.h"
#include "core/users/auth.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {
class AuthTest : public test::TestEnv {
protected:
    // Stores the hash, since authenticate_user() is later given the plain password. role is a
    // db::Value so that nullptr can put SQL NULL in the column.
    void add(const std::string& user, const std::string& pass, const db::Value& role)
    {
        conn().run("INSERT INTO users (username, password, role) VALUES (?1, ?2, ?3)",
                   {user, hash_password(pass), role});
    }
};
} // namespace

TEST_F(AuthTest, AuthenticateCases)
{
    add("Asma", "pw-1", "operator");
    add("norole", "pw-2", "");
    add("nullrole", "pw-3", nullptr);
    struct Case {
        const char* user;
        const char* pass;
        bool ok;
    };
    const Case cases[] = {
        {"Asma", "pw-1", true},    {"asma", "pw-1", false},   {"ASMA", "pw-1", false},     {"Asma", "PW-1", false},
        {"nobody", "pw-1", false}, {"norole", "pw-2", false}, {"nullrole", "pw-3", false}, {"", "", false},
    };
    for (const auto& c : cases) {
        auto r = authenticate_user(c.user, c.pass);
        EXPECT_EQ(r.kind == AuthResult::Kind::Ok, c.ok) << c.user << "/" << c.pass;
    }
    EXPECT_EQ(authenticate_user("Asma", "pw-1").role, "operator");
}

TEST_F(AuthTest, AccountGateOverFixedDates)
{
    conn().run("INSERT INTO users (username, password, role, suspended, leave_start, leave_end) VALUES"
               " ('leave', 'h', 'operator', 0, '2024-03-01', '2024-03-05'),"
               " ('susp', 'h', 'operator', 1, '2024-03-01', '2024-03-05'),"
               " ('half', 'h', 'operator', 0, '2024-03-01', ''),"
               " ('bad', 'h', 'operator', 0, '01/03/2024', '2024-03-05'),"
               " ('nulls', 'h', 'operator', NULL, NULL, NULL)");
    const std::string on_leave = "You are on leave until 05/03/2024. Contact admin.";
    const std::string suspended = "Your account is suspended. Contact admin.";
    struct Case {
        const char* user;
        Date day;
        std::optional<std::string> message;
    };
    // Both ends of a leave count: 1 and 5 March are blocked, 29 February and 6 March are free.
    // Suspension ignores the dates, so susp is still blocked on 1 April. A missing end, an
    // unreadable start or NULLs block nobody.
    const Case cases[] = {
        {"leave", {2024, 2, 29}, std::nullopt}, {"leave", {2024, 3, 1}, on_leave},
        {"leave", {2024, 3, 5}, on_leave},      {"leave", {2024, 3, 6}, std::nullopt},
        {"susp", {2024, 3, 3}, suspended},      {"susp", {2024, 4, 1}, suspended},
        {"half", {2024, 3, 3}, std::nullopt},   {"bad", {2024, 3, 3}, std::nullopt},
        {"nulls", {2024, 3, 3}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(account_gate_message(c.user, c.day), c.message) << c.user << " " << format_date(c.day);
}

TEST_F(AuthTest, NoSuspensionColumnMeansNoGate)
{
    add("plain", "pw", "operator");
    EXPECT_FALSE(account_gate_message("plain", {2024, 3, 3}).has_value());
}

TEST(Trim, RemovesOuterWhiteSpaceOnly)
{
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("x"), "x");
}
