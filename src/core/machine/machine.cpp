/*
 * Builds the article menus and carries out the pause and run saves on the entries table. The two
 * menus differ only in the SQL and statuses they hand to pairs(), which adds the department
 * condition. Both saves take the same path: refusal() first, then one write transaction that
 * updates the newest matching batch or inserts a new one, and after the commit notify_mirror()
 * announces the id. A failure to reach the mirror is noted in the outcome but does not turn a
 * saved change into a failed one.
 */
#include "core/machine/machine.h"

#include "core/batches/entries.h"
#include "core/cloud_port.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/text.h"
#include "core/users/users.h"

#include <exception>
#include <optional>

namespace zorvik {
namespace {

bool blank(const std::string& s) { return trim(s).empty(); }

// Works on the caller's connection, so a save reads the account inside its own transaction. A
// username without a row gives '', the same answer as a role that sees all departments.
std::string department_limit(db::Connection& c, const std::string& username, const std::string& role)
{
    if (machine_all_departments_role(role))
        return {};
    auto rows = c.query("SELECT department FROM users WHERE username = ?", {username});
    return rows.empty() ? std::string() : rows[0][0].text();
}

// The query is sql_head, the optional department condition, then sql_tail. sql_head must therefore
// end inside its WHERE clause and hold one placeholder per entry of `statuses`, because the
// department is bound after them; a GROUP BY or ORDER BY belongs in sql_tail.
std::vector<ArticleCard> pairs(const std::string& sql_head, const std::string& sql_tail,
                               const std::vector<db::Value>& statuses, const std::string& username,
                               const std::string& role)
{
    std::vector<ArticleCard> out;
    try {
        db::Connection c = db::Connection::open();
        std::string limit;
        try {
            limit = department_limit(c, username, role);
        } catch (const db::DbError&) {
            limit.clear();
        }
        std::string sql = sql_head;
        std::vector<db::Value> params = statuses;
        if (!limit.empty()) {
            sql += " AND department = ?";
            params.emplace_back(limit);
        }
        sql += sql_tail;
        for (const auto& r : c.query(sql, params))
            out.emplace_back(r[0].text(), r[1].text());
    } catch (const db::DbError& e) {
        console_line(std::string("[Machine] Could not read the article list: ") + e.what());
        // Pairs read before the failure are dropped, so the menu is empty rather than cut short.
        out.clear();
    }
    return out;
}

// Hands the batch to the mirror; the text of a failure to even start it.
void notify_mirror(const Store& store, int64_t id, MachineOutcome& out)
{
    // Stands before the try, so a mirror that throws cannot keep the change from being published.
    store.publish({Collection::Entries, id});
    try {
        store.records()->changed(Collection::Entries, id);
    } catch (const std::exception& e) {
        out.sync_failed = true;
        out.sync_error = e.what();
    } catch (...) {
        out.sync_failed = true;
        out.sync_error = "unknown error";
    }
}

enum class Machine { Stop, Run };

// The refusals both saves share; nullopt when the save may go on.
std::optional<MachineOutcome::Kind> refusal(const std::string& article, const std::string& username,
                                            const std::string& role)
{
    // The first match decides the outcome: a viewer gets ViewOnly even when the account is
    // inactive or the article is blank.
    if (role == "viewer")
        return MachineOutcome::Kind::ViewOnly;
    if (!current_user_active(username))
        return MachineOutcome::Kind::Inactive;
    if (blank(article))
        return MachineOutcome::Kind::NoArticle;
    return std::nullopt;
}

// The newest batch of the article (and card) in one of `statuses`, within the limit.
std::optional<int64_t> newest_batch(db::Connection& c, const std::string& article, const std::string& card,
                                    const std::vector<std::string>& statuses, const std::string& limit)
{
    // Placeholders and params grow side by side and must stay in step: article, statuses, card,
    // department. Three statuses give "status IN (?, ?, ?)".
    std::string sql = "SELECT id FROM entries WHERE article = ? AND status IN (";
    std::vector<db::Value> params{article};
    for (size_t i = 0; i < statuses.size(); ++i) {
        sql += i ? ", ?" : "?";
        params.emplace_back(statuses[i]);
    }
    sql += ")";
    // An empty card does not mean "batches without a card": it drops the condition, so the newest
    // batch of the article counts whatever its card.
    if (!card.empty()) {
        sql += " AND card = ?";
        params.emplace_back(card);
    }
    if (!limit.empty()) {
        sql += " AND department = ?";
        params.emplace_back(limit);
    }
    sql += " ORDER BY id DESC LIMIT 1";
    db::Value v = c.scalar(sql, params);
    // Null means that no batch matched; the saves then insert a new one.
    if (v.is_null())
        return std::nullopt;
    return v.to_int();
}

void record_pause_details(db::Connection& c, int64_t entry_id, const std::string& when, const std::string& username,
                          const MachineStopInput& in)
{
    // One filled field is enough for a row, with the others stored as empty text; a pause with all
    // four empty leaves no row.
    if (in.size.empty() && in.box_name.empty() && in.component_name.empty() && in.pieces.empty())
        return;
    c.run("INSERT INTO machine_pause_details (entry_id, recorded_at, user, size, box_name, "
          "component_name, pieces) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {entry_id, when, username, in.size, in.box_name, in.component_name, in.pieces});
}

} // namespace

bool machine_all_departments_role(const std::string& role)
{
    return role == "admin" || role == "super_admin" || role == "super_viewer";
}

std::string machine_department_limit(const std::string& username, const std::string& role)
{
    if (machine_all_departments_role(role))
        return {};
    try {
        db::Connection c = db::Connection::open();
        return department_limit(c, username, role);
    } catch (const db::DbError&) {
        return {};
    }
}

std::vector<ArticleCard> get_pending_progress_new_article_cards(const std::string& username, const std::string& role)
{
    return pairs("SELECT DISTINCT article, card FROM entries WHERE status IN (?, ?, ?) "
                 "AND article IS NOT NULL AND card IS NOT NULL",
                 "", {STATUS_PENDING, STATUS_IN_PROGRESS, STATUS_NEW}, username, role);
}

std::vector<ArticleCard> get_stopped_article_cards(const std::string& username, const std::string& role)
{
    // The grouping goes in the tail because the department condition must come before it. Ordering
    // by MAX(id) ranks a pair by its newest paused batch: a pair with ids 4 and 9 comes before one
    // with id 7.
    return pairs("SELECT article, card FROM entries WHERE status = ? "
                 "AND article IS NOT NULL AND card IS NOT NULL",
                 " GROUP BY article, card ORDER BY MAX(id) DESC", {STATUS_PAUSED}, username, role);
}

MachineOutcome save_manual_stop(const Store& store, const MachineStopInput& in, const std::string& username,
                                const std::string& role)
{
    MachineOutcome out;
    if (auto r = refusal(in.article, username, role)) {
        out.kind = *r;
        return out;
    }
    try {
        db::Connection c = db::Connection::open();
        // The lookup and the write share one write transaction, so two windows
        // (or a download) never pause a batch that has changed meanwhile.
        db::Transaction t(c, true);
        // A failed account lookup is not caught separately here, as it is in pairs(): it ends the
        // whole save as Failed.
        const std::string limit = department_limit(c, username, role);
        const std::string now = now_datetime12();
        // With a limit set, an open batch of another department is not found, so the pause goes
        // into a new batch and leaves that one untouched.
        if (auto id = newest_batch(c, in.article, in.card, {STATUS_PENDING, STATUS_IN_PROGRESS, STATUS_NEW}, limit)) {
            c.run("UPDATE entries SET status = ?, date = ?, user = ? WHERE id = ?",
                  {STATUS_PAUSED, now, username, *id});
            out.id = *id;
            out.kind = MachineOutcome::Kind::Updated;
        } else {
            out.id = allocate_record_id(c, "entries");
            // No quantity: the upload sends 0 for it and the download keeps it null.
            c.run("INSERT INTO entries (id, article, card, color, size, qty, component, status, "
                  "date, user) VALUES (?, ?, ?, NULL, NULL, NULL, NULL, ?, ?, ?)",
                  {out.id, in.article, in.card, STATUS_PAUSED, now, username});
            out.kind = MachineOutcome::Kind::Added;
        }
        // Written before the commit, so the batch and its pause details are stored together.
        // out.id is set by either branch above, and `now` is the same time the batch carries.
        record_pause_details(c, out.id, now, username, in);
        t.commit();
    } catch (const db::DbError& e) {
        console_line(std::string("[MachineStop] DB error: ") + e.what());
        // The id and kind may already be set for a change that was not committed, so the outcome
        // starts afresh before it is marked Failed.
        out = MachineOutcome{};
        out.kind = MachineOutcome::Kind::Failed;
        out.error = e.what();
        return out;
    }
    notify_mirror(store, out.id, out);
    return out;
}

MachineOutcome save_manual_run(const Store& store, const MachineRunInput& in, const std::string& username,
                               const std::string& role)
{
    MachineOutcome out;
    if (auto r = refusal(in.article, username, role)) {
        out.kind = *r;
        return out;
    }
    // Notes of spaces alone become empty and so count as none below.
    const std::string notes = trim(in.notes);
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        const std::string limit = department_limit(c, username, role);
        const std::string now = now_datetime12();
        if (auto id = newest_batch(c, in.article, in.card, {STATUS_PAUSED}, limit)) {
            // Without notes the color column is left out of the update, so resuming keeps what the
            // batch already holds there.
            if (notes.empty())
                c.run("UPDATE entries SET status = ?, date = ?, user = ? WHERE id = ?",
                      {STATUS_IN_PROGRESS, now, username, *id});
            else
                c.run("UPDATE entries SET status = ?, date = ?, user = ?, color = ? WHERE id = ?",
                      {STATUS_IN_PROGRESS, now, username, notes, *id});
            out.id = *id;
            out.kind = MachineOutcome::Kind::Updated;
        } else {
            out.id = allocate_record_id(c, "entries");
            // Unlike a new paused batch, this one holds '' and 0 instead of NULL in its unset
            // fields; color is '' when there are no notes.
            c.run("INSERT INTO entries (id, article, card, color, size, qty, component, status, "
                  "date, user) VALUES (?, ?, ?, ?, '', 0, '', ?, ?, ?)",
                  {out.id, in.article, in.card, notes, STATUS_IN_PROGRESS, now, username});
            out.kind = MachineOutcome::Kind::Added;
        }
        t.commit();
    } catch (const db::DbError& e) {
        console_line(std::string("[MachineRun] DB error: ") + e.what());
        out = MachineOutcome{};
        out.kind = MachineOutcome::Kind::Failed;
        out.error = e.what();
        return out;
    }
    notify_mirror(store, out.id, out);
    return out;
}

} // namespace zorvik
