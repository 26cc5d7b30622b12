#include "support/sync_model.h"

#include "core/clock.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_layouts.h"
#include "cloud/sync/sync_state.h"
#include "support/cloud_state.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace zorvik::test {
namespace {

namespace fs = std::filesystem;

// One simulated machine with its own folder and database. The online flag is the model's own: it
// decides whether an operation makes cloud calls, while the server keeps running and its random
// faults come on top.
struct Workstation {
    fs::path folder;
    bool legacy = false;
    bool online = true;
};

// Ledger entry for an edit made on a program workstation. Edits of the legacy workstation are not
// entered, so the final check does not demand that they survive.
struct Edit {
    std::string token; // the record (its `card`, never edited)
    std::string field;
    std::string value;
    int seq = 0;
    bool by_program = true;
};

// edit() draws an index with pick(4) here and random_value() one with pick(6) from the statuses,
// so those numbers must change together with the lists.
const char* kFields[] = {"article", "color", "qty", "status"};
const char* kStatuses[] = {"New", "In Progress", "Pending", "Paused", "Completed", "Cancelled"};

class Model {
public:
    Model(const SyncModelOptions& o, const fs::path& root, StandInCloud& cloud) : m_o(o), m_cloud(cloud), m_rng(o.seed)
    {
        for (int i = 0; i < 3; ++i) {
            Workstation w;
            w.folder = root / ("ws" + std::to_string(i));
            // Index 2 is the legacy workstation. check() relies on this: its loops over deletions
            // and conflicts stop at w < 2 to cover just the two program workstations.
            w.legacy = i == 2;
            fs::create_directories(w.folder);
            // The folder must be selected before init_db(), so that each workstation gets a
            // database of its own.
            set_app_folder(w.folder);
            init_db();
            m_ws.push_back(w);
        }
    }

    SyncModelResult run()
    {
        // The faults use the same seed as the operations, so a failure message that names the seed
        // identifies both sequences.
        m_cloud.set_random_faults(m_o.seed, m_o.fault_probability, std::chrono::milliseconds(15));
        // Time goes on between operations (downloads ask for what was written
        // since the last one), and half-way every clock is put back 4 hours,
        // more than the downloads' margin.
        auto clock = std::make_shared<FixedClock>(now());
        set_clock(clock);
        for (int i = 0; i < m_o.operations; ++i) {
            ++m_seq;
            clock->advance(std::chrono::seconds(5));
            // With 100 operations the jump comes at i == 50: the clock has gained 255 seconds by
            // then and falls 4 hours, so later writes carry earlier local times than those already
            // synced.
            if (i == m_o.operations / 2)
                clock->set(clock->now() - std::chrono::hours(4));
            step();
        }
        m_result.operations = m_o.operations;
        m_result.faults = m_cloud.faults_injected();
        // The faults end before settling, because a request failed in the last round would have no
        // later pass to repeat it and would show up as a lost record.
        m_cloud.clear_faults();
        // settle() replaces the transport timeouts, so the caller's options are saved here and put
        // back before the check.
        const auto transport = cloud::http::transport_options();
        settle();
        cloud::http::set_transport_options(transport);
        check();
        return m_result;
    }

private:
    // Returns 0 to n - 1. n must be at least 1, which is why callers return early on an empty
    // record list. The sequence for a seed can differ between standard libraries, as the
    // distribution's algorithm is not fixed by the C++ standard.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    void use(int w) { set_app_folder(m_ws[w].folder); }

    // Lists (id, token) pairs present in the database of workstation w. With program_made_only it
    // takes records created on either program workstation, so 0 can edit what 1 made once it has
    // arrived; without it, just the records w created itself. Sorting by id keeps a random index
    // pointing at the same record when a seed is repeated.
    std::vector<std::pair<int64_t, std::string>> local_records(bool program_made_only, int w)
    {
        use(w);
        std::vector<std::pair<int64_t, std::string>> out;
        auto c = db::Connection::open();
        for (const auto& r : c.query("SELECT id, card FROM entries ORDER BY id")) {
            const std::string token = r[1].text();
            auto it = m_creator.find(token);
            // A card that is not in the ledger was not made by this model and is left alone.
            if (it == m_creator.end())
                continue;
            if (program_made_only && m_ws[it->second].legacy)
                continue;
            if (!program_made_only && it->second != w)
                continue;
            out.emplace_back(r[0].to_int(), token);
        }
        return out;
    }

