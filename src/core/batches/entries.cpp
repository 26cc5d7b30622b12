/*
 * Writes batches to the entries table: saving new ones, merging edits, changing status, deleting,
 * and giving a completed batch its reference. The four main writes each put the row and its
 * history event into one transaction, and once it is committed the change is announced through the
 * Store. References come last: generate_and_lock_ref opens a connection and write transaction of
 * its own, so callers reach it only after their own transaction has ended. Most database errors
 * become a Kind or an empty value in the result; read_entry lets them through. The random source
 * behind references is shared state under one mutex.
 */
#include "core/batches/entries.h"

#include "core/batches/entry_history.h"
#include "core/cloud_port.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/text.h"
#include "core/users/users.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>

namespace zorvik {
namespace {

// Guards both g_random_source and the engine inside default_random_index, which has no lock of its
// own and is reached only through random_index.
std::mutex g_random_mutex;
RandomIndex g_random_source;

std::size_t default_random_index(std::size_t bound)
{
    // Nothing about a reference is secret; a seeded general-purpose engine will do.
    static std::mt19937_64 engine{std::random_device{}()};
    // Both ends of the distribution are inclusive, hence bound - 1: a bound of 10 gives 0 to 9. A
    // bound of 0 would wrap around to the largest size_t, so callers must pass at least 1.
    std::uniform_int_distribution<std::size_t> dist(0, bound - 1);
    return dist(engine);
}

std::size_t random_index(std::size_t bound)
{
    // The lock is held while an installed source runs, so a source must not draw a reference or
    // install another one itself: the mutex is not recursive.
    std::lock_guard lock(g_random_mutex);
    // The modulo keeps an installed source inside the range whatever it returns: with a bound of
    // 10, a result of 23 becomes 3.
    if (g_random_source)
        return g_random_source(bound) % bound;
    return default_random_index(bound);
}

bool is_admin_role(const std::string& role) { return role == "admin" || role == "super_admin"; }

bool is_incharge_role(const std::string& role) { return role == "incharge" || role == "super_incharge"; }

// The account's department: '' for none; nullopt when the account does not
// exist; throws when it cannot be read.
std::optional<std::string> account_department(db::Connection& c, const std::string& username)
{
    // A missing row and an empty department stay apart here because update_db_entry and
    // entry_change_permission treat a missing account as another department, while
    // department_for_new_batch folds both into "".
    auto rows = c.query("SELECT department FROM users WHERE username = ?", {username});
    if (rows.empty())
        return std::nullopt;
    return rows[0][0].text();
}

// Writes the completion time (and a date with the time of day) of a batch
// that has none yet. Part of the save of a batch chosen as "Completed".
void stamp_first_completion(db::Connection& c, int64_t id)
{
    auto rows = c.query("SELECT completed_at, date FROM entries WHERE id = ?", {id});
    if (rows.empty())
        return;
    // A completion time already stored is kept, so a second call for the same batch changes
    // nothing.
    if (!rows[0][0].text().empty())
        return;
    db::Transaction t(c);
    // A date that already carries a time of day is kept. A date-only one such as "2024-05-01" is
    // replaced, so that it shows when the batch was completed.
    if (date_has_time(rows[0][1].text()))
        c.run("UPDATE entries SET completed_at = ? WHERE id = ?", {now_iso(), id});
    else
        c.run("UPDATE entries SET completed_at = ?, date = ? WHERE id = ?", {now_iso(), now_datetime24(), id});
    t.commit();
}

// The status with its user and date, and the completion time when it is
// stamped now; the number of rows written.
int write_status(db::Connection& c, int64_t id, const std::string& status, const std::string& username,
                 bool stamp_completion)
{
    // The caller owns the transaction and the history event. The user and date move with every
    // status change; completed_at is touched only in this branch.
    if (stamp_completion)
        return c.run("UPDATE entries SET status = ?, user = ?, completed_at = ?, date = ? WHERE id = ?",
                     {status, username, now_iso(), now_datetime24(), id});
    return c.run("UPDATE entries SET status = ?, user = ?, date = ? WHERE id = ?",
                 {status, username, now_datetime24(), id});
}

} // namespace

const std::vector<std::string>& batch_statuses()
{
    // Built once on the first call; the returned reference stays valid afterwards, so callers may
    // keep it.
    static const std::vector<std::string> list(STATUSES.begin(), STATUSES.end());
    return list;
}

// --- References -----------------------------------------------------------

void set_ref_random_source(RandomIndex source)
{
    // Takes the same lock as a draw, so a source is not replaced while it is running. An empty
    // source brings back the default engine.
    std::lock_guard lock(g_random_mutex);
    g_random_source = std::move(source);
}

// Builds the prefix followed by BATCH_REF_LENGTH independent draws from the symbols. Whether the
// result is still free is not tested here; generate_and_lock_ref does that.
std::string draw_batch_ref()
{
    const std::size_t n = std::strlen(BATCH_REF_SYMBOLS);
    std::string ref = BATCH_REF_PREFIX;
    for (int i = 0; i < BATCH_REF_LENGTH; ++i)
        ref += BATCH_REF_SYMBOLS[random_index(n)];
    return ref;
}

bool is_batch_ref(const std::string& text)
{
    const std::string prefix = BATCH_REF_PREFIX;
    // The length is tested along with the prefix, before the scan, so that the iterator past the
    // prefix below stays inside the text.
    if (text.size() != prefix.size() + BATCH_REF_LENGTH || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Explicit ASCII ranges keep the test independent of the locale. Lower case is refused, and a
    // capital or digit passes without a look at BATCH_REF_SYMBOLS.
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                       [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); });
}

