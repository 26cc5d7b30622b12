/*
 * Does the database work of a transfer and reports which rows it wrote. Making a copy runs in one
 * transaction: read the source, settle its reference, insert the copy, then add the log row inside
 * a savepoint, so that losing the log row does not lose the copy. Ids are handed back only once
 * the commit has succeeded; a database error there yields an empty result. Verification tokens
 * live in their own table and are deleted in the same transaction as the copy they led to.
 * Transfer codes come from a process-wide generator or a replaceable source, both behind one
 * mutex.
 */
#include "core/transfers/transfer_store.h"

#include "core/batches/entries.h"
#include "core/batches/entry_history.h"
#include "core/datetime.h"
#include "core/record_ids.h"

#include <cstdio>
#include <mutex>
#include <random>

namespace zorvik {

namespace {
// Guards g_code_source and also the random generator inside draw_transfer_code.
std::mutex g_code_mutex;
std::function<std::string()> g_code_source;
} // namespace

std::string draw_transfer_code()
{
    // Held while the source runs, and std::mutex is not recursive: a source must not call
    // draw_transfer_code or set_transfer_code_source itself.
    std::lock_guard lock(g_code_mutex);
    if (g_code_source)
        return g_code_source();
    // Seeded once, at the first random draw, and shared by later ones; the lock above keeps
    // threads from using it at the same time.
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> dist(0, 9999);
    char buf[8];
    // A draw of 7 becomes "0007". Four digits and the terminator fit in the eight bytes.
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

// The batch's reference, or "REF-{id}" stored into a batch that has none.
std::string reference_of(db::Connection& c, int64_t entry_id, const db::Value& stored, bool& assigned)
{
    // The caller passes the value it has already read, so a batch with a reference costs no write
    // and leaves assigned false.
    const std::string ref = stored.text();
    if (!ref.empty())
        return ref;
    const std::string made = transfer_ref_for(entry_id);
    try {
        // assigned turns true only when a row really changed; an id with no row here updates
        // nothing and is not reported as a changed source.
        assigned = c.run("UPDATE entries SET ref = ?1 WHERE id = ?2", {made, entry_id}) > 0;
    } catch (const db::DbError&) {
        // The reference is used all the same.
    }
    return made;
}

// One log row inside the caller's transaction; a failure undoes only this row.
std::optional<int64_t> insert_log_row(db::Connection& c, int64_t origin_id, std::optional<int64_t> new_id,
                                      const std::string& from_dept, const std::string& to_dept, const std::string& ref,
                                      const char* type, const std::string& by)
{
    try {
        // A savepoint nests inside the open transaction. If it cannot be set, no row is attempted,
        // since a failure could then not be undone alone.
        c.exec("SAVEPOINT transfer_log_row");
    } catch (const db::DbError&) {
        return std::nullopt;
    }
    try {
        const int64_t id = allocate_record_id(c, "transfer_log");
        c.run("INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, ref, transfer_type, "
              "created_by, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              {id, origin_id, new_id, from_dept, to_dept, ref, type, by, now_iso()});
        // A pending request has no copy yet, so it gets no history events. With origin 12 and copy
        // 40, batch 12 gets TransferOut naming 40 and batch 40 gets TransferIn naming 12. These
        // sit in the same savepoint, so a history failure also removes the log row.
        if (new_id) {
            // Both batches' histories name the other batch; the code stays out of them.
            history::record_event(c, origin_id, history::EventKind::TransferOut, by,
                                  {{"department", from_dept, to_dept}}, *new_id);
            history::record_event(c, *new_id, history::EventKind::TransferIn, by, {{"department", from_dept, to_dept}},
                                  origin_id);
        }
        // Releasing only folds the row into the outer transaction; it becomes permanent with the
        // caller's commit.
        c.exec("RELEASE transfer_log_row");
        return id;
    } catch (const db::DbError&) {
        try {
            // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE after
            // it is needed to close it.
            c.exec("ROLLBACK TO transfer_log_row");
            c.exec("RELEASE transfer_log_row");
        } catch (const db::DbError&) {
        }
        return std::nullopt;
    }
}

// Column order is a contract: 0 to 7 fill CopySource by position, 7 being the reference, and 8 is
// the department read by apply_immediate_transfer. Add new columns in step with copy_source_of and
// those indexes.
constexpr const char* kReadSource =
    "SELECT article, card, color, size, qty, component, print_opt, ref, department FROM entries WHERE id = ?1";

CopySource copy_source_of(const db::Row& r) { return {r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]}; }

int64_t insert_copy(db::Connection& c, const CopySource& src, const std::string& to_dept, const std::string& ref)
{
    // Needs the caller's transaction. The reference comes as its own argument because src.ref may
    // still be empty when the source has just been given one.
    const int64_t id = allocate_record_id(c, "entries");
    c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, user, "
          "department, ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '', ?11, ?12)",
          {id, src.article, src.card, src.color, src.size, src.qty, src.component, src.print_opt, now_datetime12(),
           STATUS_NEW, to_dept, ref});
    return id;
}

} // namespace

