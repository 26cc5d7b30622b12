/*
 * Maintains the departments table together with the department text that users carry. Changes
 * commit locally first, are then published to the store and last go to its record port, so a
 * database error returns before anyone is told. The read functions turn errors into a shorter or
 * empty list.
 */
#include "core/users/departments.h"

#include "core/cloud_port.h"
#include "core/db.h"
#include "core/document_names.h"
#include "core/schema.h"
#include "core/store.h"

#include <set>

namespace zorvik {

std::vector<std::string> get_departments()
{
    // The set removes duplicates across both sources and sorts by bytes, so "Zoo" comes before
    // "abc".
    std::set<std::string> names;
    try {
        db::Connection c = db::Connection::open();
        // Each query has its own handler, so a failure in one source keeps the names from the
        // other.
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

bool prepare_departments_table()
{
    try {
        db::Connection c = db::Connection::open();
        // OR IGNORE skips names already present, so repeated calls add only new ones.
        c.run("INSERT OR IGNORE INTO departments (name) SELECT DISTINCT department FROM users "
              "WHERE department IS NOT NULL AND department <> ''");
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

std::vector<std::string> list_department_names()
{
    std::vector<std::string> out;
    try {
        db::Connection c = db::Connection::open();
        // Byte order, the same as get_departments.
        for (const auto& r : c.query("SELECT name FROM departments WHERE name IS NOT NULL "
                                     "ORDER BY name COLLATE BINARY"))
            out.push_back(r[0].text());
    } catch (const db::DbError&) {
        out.clear();
    }
    return out;
}

std::string department_name_problem(const std::string& name)
{
    if (is_writable_document_id(name))
        return {};
    return "The department name \"" + name +
           "\" cannot be used: it must not be \".\" or \"..\", contain \"/\", begin and end "
           "with \"__\" or be longer than 1500 bytes.";
}

// An existing name is no error: the row stays, and the name is still published and uploaded.
DepartmentResult add_department(const Store& store, const std::string& name)
{
    try {
        db::Connection c = db::Connection::open();
        c.run("INSERT OR IGNORE INTO departments (name) VALUES (?1)", {name});
    } catch (const db::DbError& e) {
        return {false, e.what()};
    }
    store.publish({Collection::Departments, name});
    store.records()->changed(Collection::Departments, name);
    return {true, {}};
}

DepartmentResult rename_department(const Store& store, const std::string& old_name, const std::string& new_name)
{
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c);
        // Runs before the users update, so an unknown old name returns without a commit. A new
        // name that is already taken raises an error here and no user is moved.
        if (c.run("UPDATE departments SET name = ?1 WHERE name = ?2", {new_name, old_name}) == 0)
            return {false, "no department named " + old_name};
        c.run("UPDATE users SET department = ?1 WHERE department = ?2", {new_name, old_name});
        tx.commit();
    } catch (const db::DbError& e) {
        return {false, e.what()};
    }
    // Renaming to the same name matches the row and succeeds, but must not be announced: the
    // deletion sent for old_name would hit the department just reported as changed.
    if (new_name != old_name) {
        store.publish(
            {{Collection::Departments, new_name}, {Collection::Departments, old_name, RecordChange::Kind::Deleted}});
        store.records()->changed(Collection::Departments, new_name);
        store.records()->deleted(Collection::Departments, old_name);
    }
    return {true, {}};
}

// Row and users change in one transaction, so no user keeps a deleted name. An unknown name also
// succeeds and is announced as deleted.
DepartmentResult delete_department(const Store& store, const std::string& name)
{
    try {
        db::Connection c = db::Connection::open();
        db::Transaction tx(c);
        c.run("DELETE FROM departments WHERE name = ?1", {name});
        c.run("UPDATE users SET department = '' WHERE department = ?1", {name});
        tx.commit();
    } catch (const db::DbError& e) {
        return {false, e.what()};
    }
    store.publish({Collection::Departments, name, RecordChange::Kind::Deleted});
    store.records()->deleted(Collection::Departments, name);
    return {true, {}};
}

} // namespace zorvik