// Selects a constant because only the presence of a row matters: generate_and_lock_ref reads a
// null scalar as "this reference is free".
const char* batch_ref_taken_sql() { return "SELECT 1 FROM entries WHERE ref = ? LIMIT 1"; }

// Draws candidates until one is free, then stores it and marks it locked. An empty result covers
// three cases callers cannot tell apart: the batch is gone, BATCH_REF_DRAWS candidates were all
// taken, or the database failed. In each of them nothing is committed.
std::string generate_and_lock_ref(int64_t entry_id)
{
    try {
        db::Connection c = db::Connection::open();
        // One write transaction: no other local writer can take the candidate
        // between the test and the write.
        db::Transaction t(c, true);
        for (int i = 0; i < BATCH_REF_DRAWS; ++i) {
            const std::string candidate = draw_batch_ref();
            if (!c.scalar(batch_ref_taken_sql(), {candidate}).is_null())
                continue;
            // Must come before the update: element 10 supplies the old reference for the event
            // below, so this index has to follow the order of the snapshot's fields.
            const history::Snapshot before = history::snapshot(c, entry_id);
            // Replaces whatever reference the row holds, without testing for one. That is why
            // update_db_entry looks for an empty ref before it calls this.
            if (c.run("UPDATE entries SET ref = ?, ref_locked = 1 WHERE id = ?", {candidate, entry_id}) == 0)
                return {}; // the batch is gone
            // The batch's last user is the one whose completion drew it.
            history::record_event(c, entry_id, history::EventKind::RefLocked,
                                  c.scalar("SELECT user FROM entries WHERE id = ?", {entry_id}).text(),
                                  {{"ref", before ? (*before)[10] : std::string(), candidate}});
            t.commit();
            return candidate;
        }
        return {};
    } catch (const db::DbError&) {
        return {};
    }
}

bool date_has_time(const std::string& text)
{
    if (text.empty())
        return false;
    // Ten characters is the length of a plain "2024-05-01", which has no time. "2024-05-01 08:30"
    // and "2024-05-01T08:30" both count as having one.
    return text.find(' ') != std::string::npos || text.find('T') != std::string::npos || text.size() > 10;
}

// --- Saving -----------------------------------------------------------------

