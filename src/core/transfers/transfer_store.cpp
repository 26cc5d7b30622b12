#include "core/transfers/transfer_store.h"

#include "core/datetime.h"
#include "core/entries.h"
#include "core/record_ids.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace zorvik {

namespace {
std::mutex g_code_mutex;
std::function<std::string()> g_code_source;
} // namespace

std::string draw_transfer_code()
{
    std::lock_guard lock(g_code_mutex);
    if (g_code_source)
        return g_code_source();
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> dist(0, 9999);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04d", dist(gen));
    return buf;
}

void set_transfer_code_source(std::function<std::string()> source)
{
    std::lock_guard lock(g_code_mutex);
    g_code_source = std::move(source);
}

std::string transfer_ref_for(int64_t entry_id) { return "REF-" + std::to_string(entry_id); }

namespace {

void ensure_quietly(db::Connection& c)
{
    try {
        ensure_transfer_log_table(c);
    } catch (const db::DbError&) {
        // The log row then fails on its own and is skipped.
    }
}

// The batch's reference, or "REF-{id}" stored into a batch that has none.
std::string reference_of(db::Connection& c, int64_t entry_id, const db::Value& stored, bool& assigned)
{
    const std::string ref = stored.text();
    if (!ref.empty())
        return ref;
    const std::string made = transfer_ref_for(entry_id);
    try {
        assigned = c.run("UPDATE entries SET ref = ?1 WHERE id = ?2", {made, entry_id}) > 0;
    } catch (const db::DbError&) {
        // The reference is used all the same.
    }
    return made;
}

// One log row inside the caller's transaction; a failure undoes only this row.
std::optional<int64_t> insert_log_row(db::Connection& c, int64_t origin_id, std::optional<int64_t> new_id,
                                      const std::string& from_dept, const std::string& to_dept,
                                      const std::string& ref, const char* type, const std::string& by)
{
    try {
        c.exec("SAVEPOINT transfer_log_row");
    } catch (const db::DbError&) {
        return std::nullopt;
    }
    try {
        const int64_t id = allocate_record_id(c, "transfer_log");
        c.run("INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, ref, transfer_type, "
              "created_by, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              {id, origin_id, new_id, from_dept, to_dept, ref, type, by, now_iso()});
        c.exec("RELEASE transfer_log_row");
        return id;
    } catch (const db::DbError&) {
        try {
            c.exec("ROLLBACK TO transfer_log_row");
            c.exec("RELEASE transfer_log_row");
        } catch (const db::DbError&) {
        }
        return std::nullopt;
    }
}

constexpr const char* kReadSource =
    "SELECT article, card, color, size, qty, component, print_opt, ref, department FROM entries WHERE id = ?1";

int64_t insert_copy(db::Connection& c, const db::Row& src, const std::string& to_dept, const std::string& ref)
{
    const int64_t id = allocate_record_id(c, "entries");
    c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, user, "
          "department, ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '', ?11, ?12)",
          {id, src[0], src[1], src[2], src[3], src[4], src[5], src[6], now_datetime12(), STATUS_NEW, to_dept, ref});
    return id;
}

} // namespace

TransferLocalWrites record_transfer_request(int64_t entry_id, const std::string& from_dept,
                                            const std::string& to_dept, const std::string& sender)
{
    TransferLocalWrites w;
    try {
        db::Connection c = db::Connection::open();
        ensure_quietly(c);
        db::Transaction t(c, true);
        bool assigned = false;
        const db::Value stored = c.scalar("SELECT ref FROM entries WHERE id = ?1", {entry_id});
        w.ref = reference_of(c, entry_id, stored, assigned);
        w.log_id = insert_log_row(c, entry_id, std::nullopt, from_dept, to_dept, w.ref, TRANSFER_TYPE_PENDING,
                                  sender);
        t.commit();
        w.source_changed = assigned;
    } catch (const db::DbError&) {
        return {};
    }
    return w;
}

