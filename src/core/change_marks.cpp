#include "core/change_marks.h"

#include <string_view>
#include <vector>

namespace zorvik {
namespace {

using Marked = MarkedTable;

// Filled before any database is prepared, read afterwards.
std::vector<Marked>& marked_tables()
{
    static std::vector<Marked> tables;
    return tables;
}

const Marked* find(const std::string& table)
{
    for (const auto& m : marked_tables())
        if (table == m.table)
            return &m;
    return nullptr;
}

// The document id of row R, as the upload names the document; never null
// (a failing trigger would refuse the user's save).
std::string doc_id_of(const Marked& m)
{
    switch (m.key) {
    case MarkKey::Id:
        return "COALESCE(CAST(R.id AS TEXT), '')";
    case MarkKey::Name:
        return std::string("COALESCE(CAST(R.") + m.name_column + " AS TEXT), '')";
    case MarkKey::NameOrId:
        return std::string("COALESCE(NULLIF(CAST(R.") + m.name_column + " AS TEXT), ''), CAST(R.id AS TEXT), '')";
    }
    return "''";
}

std::string id_of(const Marked& m, const char* row)
{
    std::string s = doc_id_of(m);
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

std::string trigger_name(const Marked& m, const char* event)
{
    return std::string("sync_mark_") + m.table + "_" + event;
}

bool triggers_present(db::Connection& c, const Marked& m)
{
    return c.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?1, ?2, ?3)",
                    {trigger_name(m, "insert"), trigger_name(m, "update"), trigger_name(m, "delete")})
               .to_int() == 3;
}

// The triggers alone, in place of any earlier ones. A connection that
// stores the cloud's own rows turns its marks off (db::MarksOff) with a row
// in sync_marks_off that no other connection ever sees.
std::vector<std::string> trigger_statements(const MarkedTable& m)
{
    const std::string t = std::string("\"") + m.table + "\"";
    const std::string when = " WHEN NOT EXISTS (SELECT 1 FROM sync_marks_off) ";
    std::vector<std::string> out{"CREATE TABLE IF NOT EXISTS sync_marks_off (id INTEGER PRIMARY KEY)"};
    for (const char* event : {"insert", "update", "delete"})
        out.push_back("DROP TRIGGER IF EXISTS " + trigger_name(m, event));
    out.push_back("CREATE TRIGGER " + trigger_name(m, "insert") + " AFTER INSERT ON " + t + when + "BEGIN " +
                  mark(m, "NEW") + "END");
    // A renumbered record: the old id must be mirrored as gone, the new one as written.
    out.push_back("CREATE TRIGGER " + trigger_name(m, "update") + " AFTER UPDATE ON " + t + when + "BEGIN " +
                  mark(m, "OLD") + mark(m, "NEW", id_of(m, "NEW") + " IS NOT " + id_of(m, "OLD")) + "END");
    out.push_back("CREATE TRIGGER " + trigger_name(m, "delete") + " AFTER DELETE ON " + t + when + "BEGIN " +
                  mark(m, "OLD") + "END");
    return out;
}

} // namespace

void register_marked_table(const MarkedTable& m)
{
    for (auto& have : marked_tables())
        if (std::string_view(have.table) == m.table) {
            have = m;
            return;
        }
    marked_tables().push_back(m);
}

std::vector<std::string> change_mark_statements(const MarkedTable& m)
{
    const std::string t = std::string("\"") + m.table + "\"";
    const std::string coll = std::string("'") + m.collection + "'";
    std::vector<std::string> out{
        "CREATE TABLE IF NOT EXISTS sync_changes (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "collection TEXT NOT NULL, doc_id TEXT NOT NULL)",
        "CREATE UNIQUE INDEX IF NOT EXISTS sync_changes_doc ON sync_changes (collection, doc_id)",
    };
    for (std::string& sql : trigger_statements(m))
        out.push_back(std::move(sql));
    // Rows written before the triggers existed (an older program, a tool)
    // may differ from what the cloud holds: every row is looked at once.
    out.push_back("DELETE FROM sync_changes WHERE collection = " + coll);
    out.push_back("INSERT INTO sync_changes (collection, doc_id) SELECT " + coll + ", " + id_of(m, "R") + " FROM " + t +
                  " AS R WHERE true ON CONFLICT (collection, doc_id) DO NOTHING");
    return out;
}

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
    for (const auto& m : marked_tables())
        if (c.has_table(m.table) && !triggers_present(c, m))
            for (const std::string& sql : change_mark_statements(m))
                c.exec(sql);
}

void gate_change_marks(db::Connection& c)
{
    for (const auto& m : marked_tables()) {
        if (!c.has_table(m.table))
            continue;
        // Triggers a tool dropped come back with every row looked at again.
        const auto sqls = triggers_present(c, m) ? trigger_statements(m) : change_mark_statements(m);
        for (const std::string& sql : sqls)
            c.exec(sql);
    }
}

} // namespace zorvik