std::string department_for_new_batch(const std::string& role, const std::string& form_choice,
                                     const std::string& username)
{
    // An admin's choice is final even when it is empty: the account's own department is not
    // consulted.
    if (is_admin_role(role))
        return trim(form_choice);
    if (is_incharge_role(role)) {
        // They are offered the choice, so it is honoured; no choice keeps their own.
        auto chosen = trim(form_choice);
        if (!chosen.empty())
            return chosen;
    }
    try {
        // Reached by in-charge roles without a choice and by all roles that are neither admin nor
        // in-charge, whose form choice is ignored. A missing account and a failed read both end as
        // "", so the batch is then saved without a department.
        db::Connection c = db::Connection::open();
        return account_department(c, username).value_or(std::string());
    } catch (const db::DbError&) {
        return {};
    }
}

std::optional<int64_t> parse_whole_qty(const std::string& text)
{
    const std::string t = trim(text);
    if (t.empty())
        return std::nullopt;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // std::from_chars accepts a minus sign but no plus, so a leading plus is skipped by hand. A
    // lone "+" then leaves an empty range, which is refused below.
    if (*first == '+')
        ++first;
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // The whole text must be consumed: "12.5" stops at the point and is refused, while "-3" is
    // accepted. A number beyond 64 bits gives an error code instead of a wrapped value.
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return v;
}

std::string overlong_batch_field(const EntryFields& f)
{
    // The order matters when several fields are too long: the label of the first one in this table
    // is the one reported.
    const std::pair<const char*, const std::string*> fields[] = {
        {"Article", &f.article}, {"Card", &f.card},
        {"Color", &f.color},     {"Size", &f.size},
        {"Qty", &f.qty},         {"Component", &f.component},
        {"Print", &f.print_opt}, {"Date", &f.date},
        {"Status", &f.status},   {"Department", &f.department},
    };
    for (const auto& [label, text] : fields) {
        // Characters, not bytes: count the UTF-8 lead bytes.
        int64_t chars = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped. "é" is the two bytes C3
        // A9 and counts as one character. A text of exactly kMaxBatchFieldChars still passes.
        for (unsigned char ch : *text)
            chars += (ch & 0xC0) != 0x80;
        if (chars > kMaxBatchFieldChars)
            return label;
    }
    return {};
}

// Runs the refusals first, and the first one that applies decides the outcome, with nothing
// written. Then come the insert, the completion stamp, the reference and the announcement, in that
// order. Later steps may fail without undoing the saved batch.
SaveOutcome save_entry(const Store& store, const EntryFields& form, const std::string& username,
                       const std::string& role)
{
    SaveOutcome out;
    if (role == "viewer") {
        out.kind = SaveOutcome::Kind::ViewOnly;
        return out;
    }
    if (!current_user_active(username)) {
        out.kind = SaveOutcome::Kind::Inactive;
        return out;
    }
    if (form.article.empty()) {
        out.kind = SaveOutcome::Kind::EmptyArticle;
        return out;
    }
    out.field = overlong_batch_field(form);
    if (!out.field.empty()) {
        out.kind = SaveOutcome::Kind::TooLong;
        return out;
    }
    // A Qty that is not a whole number never reaches the cloud's integer
    // field, and a long one would be stored as a real with its digits lost.
    const std::optional<int64_t> qty = parse_whole_qty(form.qty);
    if (!qty) {
        out.kind = SaveOutcome::Kind::BadQty;
        return out;
    }
    // Settled before the write transaction starts, because it may read the account through a
    // second connection.
    const std::string department = department_for_new_batch(role, form.department, username);

    try {
        db::Connection c = db::Connection::open();
        {
            db::Transaction t(c, true);
            // The id is allocated in the same write transaction as the insert, so no other local
            // writer comes between the two, and a rollback covers both.
            const int64_t id = allocate_record_id(c, "entries");
            // The date stored is today's, not form.date, and the quantity goes in as the parsed
            // integer instead of the typed text.
            c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                  "date, status, user, department) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  {id, form.article, form.card, form.color, form.size, *qty, form.component, form.print_opt,
                   today_text(), form.status, username, department});
            out.id = id;
            history::record_creation(c, id, username);
            t.commit();
        }
        out.kind = SaveOutcome::Kind::Saved;
        // The batch is already committed here. The stamp has its own transaction and its own
        // catch, so a failure cannot turn the outcome into Failed.
        if (form.status == STATUS_COMPLETED) {
            try {
                stamp_first_completion(c, out.id);
            } catch (const db::DbError&) {
                // The batch stays saved as "Completed" with its date-only date.
            }
        }
    } catch (const db::DbError& e) {
        // Returns before the reference and the announcement. The id may already be set when the
        // commit is what failed, so callers must go by kind.
        console_line(std::string("[SaveEntry] DB error: ") + e.what());
        out.kind = SaveOutcome::Kind::Failed;
        out.error = e.what();
        return out;
    }
    // The connection above is closed by now. An empty reference does not change the outcome: the
    // batch remains Saved.
    if (form.status == STATUS_COMPLETED)
        out.ref = generate_and_lock_ref(out.id);
    // Announced after the reference is drawn, so whoever reads the batch again in response finds
    // the reference in it.
    store.records()->changed(Collection::Entries, out.id);
    store.publish({Collection::Entries, out.id});
    return out;
}

