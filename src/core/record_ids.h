#pragma once
// Record ids that stay unique across workstations without a central service.
//
// A new id is BBBBBSSSSSS in decimal: a five-digit block number (10000 to
// 99999) that the workstation draws at random once and keeps in its own
// bookkeeping tables, followed by a six-digit sequence within that block,
// per table. Example: block 48213, third batch -> 48213000003. Ids stay whole
// numbers (they fit every document layout), read as "workstation 48213,
// record 3", and are never reused or renumbered once given. Rows that existed
// before this scheme keep their small ids.
//
// The block is drawn so that no local row (local rows include everything the
// downloads brought from other workstations) already uses it. When a download
// reveals that another workstation holds the same block, or a block runs out
// of sequence numbers, a fresh block is drawn; earlier blocks stay "own".
//
// Every INSERT into entries, shortage, patterns and transfer_log (and users,
// optionally) names its id explicitly with allocate_record_id(): letting
// AUTOINCREMENT choose would continue after the highest id present, which may
// be another workstation's.
#include "core/db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik {

inline constexpr int64_t kIdBlockSize = 1'000'000;   // sequence numbers per block
inline constexpr int64_t kMinIdBlock = 10000;
inline constexpr int64_t kMaxIdBlock = 99999;
// Every id below this was given before blocks existed.
inline constexpr int64_t kFirstBlockId = kMinIdBlock * kIdBlockSize;

// The next id for a new row of `table` ("entries", "shortage", "patterns",
// "transfer_log" or "users"), on the caller's connection and inside the
// caller's transaction if one is open. The allocation is a single write
// statement, so two connections allocating at once get different ids.
// Throws db::DbError on database failure, std::invalid_argument for another table.
int64_t allocate_record_id(db::Connection& c, const std::string& table);

// Block of an id in the scheme; 0 for an id given before blocks existed.
int64_t id_block_of(int64_t id);

// The block new ids come from (drawn on first use).
int64_t current_id_block(db::Connection& c);
// Every block this workstation has held (none before its first allocation).
std::vector<int64_t> own_id_blocks(db::Connection& c);
bool is_own_record_id(db::Connection& c, int64_t id);
// Draws a new block when `block_in_use` is still the current one (another
// workstation uses it, or it is full); returns the current block afterwards.
int64_t retire_id_block(db::Connection& c, int64_t block_in_use);

// Creates the bookkeeping tables when absent.
void ensure_record_id_tables(db::Connection& c);

// Tests: make this database hold `block` as its current block.
void set_id_block_for_tests(db::Connection& c, int64_t block);

} // namespace zorvik
