#include "core/record_ids.h"

#include "core/datetime.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <stdexcept>

namespace zorvik {
namespace {

// Table names are spliced into SQL, so only these are accepted.
constexpr const char* kIdTables[] = {"entries", "shortage", "patterns", "transfer_log", "users"};

bool known_table(const std::string& t)
{
    return std::any_of(std::begin(kIdTables), std::end(kIdTables),
                       [&](const char* k) { return t == k; });
}

int64_t random_block()
{
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(m);
    std::uniform_int_distribution<int64_t> dist(kMinIdBlock, kMaxIdBlock);
    return dist(gen);
}

bool block_in_use(db::Connection& c, int64_t block)
{
    if (!c.scalar("SELECT 1 FROM record_id_blocks WHERE block = ?1", {block}).is_null())
        return true;
    const int64_t lo = block * kIdBlockSize, hi = lo + kIdBlockSize;
    for (const char* t : kIdTables) {
        if (!c.has_table(t))
            continue;
        if (!c.scalar(std::string("SELECT 1 FROM \"") + t + "\" WHERE id >= ?1 AND id < ?2 LIMIT 1",
                      {lo, hi})
                 .is_null())
            return true;
    }
    return false;
}

int64_t draw_free_block(db::Connection& c)
{
    int64_t b = random_block();
    for (int tries = 0; tries < 200 && block_in_use(c, b); ++tries)
        b = random_block();
    return b;
}

} // namespace

void ensure_record_id_tables(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS record_id_state ("
           "key INTEGER PRIMARY KEY CHECK (key = 1), block INTEGER NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS record_id_blocks (block INTEGER PRIMARY KEY, chosen_at TEXT)");
    c.exec("CREATE TABLE IF NOT EXISTS record_id_counters (table_name TEXT NOT NULL, "
           "block INTEGER NOT NULL, last_seq INTEGER NOT NULL, PRIMARY KEY (table_name, block))");
}

int64_t id_block_of(int64_t id)
{
    if (id < kFirstBlockId || id >= (kMaxIdBlock + 1) * kIdBlockSize)
        return 0;
    return id / kIdBlockSize;
}

int64_t current_id_block(db::Connection& c)
{
    ensure_record_id_tables(c);
    db::Value v = c.scalar("SELECT block FROM record_id_state WHERE key = 1");
    if (v.is_null()) {
        // Two connections may draw at once; the first insert wins and both read it back.
        c.run("INSERT OR IGNORE INTO record_id_state (key, block) VALUES (1, ?1)",
              {draw_free_block(c)});
        v = c.scalar("SELECT block FROM record_id_state WHERE key = 1");
        c.run("INSERT OR IGNORE INTO record_id_blocks (block, chosen_at) VALUES (?1, ?2)",
              {v, now_iso()});
    }
    return v.to_int();
}

std::vector<int64_t> own_id_blocks(db::Connection& c)
{
    std::vector<int64_t> out;
    if (!c.has_table("record_id_blocks"))
        return out;
    for (const auto& r : c.query("SELECT block FROM record_id_blocks ORDER BY block"))
        out.push_back(r[0].to_int());
    return out;
}

bool is_own_record_id(db::Connection& c, int64_t id)
{
    const int64_t b = id_block_of(id);
    if (b == 0 || !c.has_table("record_id_blocks"))
        return false;
    return !c.scalar("SELECT 1 FROM record_id_blocks WHERE block = ?1", {b}).is_null();
}

int64_t retire_id_block(db::Connection& c, int64_t block_in_use)
{
    const int64_t cur = current_id_block(c);
    if (cur != block_in_use)
        return cur;
    const int64_t fresh = draw_free_block(c);
    if (c.run("UPDATE record_id_state SET block = ?1 WHERE key = 1 AND block = ?2",
              {fresh, block_in_use}) > 0)
        c.run("INSERT OR IGNORE INTO record_id_blocks (block, chosen_at) VALUES (?1, ?2)",
              {fresh, now_iso()});
    return current_id_block(c);
}

int64_t allocate_record_id(db::Connection& c, const std::string& table)
{
    if (!known_table(table))
        throw std::invalid_argument("no record ids for table " + table);
    for (int round = 0; round < 4; ++round) {
        const int64_t block = current_id_block(c);
        const int64_t lo = block * kIdBlockSize, hi = lo + kIdBlockSize;
        // One statement: the counter moves past both its own last value and the
        // highest id already present in the block (rows downloaded from a
        // workstation that shares the block), atomically.
        const std::string highest =
            c.has_table(table) ? "COALESCE((SELECT MAX(id) FROM \"" + table +
                                     "\" WHERE id >= ?3 AND id < ?4), ?3) - ?3 + 1"
                               : std::string("1");
        db::Statement st = c.prepare(
            "INSERT INTO record_id_counters (table_name, block, last_seq) VALUES (?1, ?2, " +
            highest +
            ") ON CONFLICT (table_name, block) DO UPDATE SET "
            "last_seq = MAX(last_seq + 1, excluded.last_seq) RETURNING last_seq");
        st.bind(1, table).bind(2, block);
        if (highest != "1")
            st.bind(3, lo).bind(4, hi);
        int64_t seq = 0;
        if (st.step())
            seq = st.integer(0);
        while (st.step()) {
        }
        if (seq >= 1 && seq < kIdBlockSize)
            return lo + seq;
        retire_id_block(c, block);
    }
    throw db::DbError("no free record id for " + table, 1);
}

void set_id_block_for_tests(db::Connection& c, int64_t block)
{
    ensure_record_id_tables(c);
    c.run("INSERT INTO record_id_state (key, block) VALUES (1, ?1) "
          "ON CONFLICT (key) DO UPDATE SET block = excluded.block",
          {block});
    c.run("INSERT OR IGNORE INTO record_id_blocks (block, chosen_at) VALUES (?1, ?2)",
          {block, now_iso()});
}

} // namespace zorvik
