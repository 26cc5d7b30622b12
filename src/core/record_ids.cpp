/*
 * Hands out record ids made of a clock value and a small number, the part, and tells which ids
 * were made here. The state lives in the database: record_id_clock holds the current part and the
 * last time value, record_id_parts the parts drawn so far, record_id_blocks the blocks. Allocation
 * first makes sure the clock row exists, then advances it in a single UPDATE. Retiring a part
 * replaces it in the clock row but leaves it in record_id_parts, so ids made with it still count
 * as own.
 */
#include "core/record_ids.h"

#include "core/clock.h"
#include "core/datetime.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>

namespace zorvik {
namespace {

// Table names are spliced into SQL, so only these are accepted.
constexpr const char* kIdTables[] = {"entries", "shortage", "patterns", "transfer_log", "users"};

// 2020-01-01T00:00:00Z in Unix milliseconds.
constexpr int64_t kEpochMs = 1'577'836'800'000;

bool known_table(const std::string& t)
{
    return std::any_of(std::begin(kIdTables), std::end(kIdTables), [&](const char* k) { return t == k; });
}

// Callers with nothing to avoid pass 0, which lies outside 1 to 99. The lock is needed because all
// threads share the one generator.
int64_t random_part(int64_t avoid)
{
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(m);
    std::uniform_int_distribution<int64_t> dist(kMinIdPart, kMaxIdPart);
    int64_t p = dist(gen);
    while (p == avoid)
        p = dist(gen);
    return p;
}

int64_t now_ms()
{
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(zorvik::now().time_since_epoch()).count() - kEpochMs;
    // A clock set before 2020 gives a negative value, raised to 1 here.
    return std::max<int64_t>(ms, 1);
}

} // namespace

int64_t id_part_of(int64_t id)
{
    if (id < kFirstTimeId || id > kMaxRecordId || id % 10 != 0)
        return 0;
    // 219153600123470 without its last digit ends in 47, the part.
    return (id / 10) % 100;
}

int64_t id_block_of(int64_t id)
{
    if (id < kFirstBlockId || id >= (kMaxIdBlock + 1) * kIdBlockSize)
        return 0;
    return id / kIdBlockSize;
}

int64_t current_id_part(db::Connection& c)
{
    db::Value v = c.scalar("SELECT part FROM record_id_clock WHERE key = 1");
    if (v.is_null()) {
        // Two connections may draw at once; the first insert wins and both read it back.
        c.run("INSERT OR IGNORE INTO record_id_clock (key, part, last_ms) VALUES (1, ?1, 0)", {random_part(0)});
        v = c.scalar("SELECT part FROM record_id_clock WHERE key = 1");
        // Records the part read back, not the one drawn, which may have lost to another
        // connection.
        c.run("INSERT OR IGNORE INTO record_id_parts (part, chosen_at) VALUES (?1, ?2)", {v, now_iso()});
    }
    return v.to_int();
}

std::vector<int64_t> own_id_parts(db::Connection& c)
{
    std::vector<int64_t> out;
    for (const auto& r : c.query("SELECT part FROM record_id_parts ORDER BY part"))
        out.push_back(r[0].to_int());
    return out;
}

bool is_own_record_id(db::Connection& c, int64_t id)
{
    if (const int64_t p = id_part_of(id); p != 0)
        return !c.scalar("SELECT 1 FROM record_id_parts WHERE part = ?1", {p}).is_null();
    if (const int64_t b = id_block_of(id); b != 0)
        return !c.scalar("SELECT 1 FROM record_id_blocks WHERE block = ?1", {b}).is_null();
    return false;
}

OwnRecordIds::OwnRecordIds(db::Connection& c)
{
    for (const auto& r : c.query("SELECT part FROM record_id_parts"))
        m_parts.push_back(r[0].to_int());
    for (const auto& r : c.query("SELECT block FROM record_id_blocks"))
        m_blocks.push_back(r[0].to_int());
}

bool OwnRecordIds::contains(int64_t id) const
{
    if (const int64_t p = id_part_of(id); p != 0)
        return std::find(m_parts.begin(), m_parts.end(), p) != m_parts.end();
    if (const int64_t b = id_block_of(id); b != 0)
        return std::find(m_blocks.begin(), m_blocks.end(), b) != m_blocks.end();
    return false;
}

int64_t retire_id_part(db::Connection& c, int64_t part_in_use)
{
    const int64_t cur = current_id_part(c);
    if (cur != part_in_use)
        return cur;
    const int64_t fresh = random_part(part_in_use);
    // If another connection replaced the part meanwhile, no row matches, the fresh part is not
    // recorded, and the read below returns the other's.
    if (c.run("UPDATE record_id_clock SET part = ?1 WHERE key = 1 AND part = ?2", {fresh, part_in_use}) > 0)
        c.run("INSERT OR IGNORE INTO record_id_parts (part, chosen_at) VALUES (?1, ?2)", {fresh, now_iso()});
    return current_id_part(c);
}

int64_t allocate_record_id(db::Connection& c, const std::string& table)
{
    if (!known_table(table))
        throw std::invalid_argument("no record ids for table " + table);
    current_id_part(c);
    // One statement: the time part moves past the last one handed out, the
    // clock, and the highest id already in the table, atomically.
    const std::string highest = c.has_table(table)
                                    ? "COALESCE((SELECT MAX(id) FROM \"" + table + "\" WHERE id <= ?2), 0) / 1000 + 1"
                                    : std::string("0");
    // With highest id 219153600123470 the table's term is 219153600123 + 1, so the new id passes
    // it. COALESCE matters for an empty table: SQLite's MAX of several values is NULL as soon as
    // one of them is.
    db::Statement st = c.prepare("UPDATE record_id_clock SET last_ms = MAX(last_ms + 1, ?1, " + highest +
                                 ") WHERE key = 1 RETURNING last_ms, part");
    st.bind(1, now_ms());
    if (highest != "0")
        st.bind(2, kMaxRecordId);
    int64_t ms = 0, part = 0;
    if (st.step()) {
        ms = st.integer(0);
        part = st.integer(1);
    }
    // The UPDATE ends only when stepped to completion; outside a transaction that is when SQLite
    // commits it.
    while (st.step()) {
    }
    const int64_t id = ms * 1000 + part * 10;
    // ms is still 0 when no clock row came back.
    if (ms <= 0 || part < kMinIdPart || part > kMaxIdPart || id > kMaxRecordId)
        throw db::DbError("no free record id for " + table, 1);
    return id;
}

} // namespace zorvik