// --- Status changes -----------------------------------------------------------

bool update_status_allows(const std::string& current, const std::string& chosen)
{
    // Completed is final on this path. From In Progress only Pending, Completed and Cancelled are
    // open, so choosing In Progress again is refused. From the other statuses every choice passes.
    if (current == STATUS_COMPLETED)
        return false;
    if (current == STATUS_IN_PROGRESS)
        return chosen == STATUS_PENDING || chosen == STATUS_COMPLETED || chosen == STATUS_CANCELLED;
    return true;
}

bool mark_status_allows(const std::string& current, const std::string& chosen)
{
    if (current == STATUS_COMPLETED)
        return false;
    // Looser than update_status_allows: a batch in progress is only kept from going back to New,
    // and choosing In Progress again passes.
    if (current == STATUS_IN_PROGRESS)
        return chosen != STATUS_NEW;
    return true;
}

bool edit_status_allows(const std::string& current, const std::string& typed)
{
    // The edit window has just this one rule. Unlike the two tests above, it lets a completed
    // batch take another status.
    return !(current == STATUS_IN_PROGRESS && typed == STATUS_NEW);
}

StatusOutcome apply_status(const Store& store, int64_t id, const std::string& chosen, const std::string& shown_status,
                           const std::string& username)
{
    StatusOutcome out;
    const bool completing = chosen == STATUS_COMPLETED;
    bool written = false;
    try {
        // Declared outside the inner try so that both outlive it and serve the write. The
        // transaction is declared after the connection and is therefore destroyed first: an early
        // return rolls back while the connection is still open.
        std::optional<db::Connection> conn;
        // Test and write inside one write transaction, so a change made by
        // another window or a download cannot slip in between.
        std::optional<db::Transaction> t;
        std::string stored = shown_status;
        std::string completed_at;
        try {
            conn.emplace(db::Connection::open());
            t.emplace(*conn, true);
            auto& c = *conn;
            auto rows = c.query("SELECT status, completed_at FROM entries WHERE id = ?", {id});
            if (rows.empty()) {
                out.kind = StatusOutcome::Kind::Missing;
                return out;
            }
            stored = rows[0][0].text();
            completed_at = rows[0][1].text();
        } catch (const db::DbError& e) {
            // Only a busy database ends the attempt here. After other errors the status the user
            // saw stands in for the stored one, and the write below is still tried.
            if (e.busy()) {
                // Another writer holds the file: a second wait for the write
                // would fail the same way, so nothing is written or started.
                out.error = e.what();
                console_line("[StatusUpdate] DB error: " + out.error);
                return out;
            }
            stored = shown_status;
            completed_at.clear();
        }
        // Tested separately although update_status_allows refuses Completed too, so that the
        // caller can tell a finished batch from a transition that is not allowed.
        if (stored == STATUS_COMPLETED) {
            out.kind = StatusOutcome::Kind::CompletedRefused;
            return out;
        }
        if (!update_status_allows(stored, chosen)) {
            out.kind = StatusOutcome::Kind::InvalidTransition;
            return out;
        }
        // Fills in only what the inner try did not reach: if opening worked but starting the
        // transaction failed, the connection is used again.
        if (!conn)
            conn.emplace(db::Connection::open());
        auto& c = *conn;
        if (!t)
            t.emplace(c, true);
        const history::Snapshot before = history::snapshot(c, id);
        // A completion time already stored is kept. This happens when the edit window moved a
        // completed batch back, since that save leaves completed_at as it was.
        const int n = write_status(c, id, chosen, username, completing && completed_at.empty());
        if (n == 0) {
            out.kind = StatusOutcome::Kind::Missing;
            return out;
        }
        history::record_change(c, id, before, username);
        t->commit();
        // Set only after the commit, so a commit that throws leaves it false, and neither a
        // reference nor an announcement follows.
        written = true;
    } catch (const db::DbError& e) {
        // Rolled back by the Transaction; the reference is still attempted.
        out.error = e.what();
        console_line("[StatusUpdate] DB error: " + out.error);
    }
    out.kind = written ? StatusOutcome::Kind::Changed : StatusOutcome::Kind::DbError;
    // The connection is closed here: the reference is written through one of its own.
    // A failed write draws no reference.
    if (completing && written)
        out.ref = generate_and_lock_ref(id);
    // A failed write starts nothing: the dialog stays open for another try.
    if (written) {
        store.records()->changed(Collection::Entries, id);
        store.publish({Collection::Entries, id});
    }
    return out;
}

