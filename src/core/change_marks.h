#pragma once
// Change marks: triggers on every mirrored table note the document id of each
// row written (insert, update with old and new key, delete) in sync_changes,
// whatever code path or tool writes it, so the auto-sync pass reads only what
// changed. Each mark carries a sequence number that a later write of the same
// document replaces (never reused: AUTOINCREMENT), so a pass clears only the
// mark it read.
//
//   sync_changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, collection, doc_id)
//
// A trigger marks only while the writing connection's marks are on
// (db::MarksOff): a download stores the cloud's own rows without a mark.
// The mirrored tables keep exactly their columns.
#include "core/db.h"

#include <string>
#include <vector>

namespace zorvik {

// How a marked table names the document of a row.
enum class MarkKey {
    Id,       // the decimal id
    Name,     // the name column
    NameOrId, // the name column, the id while the name is empty
};

// A table whose rows are marked. The core knows no collection: the cloud
// side registers each of its kinds with its schema steps (cloud/sync/kinds).
struct MarkedTable {
    const char* table;
    const char* collection; // the marks' collection
    MarkKey key;
    const char* name_column; // Name and NameOrId
};

// Adds a marked table (a later registration of the same table replaces it).
void register_marked_table(const MarkedTable& m);

// The statements that install the marks of one table: the marks table, the
// triggers, and one mark for every row already there. The one place the
// trigger SQL is written; a schema step may run them itself.
std::vector<std::string> change_mark_statements(const MarkedTable& m);

// Installs the marks table and the triggers of every mirrored table present
// that lacks them, inside the caller's transaction (a migration step); on
// first installation every existing row of the table is marked once, so
// changes made before the triggers existed are not missed.
void install_change_marks(db::Connection& c);
// Puts the triggers of every mirrored table present in place again, as this
// build writes them (the marks already there stay); a table without them gets
// them with every row marked, as above.
void gate_change_marks(db::Connection& c);
// Whether the triggers of `table` are in place (a tool may have dropped them:
// the upload then reads every row).
bool change_marks_installed(db::Connection& c, const std::string& table);

// The collection a marked table's marks are kept under; empty for other tables.
std::string change_mark_collection(const std::string& table);

} // namespace zorvik
