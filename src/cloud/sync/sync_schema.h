#pragma once
// The cloud's bookkeeping tables, as migration steps (core/migrations.h).

namespace zorvik::cloud {

// Adds the cloud's steps to the ones the database is prepared with; start-up
// calls it before init_db. Calling it again does nothing.
void register_schema_steps();

} // namespace zorvik::cloud