VerifiedTransferLocal apply_verified_transfer(int64_t entry_id, const std::string& from_dept,
                                              const std::string& to_dept, const std::string& sender)
{
    VerifiedTransferLocal out;
    std::optional<db::Connection> c;
    try {
        c.emplace(db::Connection::open());
    } catch (const db::DbError& e) {
        out.kind = VerifiedTransferLocal::Kind::Failed;
        out.error = e.what();
        return out;
    }
    ensure_quietly(*c);
    try {
        db::Transaction t(*c, true);
        const db::Rows rows = c->query(kReadSource, {entry_id});
        if (rows.empty()) {
            out.kind = VerifiedTransferLocal::Kind::SourceMissing;
            return out;
        }
        bool assigned = false;
        out.writes.ref = reference_of(*c, entry_id, rows[0][7], assigned);
        out.writes.new_id = insert_copy(*c, rows[0], to_dept, out.writes.ref);
        out.writes.log_id = insert_log_row(*c, entry_id, out.writes.new_id, from_dept, to_dept, out.writes.ref,
                                           TRANSFER_TYPE_PENDING, sender);
        t.commit();
        out.writes.source_changed = assigned;
        out.kind = VerifiedTransferLocal::Kind::Applied;
        return out;
    } catch (const db::DbError& e) {
        out = {};
        out.kind = VerifiedTransferLocal::Kind::Moved;
        out.error = e.what();
    }
    try {
        out.writes.source_changed =
            c->run("UPDATE entries SET department = ?1, status = ?2, user = '' WHERE id = ?3",
                   {to_dept, STATUS_NEW, entry_id}) > 0;
    } catch (const db::DbError&) {
        // The record is verified already; nothing more can be done here.
    }
    return out;
}

ImmediateTransferLocal apply_immediate_transfer(int64_t entry_id, const std::string& to_dept,
                                                const std::string& username)
{
    ImmediateTransferLocal out;
    try {
        db::Connection c = db::Connection::open();
        ensure_quietly(c);
        db::Transaction t(c, true);
        const db::Rows rows = c.query(kReadSource, {entry_id});
        if (rows.empty()) {
            out.kind = ImmediateTransferLocal::Kind::SourceMissing;
            return out;
        }
        bool assigned = false;
        out.writes.ref = reference_of(c, entry_id, rows[0][7], assigned);
        out.writes.new_id = insert_copy(c, rows[0], to_dept, out.writes.ref);
        out.writes.log_id = insert_log_row(c, entry_id, out.writes.new_id, rows[0][8].text(), to_dept,
                                           out.writes.ref, TRANSFER_TYPE_IMMEDIATE, username);
        t.commit();
        out.writes.source_changed = assigned;
        out.kind = ImmediateTransferLocal::Kind::Done;
    } catch (const db::DbError& e) {
        out = {};
        out.kind = ImmediateTransferLocal::Kind::Failed;
        out.error = e.what();
    }
    return out;
}

std::optional<TransferSource> read_transfer_source(int64_t entry_id)
{
    db::Connection c = db::Connection::open();
    const db::Rows rows = c.query("SELECT status, department FROM entries WHERE id = ?1", {entry_id});
    if (rows.empty())
        return std::nullopt;
    return TransferSource{rows[0][0].text(), rows[0][1].text()};
}

std::vector<std::string> department_table_names()
{
    db::Connection c = db::Connection::open();
    std::vector<std::string> out;
    for (const auto& r : c.query("SELECT name FROM departments ORDER BY name"))
        out.push_back(r[0].text());
    return out;
}

void pause_for_transfer(int64_t entry_id, const std::string& username)
{
    db::Connection c = db::Connection::open();
    c.run("UPDATE entries SET status = ?1, user = ?2, date = ?3 WHERE id = ?4",
          {STATUS_PAUSED, username, now_datetime24(), entry_id});
}

std::string account_department(const std::string& username)
{
    db::Connection c = db::Connection::open();
    return c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
}

} // namespace zorvik