StatusOutcome set_status(const Store& store, int64_t id, const std::string& chosen, const std::string& shown_status,
                         const std::string& username)
{
    StatusOutcome out;
    // Refusals the shown status already decides are made without opening the database.
    if (shown_status == STATUS_COMPLETED) {
        out.kind = StatusOutcome::Kind::CompletedRefused;
        return out;
    }
    if (!mark_status_allows(shown_status, chosen)) {
        out.kind = StatusOutcome::Kind::InvalidTransition;
        return out;
    }
    const bool completing = chosen == STATUS_COMPLETED;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        // A batch completed meanwhile (another window, a download) keeps its
        // completion and its reference, which its transferred copies share.
        auto stored = c.query("SELECT status FROM entries WHERE id = ?", {id});
        if (stored.empty()) {
            out.kind = StatusOutcome::Kind::Missing;
            return out;
        }
        if (stored[0][0].text() == STATUS_COMPLETED) {
            out.kind = StatusOutcome::Kind::CompletedRefused;
            return out;
        }
        const history::Snapshot before = history::snapshot(c, id);
        // Completing here writes a new completion time whatever completed_at holds; apply_status
        // writes one only when it is empty.
        const int n = write_status(c, id, chosen, username, completing);
        if (n == 0) {
            out.kind = StatusOutcome::Kind::Missing;
            return out;
        }
        history::record_change(c, id, before, username);
        t.commit();
    } catch (const db::DbError& e) {
        out.kind = StatusOutcome::Kind::DbError;
        out.error = e.what();
        console_line(std::string("[StatusUpdate] DB error: ") + e.what());
        return out;
    }
    out.kind = StatusOutcome::Kind::Changed;
    if (completing)
        out.ref = generate_and_lock_ref(id);
    store.publish({Collection::Entries, id});
    return out;
}

// --- Reading, editing, deleting -------------------------------------------------

std::optional<StoredEntry> read_entry(int64_t id)
{
    // Errors pass through to the caller, so nullopt means only that the row does not exist. The
    // indexes below follow the column order of the SELECT; a column added in the middle shifts
    // those after it.
    db::Connection c = db::Connection::open();
    auto rows = c.query("SELECT id, article, card, color, size, qty, component, print_opt, date, "
                        "status, department, ref, user FROM entries WHERE id = ?",
                        {id});
    if (rows.empty())
        return std::nullopt;
    const auto& r = rows[0];
    StoredEntry e;
    e.id = r[0].to_int();
    e.article = r[1].text();
    e.card = r[2].text();
    e.color = r[3].text();
    e.size = r[4].text();
    e.qty = r[5].text();
    e.component = r[6].text();
    e.print_opt = r[7].text();
    e.date = r[8].text();
    e.status = r[9].text();
    e.department = r[10].text();
    e.ref = r[11].text();
    e.user = r[12].text();
    return e;
}

