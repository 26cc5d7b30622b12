#include "core/schema.h"

#include "core/console.h"
#include "core/migrations.h"
#include "core/settings.h"
#include "core/users/auth.h"
#include "core/users/users.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace zorvik {

std::string hash_password(const std::string& password)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(password.data(), static_cast<qsizetype>(password.size())), QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

InitDbResult init_db()
{
    InitDbResult r;
    try {
        db::Connection c = db::Connection::open();
        const migrations::Outcome m = migrations::prepare(c);
        if (m.kind == migrations::Outcome::Kind::Newer) {
            r.newer_version = true;
            r.error = migrations::newer_version_text(m.found, migrations::known_version());
            return r;
        }
        if (c.scalar("SELECT 1 FROM users WHERE role = 'super_admin' LIMIT 1").is_null()) {
            const Settings s = settings();
            // The login trims what is typed; the seeded hash must be of the same text.
            const std::string password = trim(s.super_admin_password);
            if (s.super_admin_username.empty() || password.empty()) {
                r.needs_first_admin = true;
            } else {
                db::Value holder = c.scalar("SELECT role FROM users WHERE username = ?1", {s.super_admin_username});
                if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {s.super_admin_username}).is_null()) {
                    // The name belongs to another account: leave it untouched and
                    // let the first start ask for an administrator instead.
                    r.needs_first_admin = true;
                    r.seed_conflict_role = holder.text();
                    console_line("[Startup] The configured super-admin user name \"" + s.super_admin_username +
                                 "\" belongs to an account with role \"" + holder.text() +
                                 "\"; no super-admin account was seeded.");
                } else {
                    c.run("INSERT INTO users (username, password, role, fullname, mobile, "
                          "department) VALUES (?1, ?2, 'super_admin', 'Super Admin', '', '')",
                          {s.super_admin_username, hash_password(password)});
                    r.seeded = true;
                }
            }
        }
        // A file that is already complete needs no write above, so a read-only
        // file or folder would only show at the first save: write once now
        // (the header, rolled back) so that start-up reports it.
        {
            const int64_t version = c.scalar("PRAGMA user_version").to_int(0);
            db::Transaction t(c, true);
            c.exec("PRAGMA user_version = " + std::to_string(version));
        }
        r.ok = true;
    } catch (const db::DbError& e) {
        r.ok = false;
        r.error = e.what();
    }
    return r;
}

std::string create_first_super_admin(const std::string& username, const std::string& password)
{
    // The same names the user window refuses: one with a control character
    // could never be typed at the login.
    if (std::string problem = user_name_problem(username); !problem.empty())
        return problem;
    try {
        db::Connection c = db::Connection::open();
        if (!c.scalar("SELECT 1 FROM users WHERE username = ?1", {username}).is_null())
            return "The user name \"" + username + "\" is already taken.";
        c.run("INSERT INTO users (username, password, role, fullname, mobile, department) "
              "VALUES (?1, ?2, 'super_admin', 'Super Admin', '', '')",
              {username, hash_password(password)});
        return {};
    } catch (const db::DbError& e) {
        return e.what();
    }
}

} // namespace zorvik
