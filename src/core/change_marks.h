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
// The mirrored tables keep exactly their columns.
#include "core/db.h"

#include <string>

namespace zorvik {

// Installs the marks table and the triggers of `table` (a mirrored table)
// when they are missing; on first installation every existing row is marked
// once, so changes made before the triggers existed are not missed. Does
// nothing for a table that does not exist or is not mirrored. True when the
// triggers are in place afterwards. Throws db::DbError when they could not
// be installed.
bool ensure_change_marks(db::Connection& c, const std::string& table);
// The same for every mirrored table present.
void ensure_all_change_marks(db::Connection& c);

// The collection a mirrored table's marks are kept under; empty for other tables.
std::string change_mark_collection(const std::string& table);

} // namespace zorvik