EntryPermission entry_change_permission(int64_t id, const std::string& username, const std::string& role)
{
    // These roles are allowed without a look at the row, so the Missing answer can only reach a
    // department_incharge.
    if (is_admin_role(role) || is_incharge_role(role))
        return EntryPermission::Allowed;
    if (role != "department_incharge")
        return EntryPermission::Denied;
    try {
        db::Connection c = db::Connection::open();
        auto stored = c.query("SELECT department FROM entries WHERE id = ?", {id});
        if (stored.empty())
            return EntryPermission::Missing;
        auto own = account_department(c, username);
        if (!own)
            return EntryPermission::OtherDepartment;
        return stored[0][0].text() == *own ? EntryPermission::Allowed : EntryPermission::OtherDepartment;
    } catch (const db::DbError&) {
        // Kept apart from a refusal so that the caller can tell "not yours" from "could not be
        // checked".
        return EntryPermission::CheckFailed;
    }
}

bool typed_value_wins(const std::string& field, const std::string& stored, const std::string& typed)
{
    if (field != "Status")
        return false;
    // Completed outranks Cancelled, and both outrank the rest. The comparison is strict, so a tie
    // leaves the stored value: typed Completed beats stored Cancelled (2 > 1), but typed Pending
    // does not beat stored New (0 > 0).
    auto rank = [](const std::string& s) { return s == STATUS_COMPLETED ? 2 : s == STATUS_CANCELLED ? 1 : 0; };
    return rank(typed) > rank(stored);
}

namespace {

// The edit window's fields with their labels and columns, in label order.
struct EditField {
    const char* label;
    const char* column;
    // Pointers to members let one loop compare the typed and the loaded value of each field
    // without naming the fields.
    std::string EntryFields::*typed;
    std::string StoredEntry::*loaded;
};
// The order is relied on by position: Qty is index 4, Status is kStatusField, and the SELECT in
// update_db_entry that fetches the stored values lists its columns in this same order. Moving a
// row means changing all three.
constexpr EditField kEditFields[] = {
    {"Article", "article", &EntryFields::article, &StoredEntry::article},
    {"Card", "card", &EntryFields::card, &StoredEntry::card},
    {"Color", "color", &EntryFields::color, &StoredEntry::color},
    {"Size", "size", &EntryFields::size, &StoredEntry::size},
    {"Qty", "qty", &EntryFields::qty, &StoredEntry::qty},
    {"Component", "component", &EntryFields::component, &StoredEntry::component},
    {"Print", "print_opt", &EntryFields::print_opt, &StoredEntry::print_opt},
    {"Date", "date", &EntryFields::date, &StoredEntry::date},
    {"Status", "status", &EntryFields::status, &StoredEntry::status},
    {"Department", "department", &EntryFields::department, &StoredEntry::department},
};
// Position of Status in kEditFields, counted from 0 at Article.
constexpr size_t kStatusField = 8;

} // namespace

