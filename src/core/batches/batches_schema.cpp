// The batch list's tables. Step numbers are the one sequence of all
// features (see core/migrations.h): never renumber a released step.
#include "core/batches/entry_history.h"
#include "core/migrations.h"

#include <algorithm>

namespace zorvik::migrations {
namespace {

void create_entries(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS entries (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        article TEXT, card TEXT, color TEXT, size TEXT, qty INTEGER,
        component TEXT, print_opt TEXT, date TEXT,
        status TEXT DEFAULT 'New'))");
    // Columns the older program added over the years, in the order it added them.
    c.add_column_if_missing("entries", "status", "TEXT DEFAULT 'New'");
    c.add_column_if_missing("entries", "department", "TEXT DEFAULT ''");
    c.add_column_if_missing("entries", "ref", "TEXT");
    c.add_column_if_missing("entries", "ref_locked", "INTEGER DEFAULT 0");
    c.add_column_if_missing("entries", "user", "TEXT");
}

void add_completed_at(db::Connection& c) { c.add_column_if_missing("entries", "completed_at", "TEXT DEFAULT ''"); }

// The main list's filters by status, department and user.
void add_list_indexes(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_status_department ON entries (status, department)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_department ON entries (department)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_user ON entries (user)");
}

// The tracking window looks batches up by reference, by article and card,
// and by status and date.
void add_tracking_indexes(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_ref ON entries(ref)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_article_card ON entries(article, card)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_status_date ON entries(status, date)");
}

// A batch's history: one row per event, keyed so one batch's events are
// read together; only the changed columns are kept, in a short form (see
// core/batches/entry_history.cpp), and the local time as the number
// YYYYMMDDhhmmss: at 2.5 million events every byte of a row counts. The outbox names the
// events recorded here that the cloud does not hold yet.
void create_entry_history(db::Connection& c)
{
    c.exec(R"(CREATE TABLE IF NOT EXISTS entry_history (
        entry_id INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        workstation TEXT NOT NULL,
        kind TEXT NOT NULL,
        who TEXT NOT NULL DEFAULT '',
        at INTEGER NOT NULL,
        other INTEGER,
        changes TEXT,
        PRIMARY KEY (entry_id, seq, workstation)) WITHOUT ROWID)");
    c.exec(R"(CREATE TABLE IF NOT EXISTS entry_history_outbox (
        entry_id INTEGER NOT NULL,
        seq INTEGER NOT NULL,
        PRIMARY KEY (entry_id, seq)) WITHOUT ROWID)");
}

// The workstation id of this database, drawn once, and the sequence of the
// events recorded here. In the database, not the settings: the events are
// written in the store's transaction, which sees only the database.
void create_history_workstation(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS history_workstation (id TEXT NOT NULL, next_seq INTEGER NOT NULL)");
    if (!c.scalar("SELECT 1 FROM history_workstation").is_null())
        return;
    c.run("INSERT INTO history_workstation (id, next_seq) VALUES (?1, 1)", {history::draw_workstation_id()});
}

// The Production window's completions per day: a range on completed_at
// within "Completed", with the department in the index so that the counts
// never read a row.
void add_completion_index(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_status_completed ON entries (status, completed_at, department)");
}

// The Production window's status mix per department, for one department or
// all, and one department's completions by day, counted from the index alone.
void add_department_status_index(db::Connection& c)
{
    c.exec("CREATE INDEX IF NOT EXISTS idx_entries_department_status_completed ON entries "
           "(department, status, completed_at)");
}

// A batch's history packed in one row per batch (core/batches/history_pack.h):
// the row per event cost more than the event, in its key and the B-tree
// around it. People and workstations are numbers of history_names. The
// rows of the earlier layout move over, every event kept; the outbox names
// events by batch and sequence and stays as it is.
void pack_entry_history(db::Connection& c)
{
    const bool rows_layout = c.has_column("entry_history", "seq");
    if (rows_layout)
        c.exec("ALTER TABLE entry_history RENAME TO entry_history_rows");
    c.exec("CREATE TABLE IF NOT EXISTS history_names (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    c.exec("CREATE TABLE IF NOT EXISTS entry_history (entry_id INTEGER PRIMARY KEY, events BLOB NOT NULL)");
    if (!rows_layout)
        return;
    // Read in the key's order; each batch's events packed in the order they
    // happened, so that each is written against the one before.
    db::Statement st = c.prepare("SELECT entry_id, seq, workstation, kind, who, at, other, changes "
                                 "FROM entry_history_rows ORDER BY entry_id, seq, workstation");
    std::vector<history::Event> batch;
    history::Appender appender(c);
    auto flush = [&] {
        std::stable_sort(batch.begin(), batch.end(), [](const history::Event& a, const history::Event& b) {
            return a.at != b.at ? a.at < b.at : a.seq < b.seq;
        });
        if (!batch.empty())
            appender.append(batch.front().entry_id, batch);
        batch.clear();
    };
    while (st.step()) {
        history::Event e;
        e.entry_id = st.integer(0);
        e.seq = st.integer(1);
        e.workstation = st.text(2);
        e.kind = history::kind_of_code(st.text(3)).value_or(history::EventKind::Edited);
        e.who = st.text(4);
        // The time was kept as the number YYYYMMDDhhmmss.
        const std::string at = std::to_string(st.integer(5));
        e.at = at.size() == 14 ? at.substr(0, 4) + "-" + at.substr(4, 2) + "-" + at.substr(6, 2) + " " +
                                     at.substr(8, 2) + ":" + at.substr(10, 2) + ":" + at.substr(12, 2)
                               : at;
        if (!st.is_null(6))
            e.other = st.integer(6);
        e.changes = history::decode_changes(st.text(7));
        if (!batch.empty() && batch.front().entry_id != e.entry_id)
            flush();
        batch.push_back(std::move(e));
    }
    flush();
    c.exec("DROP TABLE entry_history_rows");
}

} // namespace

Steps batches_schema_steps()
{
    return {
        {1, "entries with department, ref, ref_locked, user", create_entries},
        {5, "entries.completed_at", add_completed_at},
        {14, "indexes of the main list", add_list_indexes},
        {15, "indexes of batch tracking", add_tracking_indexes},
        {26, "entry_history and its outbox", create_entry_history},
        {27, "history_workstation", create_history_workstation},
        {28, "index of completions by day", add_completion_index},
        {29, "index of statuses and completions by department", add_department_status_index},
        {31, "entry_history packed: one row per batch, and history_names", pack_entry_history},
    };
}

} // namespace zorvik::migrations
