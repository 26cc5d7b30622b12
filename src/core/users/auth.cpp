/*
 * Answers the two questions of a login from the users table: whether name and password match, and
 * whether the account may be used today. Each check opens its own connection and only reads. They
 * treat failure differently, since a database error gives Failed in the first and lets the login
 * go on in the second.
 */
#include "core/users/auth.h"

#include "core/db.h"
#include "core/schema.h"

namespace zorvik {


AuthResult authenticate_user(const std::string& username, const std::string& password)
{
    AuthResult r;
    try {
        db::Connection c = db::Connection::open();
        // '=' on TEXT compares with BINARY collation: case-sensitive.
        auto rows = c.query("SELECT role FROM users WHERE username = ?1 AND password = ?2",
                            {username, hash_password(password)});
        // A match without a role leaves the result at its default, Invalid.
        if (!rows.empty() && !rows[0][0].text().empty()) {
            r.kind = AuthResult::Kind::Ok;
            r.role = rows[0][0].text();
        }
    } catch (const db::DbError& e) {
        r.kind = AuthResult::Kind::Failed;
        r.error = e.what();
    }
    return r;
}

std::optional<std::string> account_gate_message(const std::string& username, const Date& today)
{
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT suspended, leave_start, leave_end FROM users WHERE username = ?1", {username});
        if (rows.empty())
            return std::nullopt;
        const auto& row = rows[0];
        // Text that is not a number, such as "yes", also counts as suspended, in line with
        // suspended_flag in users.cpp.
        if (row[0].to_int(0) != 0 || (row[0].is_text() && !row[0].int_if_whole() && !row[0].text().empty()))
            return std::string("Your account is suspended. Contact admin.");
        const std::string ls = row[1].text(), le = row[2].text();
        if (!ls.empty() && !le.empty()) {
            auto start = parse_date(ls);
            auto end = parse_date(le);
            // The first and last day both count as leave.
            if (start && end && *start <= today && today <= *end)
                return "You are on leave until " + format_ddmmyyyy(*end) + ". Contact admin.";
        }
    } catch (...) {
        // Any failure here lets the login go on.
    }
    return std::nullopt;
}

} // namespace zorvik