// Without `loaded` every field is written. With it the save is a three-way merge of the loaded,
// stored and typed values, made inside one write transaction. A completion stamp, a reference and
// the announcement follow the commit.
EditOutcome update_db_entry(const Store& store, int64_t id, const EntryFields& typed, const std::string& username,
                            const std::string& role, const StoredEntry* loaded, bool changed_elsewhere)
{
    EditOutcome out;
    if (!current_user_active(username)) {
        out.kind = EditOutcome::Kind::Inactive;
        return out;
    }
    out.field = overlong_batch_field(typed);
    if (!out.field.empty()) {
        out.kind = EditOutcome::Kind::TooLong;
        return out;
    }
    // The fields this save writes: all of them, or with `loaded` those typed
    // differently from what the window was opened with once the batch has
    // changed since (decided again inside the write).
    std::array<bool, std::size(kEditFields)> typed_here{};
    for (size_t i = 0; i < std::size(kEditFields); ++i)
        typed_here[i] = !loaded || typed.*kEditFields[i].typed != loaded->*kEditFields[i].loaded;
    // A whole number is stored as one; an older stored value that is not one
    // may be kept as it is, but not typed anew.
    db::Value qty_value(typed.qty);
    if (const auto whole = parse_whole_qty(typed.qty)) {
        qty_value = db::Value(static_cast<long long>(*whole));
    } else if (typed_here[4] || !loaded) {
        // Text that is not a whole number passes only if it equals the stored value: with "12 pcs"
        // stored, "12 pcs" is kept and "13 pcs" is BadQty. A failed read leaves this unset and
        // also ends as BadQty.
        std::optional<std::string> stored_qty;
        try {
            db::Connection c = db::Connection::open();
            auto q = c.query("SELECT qty FROM entries WHERE id = ?", {id});
            if (!q.empty())
                stored_qty = q[0][0].text();
        } catch (const db::DbError&) {
        }
        if (!stored_qty || *stored_qty != typed.qty) {
            out.kind = EditOutcome::Kind::BadQty;
            return out;
        }
    }
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT status, department FROM entries WHERE id = ?", {id});
        if (rows.empty()) {
            out.kind = EditOutcome::Kind::Missing;
            return out;
        }
        // A status left as it was loaded is not written, so it moves nothing.
        if (typed_here[kStatusField] && !edit_status_allows(rows[0][0].text(), typed.status)) {
            out.kind = EditOutcome::Kind::InvalidTransition;
            return out;
        }
        if (role == "department_incharge") {
            // No account row counts as another department, as when the window opened.
            auto own = account_department(c, username);
            if (!own || rows[0][1].text() != *own) {
                out.kind = EditOutcome::Kind::OtherDepartment;
                return out;
            }
        }
    } catch (const db::DbError&) {
        // These tests never block the save when they cannot run.
    }

    bool completing = typed.status == STATUS_COMPLETED;
    bool needs_ref = false;
    try {
        db::Connection c = db::Connection::open();
        {
            // Immediate: the stored values compared are the ones written over.
            db::Transaction t(c, loaded != nullptr);
            std::array<bool, std::size(kEditFields)> write{};
            // Stays all true when nothing changed since loading: untouched fields are then written
            // back with the values they already have.
            write.fill(true);
            if (loaded) {
                auto now = c.query("SELECT article, card, color, size, qty, component, print_opt, date, status, "
                                   "department FROM entries WHERE id = ?",
                                   {id});
                if (now.empty()) {
                    out.kind = EditOutcome::Kind::Missing;
                    return out;
                }
                bool differs = false;
                for (size_t i = 0; i < std::size(kEditFields); ++i)
                    differs = differs || now[0][i].text() != loaded->*kEditFields[i].loaded;
                // The caller's flag counts even when no field differs now, for instance after a
                // change that was reversed.
                out.changed_elsewhere = changed_elsewhere || differs;
                if (differs) {
                    for (size_t i = 0; i < std::size(kEditFields); ++i) {
                        const EditField& f = kEditFields[i];
                        const std::string stored = now[0][i].text();
                        const std::string& mine = typed.*f.typed;
                        // Suppose Color was loaded as "Red" and is now stored as "Blue". Left at
                        // "Red" it is not written and "Blue" stays. Typed as "Blue" it agrees and
                        // is no conflict. Typed as "Green" it is a conflict, which the stored
                        // "Blue" wins.
                        write[i] = typed_here[i];
                        const bool theirs = stored != loaded->*f.loaded;
                        if (!typed_here[i] || !theirs || stored == mine)
                            continue;
                        const bool mine_stays = typed_value_wins(f.label, stored, mine);
                        write[i] = mine_stays;
                        // The kept value comes first and the dropped one second, whichever side
                        // won.
                        out.conflicts.push_back({f.label, mine_stays ? mine : stored, mine_stays ? stored : mine});
                    }
                    // When the status is not written, the typed one says nothing about the row. A
                    // batch opened as Completed and since moved to Pending elsewhere must not be
                    // stamped or given a reference by this save.
                    if (!write[kStatusField])
                        completing = completing && now[0][kStatusField].text() == STATUS_COMPLETED;
                }
            }
            const history::Snapshot before = history::snapshot(c, id);
            std::string sql = "UPDATE entries SET ";
            std::vector<db::Value> params;
            for (size_t i = 0; i < std::size(kEditFields); ++i) {
                if (!write[i])
                    continue;
                // Column names come from the fixed table; the values are bound as parameters in
                // the same order.
                sql += std::string(kEditFields[i].column) + " = ?, ";
                params.push_back(i == 4 ? qty_value : db::Value(typed.*kEditFields[i].typed));
            }
            // The user is written on every save, which also closes the list after the trailing
            // comma. If no field is to be written, the statement is still valid.
            sql += "user = ? WHERE id = ?";
            params.emplace_back(username);
            params.emplace_back(id);
            const int n = c.run(sql, params);
            if (n == 0) {
                out.kind = EditOutcome::Kind::Missing;
                return out;
            }
            history::record_change(c, id, before, username);
            t.commit();
        }
        if (completing) {
            try {
                // A transaction of its own after the edit is committed, so a failure here loses
                // only the stamp.
                db::Transaction t(c);
                c.run("UPDATE entries SET completed_at = ?, date = ? WHERE id = ?", {now_iso(), now_datetime24(), id});
                t.commit();
            } catch (const db::DbError&) {
            }
            try {
                // A batch that already has a reference keeps it. If this read fails, none is
                // drawn.
                needs_ref = c.scalar("SELECT ref FROM entries WHERE id = ?", {id}).text().empty();
            } catch (const db::DbError&) {
            }
        }
    } catch (const db::DbError& e) {
        console_line(std::string("[EditEntry] DB error: ") + e.what());
        out.kind = EditOutcome::Kind::Failed;
        out.error = e.what();
        // The merge may have filled these before the write failed. They are cleared because none
        // of it was stored.
        out.changed_elsewhere = false;
        out.conflicts.clear();
        return out;
    }
    out.kind = EditOutcome::Kind::Updated;
    if (needs_ref)
        out.ref = generate_and_lock_ref(id);
    store.records()->changed(Collection::Entries, id);
    store.publish({Collection::Entries, id});
    return out;
}

