/*
 * Tells an upload pass which documents of a collection to look at, and removes the marks once they
 * are dealt with. A pass reads marks with their sequence numbers through documents_to_look_at,
 * does its work, and hands the same list to clear_read_marks. That deletes a mark only if its
 * number is unchanged, so a change made meanwhile is kept for the next pass. ChangeMarks tests,
 * clears and renews marks of single documents in the same table.
 */
#include "cloud/sync/sync_changes.h"

#include "cloud/sync/statement_run.h"

#include <algorithm>

namespace zorvik::cloud {

std::vector<ReadMark> documents_to_look_at(db::Connection& c, const std::string& collection)
{
    std::vector<ReadMark> out;
    std::vector<std::string> seen;
    {
        db::Statement st = c.prepare("SELECT doc_id, seq FROM sync_changes WHERE collection = ?1");
        st.bind(1, collection);
        while (st.step())
            out.emplace_back(st.text(0), st.integer(1));
    }
    {
        // The partial index (sync_state.cpp) with its own condition; without
        // statistics the planner would walk the collection's whole key range.
        const bool indexed =
            !c.scalar("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'sync_state_pending'").is_null();
        // INDEXED BY makes SQLite refuse the statement when the index does not exist, hence the
        // look into sqlite_master first.
        db::Statement st = c.prepare(std::string("SELECT doc_id FROM sync_state ") +
                                     (indexed ? "INDEXED BY sync_state_pending " : "") +
                                     "WHERE collection = ?1 AND "
                                     "((update_time IS NULL AND fingerprint <> '-') OR fingerprint = 'x')");
        st.bind(1, collection);
        while (st.step())
            seen.push_back(st.text(0));
    }
    // Each document is listed once, and a real mark wins over a pending state: marks a:5 and b:7
    // with pending b and c give a:5, b:7, c:0. The ids are sorted in a copy, so `out` keeps its
    // order.
    if (!seen.empty()) {
        std::vector<std::string> marked;
        marked.reserve(out.size());
        for (const auto& [id, seq] : out)
            marked.push_back(id);
        std::sort(marked.begin(), marked.end());
        for (auto& id : seen)
            if (!std::binary_search(marked.begin(), marked.end(), id))
                out.emplace_back(std::move(id), 0);
    }
    return out;
}

void clear_read_marks(db::Connection& c, const std::string& collection, const std::vector<ReadMark>& marks)
{
    if (marks.empty())
        return;
    db::Statement st = c.prepare("DELETE FROM sync_changes WHERE collection = ?1 AND doc_id = ?2 AND seq = ?3");
    for (const auto& [id, seq] : marks) {
        // Number 0 came from sync_state and has no mark to delete.
        if (seq <= 0)
            continue;
        st.bind(1, collection).bind(2, id).bind(3, db::Value(static_cast<long long>(seq)));
        run_to_end(st);
    }
}

// Opens its own connection and commits the deletions together; false reports a database error
// instead of throwing it.
bool clear_read_marks(const std::string& collection, const std::vector<ReadMark>& marks)
{
    if (marks.empty())
        return true;
    try {
        db::Connection c = db::Connection::open();
        db::Transaction t(c, true);
        clear_read_marks(c, collection, marks);
        t.commit();
        return true;
    } catch (const db::DbError&) {
        return false;
    }
}

// The statements belong to `c`, so the connection must outlive this object. The insert gives no
// seq and leaves the number to the table.
ChangeMarks::ChangeMarks(db::Connection& c, const std::string& collection) : m_collection(collection)
{
    m_has.emplace(c.prepare("SELECT 1 FROM sync_changes WHERE collection = ?1 AND doc_id = ?2"));
    m_clear.emplace(c.prepare("DELETE FROM sync_changes WHERE collection = ?1 AND doc_id = ?2"));
    m_add.emplace(c.prepare("INSERT INTO sync_changes (collection, doc_id) VALUES (?1, ?2)"));
}

void ChangeMarks::run(db::Statement& st, const std::string& doc_id)
{
    st.bind(1, m_collection).bind(2, doc_id);
    run_to_end(st);
}

bool ChangeMarks::has(const std::string& doc_id)
{
    if (!m_has)
        return false;
    m_has->bind(1, m_collection).bind(2, doc_id);
    bool found = false;
    try {
        // One step answers the question; the reset on both paths ends the read, so no lock stays
        // behind.
        found = m_has->step();
    } catch (...) {
        m_has->reset();
        throw;
    }
    m_has->reset();
    return found;
}

void ChangeMarks::clear(const std::string& doc_id)
{
    if (m_clear)
        run(*m_clear, doc_id);
}

void ChangeMarks::touch(const std::string& doc_id)
{
    if (!m_clear)
        return;
    // A new number: a pass in flight that read the old mark leaves this one.
    run(*m_clear, doc_id);
    run(*m_add, doc_id);
}

} // namespace zorvik::cloud