    // Text values contain the operation number, for example "color-17-512", so two operations
    // cannot produce the same one. Quantities (1 to 500) and statuses come from small ranges and
    // can repeat.
    std::string random_value(const std::string& field)
    {
        if (field == "qty")
            return std::to_string(1 + pick(500));
        if (field == "status")
            return kStatuses[pick(6)];
        return field + "-" + std::to_string(m_seq) + "-" + std::to_string(pick(1000));
    }

    // Performs one operation on one random workstation. The draw from 0 to 99 sets the weights: 25
    // add, 30 edit, 7 delete, 5 connection change, 7 download, 26 sync pass; a draw of 58, for
    // instance, deletes. Downloads and sync passes do nothing while the workstation is offline.
    void step()
    {
        const int w = pick(3);
        Workstation& ws = m_ws[w];
        const int kind = pick(100);
        if (m_trace)
            std::fprintf(stderr, "op %d ws %d kind %d online %d\n", m_seq, w, kind, ws.online ? 1 : 0);
        if (ws.legacy)
            return legacy_step(w, kind);
        use(w);
        // A lost connection ends auto-sync; the monitor brings it back at its next poll.
        if (ws.online && !cloud::is_firebase_ready())
            cloud::set_online(true);
        if (kind < 25) {
            add(w);
        } else if (kind < 55) {
            edit(w);
        } else if (kind < 62) {
            remove(w);
        } else if (kind < 67) {
            // Going offline just flips the flag. Coming back downloads first and then uploads, so
            // changes made offline meet the newer cloud state before they are sent.
            ws.online = !ws.online;
            if (ws.online) { // the monitor's restore
                cloud::download_all_from_firestore();
                cloud::sync_entries_to_firestore();
            }
        } else if (kind < 74) {
            if (ws.online)
                cloud::download_all_from_firestore(); // a restart or a restore
        } else if (ws.online) {
            cloud::sync_entries_to_firestore(); // the auto-sync pass
            cloud::process_pending_entry_sync_once();
        }
    }

    void add(int w)
    {
        // The token goes into the card column and travels with the document. The check matches
        // records by it rather than by id, because an id can differ between copies and that is one
        // of the errors looked for.
        const std::string token = "R" + std::to_string(m_result.records++);
        m_creator[token] = w;
        // The inner block closes the transaction and the connection before the sync call below.
        // Allocating the id and inserting the row share one transaction, so the id is not taken
        // without its row.
        int64_t id = 0;
        {
            auto c = db::Connection::open();
            db::Transaction t(c, true);
            id = allocate_record_id(c, "entries");
            c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, "
                  "department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Red', '40', 1, 'Upper', 'No', "
                  "'2026-12-21', 'New', 'Cutting', '', 0, 'ann')",
                  {id, "article of " + token, token});
            t.commit();
        }
        if (m_ws[w].online)
            cloud::sync_entry_with_enqueue(id);
    }

    // Changes one field of a program-made record and enters it in the ledger even when offline,
    // since a later pass still owes that value to the cloud.
    void edit(int w)
    {
        auto recs = local_records(true, w);
        if (recs.empty())
            return;
        const auto [id, token] = recs[pick(static_cast<int>(recs.size()))];
        const std::string field = kFields[pick(4)];
        const std::string value = random_value(field);
        {
            auto c = db::Connection::open();
            // Setting the value a field already holds changes nothing.
            if (c.scalar("SELECT \"" + field + "\" FROM entries WHERE id = ?1", {id}).text() == value)
                return;
            if (field == "qty")
                c.run("UPDATE entries SET qty = ?1 WHERE id = ?2", {std::stoll(value), id});
            else
                c.run("UPDATE entries SET \"" + field + "\" = ?1 WHERE id = ?2", {value, id});
        }
        m_edits.push_back({token, field, value, m_seq, true});
        if (m_trace)
            std::fprintf(stderr, "  edit %s id %lld %s = %s\n", token.c_str(), static_cast<long long>(id),
                         field.c_str(), value.c_str());
        if (m_ws[w].online)
            cloud::sync_entry_with_enqueue(id);
    }