TransferLocalWrites record_transfer_request(int64_t entry_id, const std::string& from_dept, const std::string& to_dept,
                                            const std::string& sender)
{
    TransferLocalWrites w;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        bool assigned = false;
        const db::Value stored = c.scalar("SELECT ref FROM entries WHERE id = ?1", {entry_id});
        w.ref = reference_of(c, entry_id, stored, assigned);
        w.log_id = insert_log_row(c, entry_id, std::nullopt, from_dept, to_dept, w.ref, TRANSFER_TYPE_PENDING, sender);
        t.commit();
        // Set only after the commit, so a reference that was rolled back is not announced.
        w.source_changed = assigned;
    } catch (const db::DbError&) {
        // w may already hold a log id that the failed transaction did not keep, so an empty result
        // is returned instead.
        return {};
    }
    return w;
}

VerifiedTransferLocal apply_verified_transfer(int64_t entry_id, const std::string& from_dept,
                                              const std::string& to_dept, const std::string& sender,
                                              const std::string& token, const std::optional<CopySource>& fetched)
{
    VerifiedTransferLocal out;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        // Read within the transaction that inserts the copy, so the copy and the reference update
        // start from the same state of the source.
        const db::Rows rows = c.query(kReadSource, {entry_id});
        bool assigned = false;
        CopySource src;
        if (!rows.empty()) {
            src = copy_source_of(rows[0]);
            out.writes.ref = reference_of(c, entry_id, rows[0][7], assigned);
        } else if (fetched) {
            // No local row to give "REF-{id}" to: the copy carries it alone.
            src = *fetched;
            // A fetched batch 12 without a reference gives a copy with "REF-12". assigned stays
            // false, as no source row was updated here.
            out.writes.ref = src.ref.text().empty() ? transfer_ref_for(entry_id) : src.ref.text();
        } else {
            out.kind = VerifiedTransferLocal::Kind::SourceMissing;
            // Leaves before the first write; a noted token is not deleted and stays owed.
            return out;
        }
        out.writes.new_id = insert_copy(c, src, to_dept, out.writes.ref);
        out.writes.log_id = insert_log_row(c, entry_id, out.writes.new_id, from_dept, to_dept, out.writes.ref,
                                           TRANSFER_TYPE_PENDING, sender);
        // Deleting the note together with the copy means that neither can be committed without the
        // other: a token still noted has no committed copy behind it. An empty token means there
        // is no note to settle.
        if (!token.empty())
            c.run("DELETE FROM transfer_verifications WHERE entry_id = ?1 AND token = ?2", {entry_id, token});
        t.commit();
        out.writes.source_changed = assigned;
        out.kind = VerifiedTransferLocal::Kind::Applied;
    } catch (const db::DbError& e) {
        // Ids and reference gathered before the error belong to undone rows, so they are cleared
        // before the failure is reported.
        out = {};
        out.kind = VerifiedTransferLocal::Kind::Failed;
        out.error = e.what();
    }
    return out;
}

