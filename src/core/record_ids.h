#pragma once
// Record ids that stay unique across workstations without a central service
// and grow with creation time, so "highest id" still means "newest".
//
// A new id is T * 1000 + W * 10 in decimal:
//   T  milliseconds since 2020-01-01 00:00 UTC, from the clock seam, but never
//      at or below the last T handed out here (kept in the database, so a
//      clock that jumps back cannot repeat or lower an id) nor below the
//      highest id already present in the table (rows downloaded from
//      workstations whose clocks run ahead), so the newest record stays the
//      highest one everywhere;
//   W  this workstation's part, 1 to 99, drawn at random once;
//   the last digit is always 0.
// Example: 219153600123 * 1000 + 47 * 10 = 219153600123470.
//
// Why this form: ids stay whole numbers below 2^53 (until the year 2305)
// that every layout and the older program can read; two workstations can
// only produce the same id with the same part in the same millisecond, and
// the create-only writes of the mirror catch even that. A workstation on the
// older program numbers its new rows after the highest id it has seen plus
// one: that id ends in a digit other than 0 and is never one of ours.
// Workstations that drew the same part are found by the download and one of
// them draws again.
//
// Rows created before this scheme keep their ids (small ones, and the
// earlier BBBBBSSSSSS block ids, all below 10^11).
//
// Every INSERT into entries, shortage, patterns and transfer_log (and users,
// optionally) names its id from allocate_record_id().
#include "core/db.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zorvik {

inline constexpr int64_t kMinIdPart = 1;
inline constexpr int64_t kMaxIdPart = 99;
// Every id below this was given before time-based ids existed.
inline constexpr int64_t kFirstTimeId = 1'000'000'000'000;     // 10^12
inline constexpr int64_t kMaxRecordId = 9'007'199'254'740'991; // 2^53 - 1

// The earlier scheme's blocks (BBBBBSSSSSS, block 10000..99999): still
// recognised, so a download knows this workstation's older records.
inline constexpr int64_t kIdBlockSize = 1'000'000;
inline constexpr int64_t kMinIdBlock = 10000;
inline constexpr int64_t kMaxIdBlock = 99999;
inline constexpr int64_t kFirstBlockId = kMinIdBlock * kIdBlockSize;

// The next id for a new row of `table` ("entries", "shortage", "patterns",
// "transfer_log" or "users"), on the caller's connection and inside the
// caller's transaction if one is open. One write statement, so two
// connections allocating at once get different ids.
// Throws db::DbError on database failure, std::invalid_argument for another table.
int64_t allocate_record_id(db::Connection& c, const std::string& table);

// Part of a time-based id; 0 for any other id.
int64_t id_part_of(int64_t id);
// Block of an id of the earlier scheme; 0 for any other id.
int64_t id_block_of(int64_t id);

// The part new ids carry (drawn on first use).
int64_t current_id_part(db::Connection& c);
// Every part and earlier block this workstation has held.
std::vector<int64_t> own_id_parts(db::Connection& c);
// True when the id was handed out by this workstation's scheme (its parts,
// or its earlier blocks).
bool is_own_record_id(db::Connection& c, int64_t id);
// The same for many ids, with the parts and blocks read once (a download).
class OwnRecordIds {
public:
    explicit OwnRecordIds(db::Connection& c);
    bool contains(int64_t id) const;

private:
    std::vector<int64_t> m_parts, m_blocks;
};
// Draws a new part when `part_in_use` is still the current one (another
// workstation uses it); returns the current part afterwards.
int64_t retire_id_part(db::Connection& c, int64_t part_in_use);


} // namespace zorvik