    // Deletes a program-made record locally and remembers its token; the row is gone by then, so
    // the cloud side works from the id alone.
    void remove(int w)
    {
        auto recs = local_records(true, w);
        if (recs.empty())
            return;
        const auto [id, token] = recs[pick(static_cast<int>(recs.size()))];
        if (m_trace)
            std::fprintf(stderr, "  delete %s id %lld\n", token.c_str(), static_cast<long long>(id));
        db::Connection::open().run("DELETE FROM entries WHERE id = ?1", {id});
        m_deleted.insert(token);
        if (m_ws[w].online)
            cloud::delete_entry_in_firestore(id);
        else
            cloud::mark_deletion_pending("entries", std::to_string(id)); // what an offline delete leaves
    }

    // --- the older program, by its rules ---
    cloud::FieldMap legacy_document(const db::Row& row)
    {
        auto d = cloud::entry_document(row);
        cloud::FieldMap f = d ? d.value : cloud::FieldMap{};
        f["last_synced"] = now_iso();
        return f;
    }

    // Sends the complete local row for each id, with no precondition and without looking at the
    // result. A stale local copy therefore overwrites newer cloud fields, which is the behaviour
    // the program workstations must cope with. Ids without a row add no write.
    void legacy_upload(const std::vector<int64_t>& ids)
    {
        auto client = cloud::db_client();
        if (!client)
            return;
        std::vector<cloud::FirestoreClient::Write> writes;
        auto c = db::Connection::open();
        for (int64_t id : ids) {
            db::Rows rows = c.query("SELECT * FROM entries WHERE id = ?1", {id});
            for (auto& r : rows.rows) {
                // Points the row at the column names of its own result set, which is alive for the
                // whole loop body, before the row is turned into a document.
                r.names = &rows.names;
                writes.push_back({"entries", std::to_string(id), legacy_document(r)});
            }
        }
        if (!writes.empty())
            client->write_many(writes); // blind whole documents
    }

