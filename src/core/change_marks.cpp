#include "core/change_marks.h"

#include <array>

namespace zorvik {
namespace {

struct Marked {
    const char* table;
    const char* collection;
    // The document id of row R, as the upload names the document; never null
    // (a failing trigger would refuse the user's save).
    const char* doc_id;
};

constexpr std::array<Marked, 6> kMarked{{
    {"entries", "entries", "COALESCE(CAST(R.id AS TEXT), '')"},
    {"shortage", "shortage", "COALESCE(CAST(R.id AS TEXT), '')"},
    // A user without a name is known by its id.
    {"users", "users", "COALESCE(NULLIF(CAST(R.username AS TEXT), ''), CAST(R.id AS TEXT), '')"},
    {"departments", "departments", "COALESCE(CAST(R.name AS TEXT), '')"},
    {"patterns", "patterns", "COALESCE(CAST(R.id AS TEXT), '')"},
    {"transfer_log", "transfer_logs", "COALESCE(CAST(R.id AS TEXT), '')"},
}};

const Marked* find(const std::string& table)
{
    for (const auto& m : kMarked)
        if (table == m.table)
            return &m;
    return nullptr;
}

std::string id_of(const Marked& m, const char* row)
{
    std::string s = m.doc_id;
    const std::string with = std::string(row) + ".";
    for (size_t at = 0; (at = s.find("R.", at)) != std::string::npos; at += with.size())
        s.replace(at, 2, with);
    return s;
}

// Replaces any earlier mark of the document: a delete and a plain insert
// cannot meet a conflict, so an outer OR IGNORE / OR REPLACE (which would
// override the trigger's own conflict clause) cannot keep a stale mark.
std::string mark(const Marked& m, const char* row, const std::string& only_if = {})
{
    const std::string id = id_of(m, row);
    const std::string coll = std::string("'") + m.collection + "'";
    const std::string cond = only_if.empty() ? std::string() : " AND " + only_if;
    return "DELETE FROM sync_changes WHERE collection = " + coll + " AND doc_id = " + id + cond + "; " +
           "INSERT INTO sync_changes (collection, doc_id) SELECT " + coll + ", " + id +
           (only_if.empty() ? std::string() : " WHERE " + only_if) + "; ";
}

std::string trigger_name(const Marked& m, const char* event) { return std::string("sync_mark_") + m.table + "_" + event; }

bool triggers_present(db::Connection& c, const Marked& m)
{
    return c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1, ?2, ?3)",
                    {trigger_name(m, "insert"), trigger_name(m, "update"), trigger_name(m, "delete")})
               .to_int() == 3;
}

void install(db::Connection& c, const Marked& m)
{
    c.exec("CREATE TABLE IF NOT EXISTS sync_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
           "collection TEXT NOT NULL, doc_id TEXT NOT NULL)");
    c.exec("CREATE UNIQUE INDEX IF NOT EXISTS sync_changes_doc ON sync_changes (collection, doc_id)");
    const std::string t = std::string("\"") + m.table + "\"";
    for (const char* event : {"insert", "update", "delete"})
        c.exec("DROP TRIGGER IF EXISTS " + trigger_name(m, event));
    c.exec("CREATE TRIGGER " + trigger_name(m, "insert") + " AFTER INSERT ON " + t + " BEGIN " +
           mark(m, "NEW") + "END");
    // A renumbered record: the old id must be mirrored as gone, the new one as written.
    c.exec("CREATE TRIGGER " + trigger_name(m, "update") + " AFTER UPDATE ON " + t + " BEGIN " + mark(m, "OLD") +
           mark(m, "NEW", id_of(m, "NEW") + " IS NOT " + id_of(m, "OLD")) + "END");
    c.exec("CREATE TRIGGER " + trigger_name(m, "delete") + " AFTER DELETE ON " + t + " BEGIN " +
           mark(m, "OLD") + "END");
    // Rows written before the triggers existed (an older program, a tool)
    // may differ from what the cloud holds: every row is looked at once.
    c.run("DELETE FROM sync_changes WHERE collection = ?1", {std::string(m.collection)});
    c.run("INSERT INTO sync_changes (collection, doc_id) SELECT ?1, " + id_of(m, "R") + " FROM " + t +
              " AS R WHERE true ON CONFLICT (collection, doc_id) DO NOTHING",
          {std::string(m.collection)});
}

} // namespace

std::string change_mark_collection(const std::string& table)
{
    const Marked* m = find(table);
    return m ? m->collection : std::string();
}

bool change_marks_installed(db::Connection& c, const std::string& table)
{
    const Marked* m = find(table);
    return m && triggers_present(c, *m);
}

void install_change_marks(db::Connection& c)
{
    for (const auto& m : kMarked)
        if (c.has_table(m.table) && !triggers_present(c, m))
            install(c, m);
}

} // namespace zorvik