DeleteOutcome delete_entry_row(const Store& store, int64_t id, const std::string& username)
{
    DeleteOutcome out;
    try {
        db::Connection c = db::Connection::open();
        // The deletion and its history event are committed together, so neither is stored without
        // the other.
        db::Transaction t(c);
        if (c.run("DELETE FROM entries WHERE id = ?", {id}) == 0) {
            out.kind = DeleteOutcome::Kind::Missing;
            return out;
        }
        history::record_event(c, id, history::EventKind::Deleted, username);
        t.commit();
        out.kind = DeleteOutcome::Kind::Deleted;
        // Comes after the commit, so a deletion that was rolled back is not announced.
        store.records()->deleted(Collection::Entries, id);
        store.publish({Collection::Entries, id, RecordChange::Kind::Deleted});
    } catch (const db::DbError& e) {
        console_line(std::string("[DeleteEntry] DB error: ") + e.what());
        out.kind = DeleteOutcome::Kind::Failed;
        out.error = e.what();
    }
    return out;
}

// --- Log --------------------------------------------------------------------

std::optional<LogAccount> entry_log_account(const std::string& row_user)
{
    // A row without a user and a user without an account both give nullopt, the first without a
    // lookup.
    if (row_user.empty())
        return std::nullopt;
    auto info = get_user_info(row_user);
    if (!info)
        return std::nullopt;
    return LogAccount{info->username, info->fullname, info->role, info->mobile};
}

} // namespace zorvik