    // One operation by the older program's rules, weighted 25 add, 20 edit, 10 connection change,
    // 15 download, 30 upload. It edits just the article of records it created and has no deletion.
    // Reconnecting downloads but does not upload what was changed offline; that waits for a later
    // upload.
    void legacy_step(int w, int kind)
    {
        use(w);
        Workstation& ws = m_ws[w];
        if (kind < 25) {
            const std::string token = "R" + std::to_string(m_result.records++);
            m_creator[token] = w;
            auto c = db::Connection::open();
            // The insert names no id, so SQLite assigns one from this database alone. If the
            // highest id here is 7 the new row normally gets 8, which another workstation may
            // already have given to a different record.
            c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, "
                  "department, ref, ref_locked, user) VALUES (?1, ?2, 'Blue', '41', 2, 'Sole', 'No', '2026-12-21', "
                  "'New', 'Stitching', '', 0, 'old')",
                  {"article of " + token, token});
            // last_insert_rowid() belongs to a connection, so it has to be asked on the one that
            // did the insert.
            const int64_t id = c.scalar("SELECT last_insert_rowid()").to_int();
            if (ws.online)
                legacy_upload({id});
        } else if (kind < 45) {
            auto recs = local_records(false, w);
            if (recs.empty())
                return;
            const auto [id, token] = recs[pick(static_cast<int>(recs.size()))];
            db::Connection::open().run("UPDATE entries SET article = ?1 WHERE id = ?2", {random_value("article"), id});
            if (ws.online)
                legacy_upload({id});
        } else if (kind < 55) {
            ws.online = !ws.online;
            if (ws.online)
                legacy_download();
        } else if (kind < 70) {
            if (ws.online)
                legacy_download();
        } else if (ws.online && m_o.legacy_full_passes) {
            // A full pass also uploads rows downloaded from others, so old copies of program-made
            // records can overwrite newer edits. Without the option the pass is limited to this
            // workstation's own records.
            std::vector<int64_t> all;
            for (const auto& r : db::Connection::open().query("SELECT id FROM entries"))
                all.push_back(r[0].to_int());
            legacy_upload(all);
        } else if (ws.online) {
            std::vector<int64_t> own;
            for (const auto& [id, token] : local_records(false, w))
                own.push_back(id);
            legacy_upload(own);
        }
    }

    // The cloud wins; nothing is deleted.
    void legacy_download()
    {
        auto client = cloud::db_client();
        if (!client)
            return;
        auto docs = client->stream("entries");
        if (!docs)
            return;
        auto c = db::Connection::open();
        // One transaction covers the whole download, so its rows become visible together at the
        // commit.
        db::Transaction t(c, true);
        for (const auto& d : docs.value) {
            auto r = cloud::entry_row_from_document(d);
            if (!r || !r.value)
                continue;
            std::string names, marks, sets;
            std::vector<db::Value> vals;
            // Builds an upsert from the columns this database has. For id and color the pieces are
            // "id", "color" for the names, ?1, ?2 for the marks and "color" = excluded."color" for
            // the update. Marks are numbered from the values collected so far, so a skipped column
            // leaves no gap; id is the conflict key and stays out of the update.
            for (const auto& [n, v] : r.value->columns) {
                if (!c.has_column("entries", n))
                    continue;
                names += (names.empty() ? "" : ", ") + std::string("\"") + n + "\"";
                marks += (marks.empty() ? "?" : ", ?") + std::to_string(vals.size() + 1);
                if (n != "id")
                    sets += (sets.empty() ? "" : ", ") + std::string("\"") + n + "\" = excluded.\"" + n + "\"";
                vals.push_back(v);
            }
            c.run("INSERT INTO entries (" + names + ") VALUES (" + marks + ") ON CONFLICT (id) DO UPDATE SET " + sets,
                  vals);
        }
        t.commit();
    }

    // Brings every workstation online and repeats the passes until changes have had time to cross.
    // One round is not enough: workstation 2 comes last, so a record it uploads in round 0 can
    // reach 0 and 1 no earlier than round 1.
    void settle()
    {
        // Faults are off by now; a slow build on a busy machine must not turn a
        // pass that merely took long into a record counted as lost.
        zorvik::test::set_transport_timeouts(std::chrono::milliseconds(5000), std::chrono::milliseconds(60000));
        for (auto& w : m_ws)
            w.online = true;
        for (int round = 0; round < 4; ++round) {
            cloud::set_online(true);
            for (int w = 0; w < 3; ++w) {
                use(w);
                if (m_ws[w].legacy) {
                    std::vector<int64_t> own;
                    for (const auto& [id, token] : local_records(false, w))
                        own.push_back(id);
                    legacy_upload(own);
                    legacy_download();
                    continue;
                }
                // Each program workstation uploads, downloads and uploads again, so whatever the
                // download changed locally can still go out in the same round.
                cloud::process_pending_entry_sync_once(100000);
                cloud::sync_entries_to_firestore();
                cloud::download_entries_from_firestore();
                cloud::sync_entries_to_firestore();
            }
        }
    }

    // Keeps the first 20 messages; further failures still clear ok.
    void fail(const std::string& what)
    {
        m_result.ok = false;
        if (m_result.failures.size() < 20)
            m_result.failures.push_back("seed " + std::to_string(m_o.seed) + ": " + what);
    }

    // token -> id on one workstation (and a failure on a token seen twice).
    std::map<std::string, int64_t> ids_on(int w, const std::string& where)
    {
        use(w);
        std::map<std::string, int64_t> out;
        for (const auto& r : db::Connection::open().query("SELECT id, card FROM entries")) {
            if (!out.emplace(r[1].text(), r[0].to_int()).second)
                fail(where + " holds " + r[1].text() + " twice");
        }
        return out;
    }

    // Compares the settled state with the ledger: ids and tokens in the cloud, then presence and
    // ids of each created record, then the fate of each recorded edit.
    void check()
    {
        std::map<std::string, int64_t> cloud_ids;
        std::map<std::string, cloud::FieldMap> cloud_docs;
        for (const auto& [id, f] : m_cloud.documents("entries")) {
            auto it = f.find("card");
            const std::string token = it == f.end() ? std::string() : cloud::to_db_value(it->second).text();
            if (std::to_string(std::get<int64_t>(f.at("id"))) != id)
                fail("document " + id + " carries another id");
            if (!cloud_ids.emplace(token, std::stoll(id)).second)
                fail("the cloud holds " + token + " twice");
            cloud_docs[token] = f;
        }
        std::vector<std::map<std::string, int64_t>> local;
        for (int w = 0; w < 3; ++w)
            local.push_back(ids_on(w, "workstation " + std::to_string(w)));

        for (const auto& [token, creator] : m_creator) {
            const bool deleted = m_deleted.count(token) > 0;
            auto cit = cloud_ids.find(token);
            if (deleted) {
                if (cit != cloud_ids.end()) {
                    fail(token + " was deleted but is in the cloud");
                    if (m_trace)
                        for (int w = 0; w < 2; ++w) {
                            use(w);
                            for (const auto& r : db::Connection::open().query(
                                     "SELECT fingerprint, update_time FROM sync_state WHERE doc_id = ?1",
                                     {std::to_string(cit->second)}))
                                std::fprintf(stderr, "  ws %d state %s %s\n", w, r[0].text().c_str(),
                                             r[1].text().c_str());
                        }
                }
                // The legacy workstation is left out because its download removes nothing, so it
                // may rightly keep a deleted record.
                for (int w = 0; w < 2; ++w)
                    if (local[w].count(token))
                        fail(token + " was deleted but is on workstation " + std::to_string(w));
                continue;
            }
            if (cit == cloud_ids.end()) {
                fail(token + " is missing in the cloud");
                continue;
            }
            for (int w = 0; w < 3; ++w) {
                auto lit = local[w].find(token);
                if (lit == local[w].end())
                    fail(token + " is missing on workstation " + std::to_string(w));
                else if (lit->second != cit->second)
                    fail(token + " has id " + std::to_string(lit->second) + " on workstation " + std::to_string(w) +
                         " and " + std::to_string(cit->second) + " in the cloud");
            }
        }

        // Losing values of same-field conflicts, from both program workstations.
        std::set<std::pair<std::string, std::string>> lost; // (field, value)
        // A value that lost a conflict is acceptable as long as one program workstation noted it.
        // The counter adds up the rows of both, so a conflict noted on both counts twice.
        for (int w = 0; w < 2; ++w) {
            use(w);
            auto c = db::Connection::open();
            if (!c.has_table("sync_conflicts"))
                continue;
            for (const auto& r : c.query("SELECT field, lost FROM sync_conflicts")) {
                lost.insert({r[0].text(), r[1].text()});
                ++m_result.conflicts;
            }
        }
        // An edit passes if the cloud holds its value, a later edit hit the same field of the same
        // record, or the value was noted as lost. If color of R3 was set in operations 10 and 20,
        // the first is superseded and the second must be in the cloud or among the noted losses.
        // Order comes from the list, not from the clock, which jumps back half-way.
        for (size_t i = 0; i < m_edits.size(); ++i) {
            const Edit& e = m_edits[i];
            if (m_deleted.count(e.token) || !cloud_docs.count(e.token))
                continue;
            const cloud::FieldMap& f = cloud_docs[e.token];
            auto it = f.find(e.field);
            const std::string now = it == f.end() ? std::string() : cloud::to_db_value(it->second).text();
            if (now == e.value)
                continue;
            bool superseded = false;
            for (size_t j = i + 1; j < m_edits.size() && !superseded; ++j)
                superseded = m_edits[j].token == e.token && m_edits[j].field == e.field;
            if (superseded || lost.count({e.field, e.value}))
                continue;
            fail("the edit " + e.field + " = '" + e.value + "' of " + e.token + " (operation " + std::to_string(e.seq) +
                 ") is lost: the cloud holds '" + now + "'");
        }
    }

    SyncModelOptions m_o;
    StandInCloud& m_cloud;
    std::mt19937_64 m_rng;
    std::vector<Workstation> m_ws;
    std::map<std::string, int> m_creator; // token -> workstation
    std::set<std::string> m_deleted;
    std::vector<Edit> m_edits;
    SyncModelResult m_result;
    int m_seq = 0;
    // Tracing depends on the variable being set at all; an empty value also turns it on.
    bool m_trace = std::getenv("ZORVIK_MODEL_TRACE") != nullptr;
};

} // namespace

SyncModelResult run_sync_model(const SyncModelOptions& options, const fs::path& root, StandInCloud& cloud)
{
    // Created before the model, so it is already in place while the constructor sets up the
    // databases, and it is destroyed after the model.
    ConsoleCapture quiet(std::getenv("ZORVIK_MODEL_TRACE") == nullptr);
    Model m(options, root, cloud);
    return m.run();
}

} // namespace zorvik::test
