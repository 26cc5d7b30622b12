#pragma once
// Record-id state written straight into a test's database: the id part a
// workstation uses, an earlier id block it held. A workstation chooses these
// itself (core/record_ids.h); tests fix them to tell workstations apart.
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_ids.h"

#include <cstdint>

namespace zorvik::test {

// This database uses `part`.
inline void use_id_part(db::Connection& c, int64_t part)
{
    c.run("INSERT INTO record_id_clock (key, part, last_ms) VALUES (1, ?1, 0) "
          "ON CONFLICT (key) DO UPDATE SET part = excluded.part",
          {part});
    c.run("INSERT OR IGNORE INTO record_id_parts (part, chosen_at) VALUES (?1, ?2)", {part, now_iso()});
}

// This database held the earlier block `block`.
inline void held_id_block(db::Connection& c, int64_t block)
{
    c.run("INSERT OR IGNORE INTO record_id_blocks (block, chosen_at) VALUES (?1, ?2)", {block, now_iso()});
}

} // namespace zorvik::test
