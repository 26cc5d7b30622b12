// Transfers: the log, the verification tokens, the receive-code attempts.
// Step numbers are the one sequence of all features (see core/migrations.h).
#include "core/migrations.h"

namespace zorvik::migrations {
namespace {

void create_transfer_log(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS transfer_log (id INTEGER PRIMARY KEY AUTOINCREMENT, "
           "origin_id INTEGER, new_id INTEGER, from_dept TEXT, to_dept TEXT, ref TEXT, "
           "transfer_type TEXT, created_by TEXT, created_at TEXT)");
    c.add_column_if_missing("transfer_log", "ref", "TEXT DEFAULT ''");
    // The timeline looks rows up by batch and the log window sorts by time.
    c.exec("CREATE INDEX IF NOT EXISTS idx_transfer_log_origin ON transfer_log(origin_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_transfer_log_new ON transfer_log(new_id)");
    c.exec("CREATE INDEX IF NOT EXISTS idx_transfer_log_created ON transfer_log(created_at)");
}

void create_verifications(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS transfer_verifications (entry_id INTEGER NOT NULL, token TEXT NOT NULL, "
           "noted_at TEXT, PRIMARY KEY (entry_id, token))");
}

void create_code_attempts(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS code_attempts (id INTEGER PRIMARY KEY CHECK (id = 1), "
           "wrong_in_a_row INTEGER NOT NULL DEFAULT 0, wait_started_ms INTEGER NOT NULL DEFAULT 0, "
           "wait_ms INTEGER NOT NULL DEFAULT 0)");
}

} // namespace

Steps transfers_schema_steps()
{
    return {
        {10, "transfer_log with ref and its indexes", create_transfer_log},
        {11, "transfer_verifications", create_verifications},
        {12, "code_attempts", create_code_attempts},
    };
}

} // namespace zorvik::migrations
