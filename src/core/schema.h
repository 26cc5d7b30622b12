#pragma once
// The local database schema: creation, forward migration and seeding.
#include "core/db.h"

#include <string>

namespace zorvik {

// Lowercase hexadecimal SHA-256 of the UTF-8 bytes.
std::string hash_password(const std::string& password);

struct InitDbResult {
    bool ok = false;          // false: the database could not be opened or written
    std::string error;        // readable reason when !ok
    bool seeded = false;      // a super-admin account was inserted
    // No super_admin exists and none could be seeded from the settings
    // (settings missing, or the configured name belongs to another account):
    // the first start must ask for the first administrator.
    bool needs_first_admin = false;
    std::string seed_conflict_role; // role of the account holding the configured name
};

// Start-up schema step and seeding, on one connection.
InitDbResult init_db();

// Creates the first super-admin account (first-start window). Returns an
// empty text on success, else the reason (e.g. the name is taken).
std::string create_first_super_admin(const std::string& username, const std::string& password);

// Adds suspended, leave_start, leave_end, can_access_patterns to users and
// creates the prevent_ref_update trigger; never reports a failure.
void ensure_user_columns();
void ensure_user_columns(db::Connection& c);

// Adds status, user, ref, ref_locked to entries; throws on failure (callers ignore it).
void ensure_entries_schema();

// Creates the prevent_ref_update trigger when missing (REF_IMMUTABLE); a
// failure (no patterns table yet) is ignored.
void ensure_prevent_ref_update_trigger(db::Connection& c);

// Creates or completes the patterns table and its trigger.
void ensure_patterns_table(db::Connection& c);
void ensure_patterns_table();

// Creates the transfer_log table when absent, adds `ref` (TEXT DEFAULT '')
// to an older one that lacks it, and its look-up indexes.
void ensure_transfer_log_table(db::Connection& c);

// The shortage operations' guard: re-issues the creation of `shortage` and
// adds resolved_date and ref (TEXT) and color and department (TEXT DEFAULT '')
// when missing; a failed addition is ignored. Throws when the table cannot be
// created.
void ensure_shortage_table(db::Connection& c);

// Creates departments (name TEXT PRIMARY KEY) when missing; throws db::DbError.
void ensure_departments_table(db::Connection& c);

// Adds entries.completed_at (TEXT DEFAULT '') when missing.
void ensure_completed_at_column(db::Connection& c);

// What the machine pause window's Size, Box Name, Component Name and Pieces
// fields held at a pause (none of them is a batch field); created on demand.
void ensure_machine_pause_details_table(db::Connection& c);

} // namespace zorvik