bool transfer_source_present(int64_t entry_id)
{
    db::Connection c = db::Connection::open();
    return !c.query("SELECT 1 FROM entries WHERE id = ?1", {entry_id}).empty();
}

std::string make_verification_token()
{
    static std::mutex m;
    // Initialised once, which the language makes thread-safe; two reads of the random device are
    // combined into a 64-bit seed. Later draws change the generator's state and therefore need the
    // lock below.
    static std::mt19937_64 gen{[] {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    }()};
    std::lock_guard lock(m);
    char buf[40];
    // Two 64-bit draws, each padded to 16 hex digits, always give 32 characters, which fit the
    // buffer with the terminator.
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                  static_cast<unsigned long long>(gen()));
    return buf;
}

void note_verification_token(int64_t entry_id, const std::string& token)
{
    db::Connection c = db::Connection::open();
    // The key is the pair of batch and token: noting the same pair again only renews noted_at,
    // while another token for the same batch gets its own row.
    c.run("INSERT OR REPLACE INTO transfer_verifications (entry_id, token, noted_at) VALUES (?1, ?2, ?3)",
          {entry_id, token, now_iso()});
}

std::vector<std::pair<int64_t, std::string>> owed_verification_tokens()
{
    std::vector<std::pair<int64_t, std::string>> out;
    try {
        db::Connection c = db::Connection::open();
        for (const auto& r : c.query("SELECT entry_id, token FROM transfer_verifications ORDER BY entry_id, noted_at"))
            out.emplace_back(r[0].to_int(), r[1].text());
    } catch (const db::DbError&) {
        // Drops rows read before the error, so callers get the full list or none.
        out.clear();
    }
    return out;
}

bool verification_token_owed(int64_t entry_id, const std::string& token)
{
    // An empty token is never owed, whatever the table holds. An unreadable table also gives
    // false, because the list is then empty.
    if (token.empty())
        return false;
    for (const auto& [id, t] : owed_verification_tokens())
        if (id == entry_id && t == token)
            return true;
    return false;
}

void drop_verification_token(int64_t entry_id, const std::string& token)
{
    try {
        db::Connection c = db::Connection::open();
        // Matches both columns, so other tokens noted for the same batch remain. A pair that is
        // not there deletes nothing and is no error.
        c.run("DELETE FROM transfer_verifications WHERE entry_id = ?1 AND token = ?2", {entry_id, token});
    } catch (const db::DbError&) {
        // A stale note is harmless: it only counts while the cloud record carries its token.
    }
}

ImmediateTransferLocal apply_immediate_transfer(int64_t entry_id, const std::string& to_dept,
                                                const std::string& username)
{
    ImmediateTransferLocal out;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        const db::Rows rows = c.query(kReadSource, {entry_id});
        // Unlike apply_verified_transfer there is no fetched document to fall back on: without a
        // local row nothing is created.
        if (rows.empty()) {
            out.kind = ImmediateTransferLocal::Kind::SourceMissing;
            return out;
        }
        bool assigned = false;
        out.writes.ref = reference_of(c, entry_id, rows[0][7], assigned);
        out.writes.new_id = insert_copy(c, copy_source_of(rows[0]), to_dept, out.writes.ref);
        // The sending department is the one stored in the batch, not one given by the caller. A
        // missing log id does not stop the commit below.
        out.writes.log_id = insert_log_row(c, entry_id, out.writes.new_id, rows[0][8].text(), to_dept, out.writes.ref,
                                           TRANSFER_TYPE_IMMEDIATE, username);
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
    db::Transaction t(c, true);
    // The snapshot must come before the UPDATE, since record_change is handed it as the earlier
    // state. Update and history share the transaction, so a pause is not kept without its history
    // step.
    const history::Snapshot before = history::snapshot(c, entry_id);
    c.run("UPDATE entries SET status = ?1, user = ?2, date = ?3 WHERE id = ?4",
          {STATUS_PAUSED, username, now_datetime24(), entry_id});
    history::record_change(c, entry_id, before, username);
    t.commit();
}

std::string account_department(const std::string& username)
{
    db::Connection c = db::Connection::open();
    return c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
}

} // namespace zorvik
