/*
 * Gathers names from two tables into one ordered set, which drops duplicates and yields the sorted
 * result.
 */
#include "core/departments.h"

#include "core/db.h"

#include <set>

namespace zorvik {

std::vector<std::string> get_departments()
{
    std::set<std::string> names;
    try {
        db::Connection c = db::Connection::open();
        // Catches per query, so a failure in one still leaves the names the other gives; without a
        // users table, departments.name alone fills the list.
        auto read = [&](const char* sql) {
            try {
                for (const auto& r : c.query(sql))
                    names.insert(r[0].text());
            } catch (const db::DbError&) {
                // e.g. no departments table yet
            }
        };
        read("SELECT DISTINCT department FROM users WHERE department IS NOT NULL AND "
             "department <> ''");
        read("SELECT DISTINCT name FROM departments WHERE name IS NOT NULL AND name <> ''");
    } catch (const db::DbError&) {
    }
    return {names.begin(), names.end()};
}

} // namespace zorvik
