#pragma once
// An office of two or three workstations of this program (database files used
// in turns, one cloud) and, when a scenario wants one, a workstation still on
// the older program (whole documents written blindly into the cloud). The
// office keeps a ledger of what its people did: the records they made, every
// edit and every deletion. After a scenario every workstation settles, and
// the ledger is checked against every workstation and the cloud:
//   - every record nobody deleted is on every workstation and in the cloud,
//     once, under one id, with the same whole row everywhere;
//   - every value a record holds is its own: its first value or one of the
//     edits made to it;
//   - every deletion is applied everywhere, unless the older program wrote
//     the record again (then it is back everywhere alike);
//   - every edit is present, superseded by a later edit of the same field, or
//     kept in sync_conflicts.
// A failure names the record and shows what the office did with it and the
// console lines that mention it.
#include "core/clock.h"
#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/record_ids.h"
#include "core/schema.h"
#include "cloud/firebase_config.h"
#include "cloud/sync/sync.h"
#include "cloud/workers.h"
#include "support/cloud_state.h"
#include "support/record_id_fixture.h"
#include "support/standin_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zorvik::test {

class Office {
public:
    // How a workstation reaches the cloud: online; offline and simply not
    // syncing; or its cable out (the stand-in refuses its connections, so
    // every cloud call it makes fails as a lost connection does).
    enum class Link { online, quiet, unplugged };

    static constexpr int kOlder = -1; // the workstation on the older program

    Office(StandInCloud& cloud, std::shared_ptr<FixedClock> clock, const std::filesystem::path& first_folder,
           int workstations)
        : m_cloud(cloud), m_clock(std::move(clock)), m_start(m_clock->now()),
          m_trace(std::getenv("ZORVIK_SCENARIO_TRACE") != nullptr), m_capture(!m_trace)
    {
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < workstations; ++i) {
            Workstation w;
            w.name = names[i];
            w.folder = i == 0 ? first_folder : first_folder.parent_path() / ("Workstation" + w.name);
            w.created = i == 0;
            m_ws.push_back(w);
        }
    }

    ~Office()
    {
        if (m_refusing)
            m_cloud.set_refuse_connections(false);
        set_app_folder(m_ws[0].folder);
    }

    int size() const { return static_cast<int>(m_ws.size()); }
    const std::string& name(int w) const { return w == kOlder ? m_older_name : m_ws[w].name; }

    // --- what the people do ---

    // A new batch, saved in the form: uploaded at once when online.
    std::string add(int w)
    {
        turn(w);
        const std::string token = new_token();
        int64_t id = 0;
        {
            auto c = db::Connection::open();
            db::Transaction t(c, true);
            id = allocate_record_id(c, "entries");
            insert_entry(c, id, token);
            t.commit();
        }
        note_created("entries", token, w, initial_entry(token));
        log(w, "adds " + token + " (id " + std::to_string(id) + ")");
        if (calls_cloud(w))
            cloud::sync_entry_with_enqueue(id);
        return token;
    }

    // Many batches at once (an import), carried by the next pass.
    std::vector<std::string> add_many(int w, int n)
    {
        turn(w);
        std::vector<std::string> tokens;
        auto c = db::Connection::open();
        db::Transaction t(c, true);
        for (int i = 0; i < n; ++i) {
            tokens.push_back(new_token());
            insert_entry(c, allocate_record_id(c, "entries"), tokens.back());
            note_created("entries", tokens.back(), w, initial_entry(tokens.back()));
        }
        t.commit();
        log(w, "imports " + std::to_string(n) + " batches " + tokens.front() + ".." + tokens.back());
        return tokens;
    }

    // A row with an id of its own choosing and no bookkeeping: typed in by
    // hand with a database tool, or left by the older program.
    std::string insert_by_hand(int w, int64_t id)
    {
        turn(w);
        const std::string token = new_token();
        auto c = db::Connection::open();
        insert_entry(c, id, token);
        note_created("entries", token, w, initial_entry(token));
        log(w, "inserts " + token + " by hand under id " + std::to_string(id));
        return token;
    }

    // A field of a batch changed in the edit window or by a status action.
    void edit(int w, const std::string& token, const std::string& field, std::string value = {})
    {
        turn(w);
        if (value.empty())
            value = made_up_value(w, token, field);
        auto c = db::Connection::open();
        const db::Value id = c.scalar("SELECT id FROM entries WHERE card = ?1", {token});
        if (id.is_null()) {
            problem(token, "the story wants " + name(w) + " to edit " + token + " but it is not there");
            return;
        }
        if (field == "qty")
            c.run("UPDATE entries SET qty = ?1 WHERE id = ?2", {std::stoll(value), id});
        else
            c.run("UPDATE entries SET \"" + field + "\" = ?1 WHERE id = ?2", {value, id});
        m_edits.push_back({"entries", token, field, value, w});
        log(w, "edits " + token + " (id " + id.text() + "): " + field + " = '" + value + "'");
        if (calls_cloud(w))
            cloud::sync_entry_with_enqueue(id.to_int());
    }

    // A batch deleted in the main window.
    void remove(int w, const std::string& token)
    {
        turn(w);
        auto c = db::Connection::open();
        const db::Value id = c.scalar("SELECT id FROM entries WHERE card = ?1", {token});
        if (id.is_null()) {
            problem(token, "the story wants " + name(w) + " to delete " + token + " but it is not there");
            return;
        }
        c.run("DELETE FROM entries WHERE id = ?1", {id});
        m_records.at(token).deleted = true;
        m_records.at(token).edits_before_deletion = m_edits.size();
        log(w, "deletes " + token + " (id " + id.text() + ")");
        if (calls_cloud(w))
            cloud::delete_entry_in_firestore(id.to_int());
    }

    // An account added, or one of its fields changed, in the user management window.
    // The same name may be given on two workstations that have not met yet:
    // one account, and the values of the later creation count as its edits.
    void add_user(int w, const std::string& username, const std::string& fullname = {},
                  const std::string& role = "operator")
    {
        turn(w);
        std::map<std::string, std::string> initial{
            {"username", username},   {"password", std::string(64, 'a')},
            {"role", role},           {"fullname", fullname.empty() ? "Name of " + username : fullname},
            {"mobile", ""},           {"email", ""},
            {"department", "Cutting"}};
        int64_t id = 0;
        {
            auto c = db::Connection::open();
            db::Transaction t(c, true);
            id = allocate_record_id(c, "users");
            c.run("INSERT INTO users (id, username, password, role, fullname, mobile, email, department) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, '', '', ?6)",
                  {id, username, initial["password"], initial["role"], initial["fullname"], initial["department"]});
            t.commit();
        }
        if (auto earlier = m_records.find(username); earlier != m_records.end()) {
            for (const auto& [field, value] : initial)
                if (earlier->second.initial[field] != value)
                    m_edits.push_back({"users", username, field, value, w});
        } else {
            note_created("users", username, w, initial);
        }
        log(w, "adds the account " + username + " (id " + std::to_string(id) + ", " + initial["fullname"] + ", " +
                   role + ")");
        if (calls_cloud(w))
            cloud::sync_users_to_firestore(username);
    }

    void edit_user(int w, const std::string& username, const std::string& field, std::string value = {})
    {
        turn(w);
        if (value.empty())
            value = made_up_value(w, username, field);
        auto c = db::Connection::open();
        c.run("UPDATE users SET \"" + field + "\" = ?1 WHERE username = ?2", {value, username});
        if (c.changes() != 1) {
            problem(username,
                    "the story wants " + name(w) + " to edit the account " + username + " but it is not there");
            return;
        }
        m_edits.push_back({"users", username, field, value, w});
        log(w, "edits the account " + username + ": " + field + " = '" + value + "'");
        if (calls_cloud(w))
            cloud::sync_users_to_firestore(username);
    }

    // --- how the workstations meet the cloud ---

    // The auto-sync cycle: the full pass, then the retry queue.
    void pass(int w)
    {
        turn(w);
        if (!calls_cloud(w))
            return;
        log(w, "auto-sync pass", true);
        auto_sync_cycle();
    }

    // Start-up: the download before the login window, then auto-sync's first
    // pass. A workstation never used before starts with a fresh database.
    void restart(int w)
    {
        turn(w);
        if (!calls_cloud(w))
            return;
        log(w, "starts the program (download, then auto-sync)", true);
        cloud::download_all_from_firestore();
        auto_sync_cycle();
    }

    void go_offline(int w)
    {
        m_ws[w].link = Link::quiet;
        log(w, "goes offline", true);
    }
    void unplug(int w)
    {
        m_ws[w].link = Link::unplugged;
        log(w, "loses its connection (the cloud refuses it)", true);
    }
    // The connection is back; before the monitor's next poll a person's save
    // already uploads.
    void reconnect(int w)
    {
        m_ws[w].link = Link::online;
        log(w, "has its connection back", true);
    }
    // The connectivity monitor's restore: download, full pass, auto-sync again.
    void come_back(int w)
    {
        m_ws[w].link = Link::online;
        turn(w);
        log(w, "is online again (download, then auto-sync)", true);
        cloud::download_all_from_firestore();
        auto_sync_cycle();
    }

    // This workstation's clock from its next turn on.
    void set_clock_offset(int w, std::chrono::hours offset)
    {
        (w == kOlder ? m_older_offset : m_ws[w].offset) = offset;
        const auto h = offset.count();
        log(w,
            h == 0 ? "its clock is right again"
                   : "its clock is now " + std::to_string(h > 0 ? h : -h) + " h " + (h > 0 ? "ahead" : "behind"),
            true);
    }

    // Time goes on for every clock.
    void later(std::chrono::hours h)
    {
        m_start += h;
        log(-2, std::to_string(h.count()) + " h later", true);
    }

    // Somebody empties the cloud (a new project, a restore of nothing).
    void clear_cloud()
    {
        flush_console();
        m_cloud.clear_documents();
        m_journal.push_back({"(the cloud is emptied)", true});
    }

    // A stand-in fault met by the next request it applies to (never against the emulators).
    void fault(StandInCloud::Fault f, int count = 1)
    {
        flush_console();
        m_cloud.inject_fault(f, count);
        m_faults_used = true;
        m_journal.push_back({"(the next " + std::to_string(count) + " answer(s) go wrong: fault " +
                                 std::to_string(static_cast<int>(f)) + ")",
                             true});
    }

    // --- the workstation on the older program: no database here, only what
    // it holds from its last download and what it writes ---

    // Batches of the office from before the upgrade, ids 1..n, in the cloud
    // and in the older program's copy.
    std::vector<std::string> older_legacy(int n)
    {
        std::vector<std::string> tokens;
        for (int i = 0; i < n; ++i)
            tokens.push_back(older_add());
        return tokens;
    }

    // Its start-up download: the cloud wins, nothing is deleted.
    void older_download()
    {
        older_turn();
        for (const auto& [id, f] : m_cloud.documents("entries")) {
            m_older_copy[std::stoll(id)] = older_layout(f);
            m_older_highest = std::max<int64_t>(m_older_highest, std::stoll(id));
        }
        log(kOlder, "downloads (" + std::to_string(m_older_copy.size()) + " batches in its copy)", true);
    }

    // A new batch: the next AUTOINCREMENT id after the highest it has seen.
    std::string older_add()
    {
        older_turn();
        const std::string token = new_token();
        const int64_t id = ++m_older_highest;
        cloud::FieldMap f;
        for (const auto& [k, v] : initial_entry(token))
            f[k] = v;
        f["id"] = id;
        f["qty"] = int64_t{1};
        f["ref_locked"] = false;
        f["completed_at"] = std::string();
        m_older_copy[id] = f;
        older_write(id);
        auto initial = initial_entry(token);
        note_created("entries", token, kOlder, initial);
        log(kOlder, "adds " + token + " (id " + std::to_string(id) + ")");
        return token;
    }

    // An edit of its own copy, written back whole.
    void older_edit(const std::string& token, const std::string& field, std::string value = {})
    {
        older_turn();
        if (value.empty())
            value = made_up_value(kOlder, token, field);
        for (auto& [id, f] : m_older_copy) {
            auto it = f.find("card");
            if (it == f.end() || it->second != cloud::FieldValue(token))
                continue;
            if (field == "qty")
                f[field] = static_cast<int64_t>(std::stoll(value));
            else
                f[field] = value;
            m_edits.push_back({"entries", token, field, value, kOlder});
            auto& r = m_records.at(token);
            if (r.deleted)
                r.written_back = true;
            log(kOlder, "edits " + token + " (id " + std::to_string(id) + "): " + field + " = '" + value +
                            "' and writes its whole copy");
            older_write(id);
            return;
        }
        problem(token, "the story wants the older program to edit " + token + " but its copy lacks it");
    }

    // --- the end of a scenario ---

    // Every workstation, with nothing going wrong, runs an auto-sync pass and
    // a download, twice, in turns.
    void settle()
    {
        log(-2, "every workstation settles", true);
        if (m_faults_used)
            m_cloud.clear_faults();
        for (auto& w : m_ws)
            w.link = Link::online;
        for (int round = 0; round < 2; ++round)
            for (int w = 0; w < size(); ++w) {
                turn(w);
                auto_sync_cycle();
                cloud::download_all_from_firestore();
            }
        flush_console();
    }

    // The ledger against every workstation and the cloud; each failure is
    // reported with its story. Returns the number of failures.
    int check()
    {
        check_table("entries", "card", "entries");
        check_table("users", "username", "users");
        check_edits();
        for (const auto& [key, what] : m_problems)
            report(key, what);
        set_app_folder(m_ws[0].folder);
        return m_failures;
    }

    // Marks the scenario as one that uses the stand-in's faults.
    void uses_faults() { m_faults_used = true; }

private:
    struct Workstation {
        std::string name;
        std::filesystem::path folder;
        bool created = false;
        bool part_set = false;
        Link link = Link::online;
        std::chrono::hours offset{0};
    };
    struct Record {
        std::string table;
        int creator = 0;
        std::map<std::string, std::string> initial;
        bool deleted = false;
        bool written_back = false; // deleted, then written again by the older program
        size_t edits_before_deletion = 0;
    };
    struct Edit {
        std::string table, key, field, value;
        int by = 0;
    };
    using Row = std::map<std::string, std::string>; // column -> value as text ("NULL" for null)

    // --- turns ---

    void turn(int w)
    {
        if (w != m_current)
            flush_console();
        m_current = w;
        Workstation& ws = m_ws[w];
        set_app_folder(ws.folder);
        ++m_minute;
        m_clock->set(m_start + std::chrono::minutes(m_minute) + ws.offset);
        if (!ws.created) {
            std::filesystem::create_directories(ws.folder);
            EXPECT_TRUE(init_db().ok);
            ws.created = true;
        }
        if (!ws.part_set) {
            auto c = db::Connection::open();
            test::use_id_part(c, 11 + w);
            ws.part_set = true;
        }
        const bool refuse = ws.link == Link::unplugged;
        if (refuse != m_refusing) {
            m_cloud.set_refuse_connections(refuse);
            m_refusing = refuse;
            m_faults_used = true;
        }
        if (ws.link == Link::online && !cloud::is_firebase_ready()) {
            // What the connectivity monitor finds on its next poll.
            cloud::set_online(true);
            if (!cloud::is_firebase_ready()) {
                zorvik::test::set_cloud_availability(true, false);
                cloud::init_firebase();
                cloud::set_online(true);
            }
        }
    }
    bool calls_cloud(int w) const { return m_ws[w].link != Link::quiet; }

    // One cycle of the auto-sync thread: the full listing when one is due,
    // the full pass, the retry queue.
    static void auto_sync_cycle()
    {
        if (cloud::full_reconciliation_due() && cloud::reconcile_with_firestore())
            cloud::reconcile_all_collections();
        cloud::sync_all_to_firestore();
        cloud::process_pending_entry_sync_once();
    }

    void older_turn()
    {
        if (m_current != kOlder)
            flush_console();
        m_current = kOlder;
        if (m_refusing) {
            m_cloud.set_refuse_connections(false);
            m_refusing = false;
        }
        ++m_minute;
        m_clock->set(m_start + std::chrono::minutes(m_minute) + m_older_offset);
    }

    static cloud::FieldMap older_layout(const cloud::FieldMap& f)
    {
        static const std::set<std::string> fields{"id",   "article",    "card",      "color",      "size",
                                                  "qty",  "component",  "print_opt", "date",       "status",
                                                  "user", "department", "ref",       "ref_locked", "completed_at"};
        cloud::FieldMap out;
        for (const auto& [k, v] : f)
            if (fields.count(k))
                out[k] = v;
        return out;
    }

    void older_write(int64_t id)
    {
        cloud::FieldMap f = older_layout(m_older_copy.at(id));
        f["last_synced"] = now_iso();
        m_cloud.put_document("entries", std::to_string(id), f);
    }

    // --- the ledger ---

    std::string new_token() { return "R" + std::to_string(m_next_token++); }

    static std::map<std::string, std::string> initial_entry(const std::string& token)
    {
        return {{"article", "article of " + token},
                {"card", token},
                {"color", "Red"},
                {"size", "40"},
                {"qty", "1"},
                {"component", "Upper"},
                {"print_opt", "No"},
                {"date", "2024-03-01"},
                {"status", "New"},
                {"department", "Cutting"},
                {"ref", ""},
                {"ref_locked", "0"},
                {"user", "ann"}};
    }

    static void insert_entry(db::Connection& c, int64_t id, const std::string& token)
    {
        c.run("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, date, status, "
              "department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Red', '40', 1, 'Upper', 'No', "
              "'2024-03-01', 'New', 'Cutting', '', 0, 'ann')",
              {id, "article of " + token, token});
    }

    void note_created(const std::string& table, const std::string& key, int w,
                      const std::map<std::string, std::string>& initial)
    {
        m_records[key] = Record{table, w, initial};
    }

    std::string made_up_value(int w, const std::string& key, const std::string& field)
    {
        ++m_seq;
        if (field == "qty")
            return std::to_string(100 + m_seq);
        return key + " " + field + " by " + name(w) + " #" + std::to_string(m_seq);
    }

    // --- the journal ---

    // `context`: a line shown with every failure (who is offline, restarts, faults).
    void log(int w, const std::string& what, bool context = false)
    {
        flush_console();
        m_journal.push_back({(w == -2 ? std::string("*") : name(w)) + ": " + what, context});
        if (m_trace)
            std::fprintf(stderr, "%s\n", m_journal.back().text.c_str());
    }

    void flush_console()
    {
        const std::string who = m_current == -2 ? "*" : name(m_current);
        for (const auto& l : m_capture.lines())
            m_journal.push_back({"    " + who + " | " + l, !routine(l)});
        m_capture.clear();
    }

    // Lines every pass and download prints; the others are shown with every failure.
    static bool routine(const std::string& line)
    {
        for (const char* p : {"[Firebase] Synced ", "[Firebase] Downloaded ", "[Firebase] Full ",
                              "[Firebase] Deleted entry ", "[Firebase] Successfully initialized"})
            if (line.rfind(p, 0) == 0)
                return true;
        return false;
    }

    void problem(const std::string& key, const std::string& what) { m_problems.emplace_back(key, what); }

    void report(const std::string& key, const std::string& what)
    {
        ++m_failures;
        // The lines about this record: its token and every id it had.
        std::set<std::string> names{key};
        for (const auto& [w, ids] : m_ids_seen)
            if (ids.count(key))
                names.insert(ids.at(key).begin(), ids.at(key).end());
        std::string story;
        int shown = 0;
        for (const auto& l : m_journal) {
            bool about = l.context;
            for (const auto& n : names)
                about = about || mentions(l.text, n);
            if (!about)
                continue;
            if (++shown > 80) {
                story += "  ...\n";
                break;
            }
            story += "  " + l.text + "\n";
        }
        ADD_FAILURE() << what << "\nWhat the office did with it, and the console lines naming it:\n" << story;
    }

    // A whole word of the line: "R1" is not in "R12", "17" not in "170".
    static bool mentions(const std::string& line, const std::string& word)
    {
        for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
            const bool start = at == 0 || !std::isalnum(static_cast<unsigned char>(line[at - 1]));
            const size_t end = at + word.size();
            const bool stop = end >= line.size() || !std::isalnum(static_cast<unsigned char>(line[end]));
            if (start && stop)
                return true;
        }
        return false;
    }

    // --- the check ---

    static std::string text_of(const cloud::FieldValue& v)
    {
        if (std::holds_alternative<std::monostate>(v))
            return "NULL";
        if (const bool* b = std::get_if<bool>(&v))
            return *b ? "1" : "0";
        if (const int64_t* i = std::get_if<int64_t>(&v))
            return std::to_string(*i);
        if (const double* d = std::get_if<double>(&v))
            return std::to_string(*d);
        return std::get<std::string>(v);
    }

    static std::string describe(const Row& r)
    {
        std::string out;
        for (const auto& [k, v] : r)
            out += (out.empty() ? "" : ", ") + k + "='" + v + "'";
        return out;
    }

    // Rows by key on one workstation; a key seen twice is a failure.
    std::map<std::string, Row> local_rows(int w, const std::string& table, const std::string& key_column)
    {
        set_app_folder(m_ws[w].folder);
        std::map<std::string, Row> out;
        auto c = db::Connection::open();
        for (const auto& r : c.query("SELECT * FROM \"" + table + "\"")) {
            Row row;
            for (size_t i = 0; i < r.values.size(); ++i)
                row[(*r.names)[i]] = r.values[i].is_null() ? "NULL" : r.values[i].text();
            const std::string key = row[key_column];
            m_ids_seen[table][key].insert(row["id"]);
            if (!out.emplace(key, row).second)
                problem(key, "workstation " + name(w) + " holds " + key + " twice: ids " + out[key]["id"] + " and " +
                                 row["id"]);
        }
        return out;
    }

    std::map<std::string, Row> cloud_rows(const std::string& collection, const std::string& key_field,
                                          const std::vector<std::string>& columns)
    {
        std::map<std::string, Row> out;
        for (const auto& [doc_id, f] : m_cloud.documents(collection)) {
            Row row;
            for (const auto& col : columns) {
                auto it = f.find(col);
                row[col] = it == f.end() ? "<no field>" : text_of(it->second);
            }
            const std::string key = row[key_field];
            m_ids_seen[collection][key].insert(doc_id);
            if (collection == "entries" && row["id"] != doc_id)
                problem(key, "the cloud's document " + doc_id + " carries the id " + row["id"]);
            if (!out.emplace(key, row).second)
                problem(key, "the cloud holds " + key + " twice: documents " + out[key]["id"] + " and " + doc_id);
        }
        return out;
    }

    void check_table(const std::string& table, const std::string& key_column, const std::string& collection)
    {
        std::vector<std::map<std::string, Row>> local;
        for (int w = 0; w < size(); ++w)
            local.push_back(local_rows(w, table, key_column));
        std::vector<std::string> columns;
        {
            set_app_folder(m_ws[0].folder);
            auto c = db::Connection::open();
            columns = c.columns(table);
        }
        const auto in_cloud = cloud_rows(collection, key_column, columns);
        m_cloud_rows[table] = in_cloud;

        std::set<std::string> keys;
        for (const auto& [k, r] : m_records)
            if (r.table == table)
                keys.insert(k);
        for (const auto& l : local)
            for (const auto& [k, r] : l)
                keys.insert(k);
        for (const auto& [k, r] : in_cloud)
            keys.insert(k);

        for (const auto& key : keys) {
            auto rec = m_records.find(key);
            const bool known = rec != m_records.end();
            // Accounts seeded by each workstation's first start are nobody's record here.
            const bool seeded = !known && table == "users";
            if (!known && !seeded) {
                problem(key, "a record nobody made: " + key + " (" + table + ")");
                continue;
            }
            const bool gone = known && rec->second.deleted && !rec->second.written_back;
            std::vector<std::string> where, missing;
            for (int w = 0; w < size(); ++w)
                (local[w].count(key) ? where : missing).push_back(name(w));
            (in_cloud.count(key) ? where : missing).push_back("the cloud");
            if (gone) {
                if (!where.empty())
                    problem(key, key + " was deleted by a person but is still on " + join(where));
                continue;
            }
            if (!missing.empty()) {
                problem(key,
                        key + " is missing on " + join(missing) + (where.empty() ? "" : "; it is on " + join(where)));
                continue;
            }
            const Row& reference = in_cloud.at(key);
            for (int w = 0; w < size(); ++w) {
                const Row& mine = local[w].at(key);
                std::string diff;
                for (const auto& col : columns) {
                    auto it = mine.find(col);
                    const std::string here = it == mine.end() ? "<no column>" : it->second;
                    if (here != reference.at(col))
                        diff += "\n    " + col + ": '" + here + "' on " + name(w) + ", '" + reference.at(col) +
                                "' in the cloud";
                }
                if (!diff.empty())
                    problem(key, key + " differs between " + name(w) + " and the cloud:" + diff);
            }
            if (!seeded)
                check_own_content(table, key, reference);
        }
    }

    // Every value the record holds is its first value or one of its edits.
    void check_own_content(const std::string& table, const std::string& key, const Row& row)
    {
        const Record& r = m_records.at(key);
        for (const auto& [field, first] : r.initial) {
            auto it = row.find(field);
            if (it == row.end() || it->second == first)
                continue;
            bool edited = false;
            for (const auto& e : m_edits)
                edited = edited || (e.table == table && e.key == key && e.field == field && e.value == it->second);
            if (!edited)
                problem(key, key + " holds " + field + " = '" + it->second +
                                 "', neither its own first value nor an edit made to it (whole row: " + describe(row) +
                                 ")");
        }
    }

    void check_edits()
    {
        // The values each workstation kept aside as same-field losers.
        std::set<std::tuple<std::string, std::string, std::string, std::string>> lost; // collection, doc, field, value
        for (int w = 0; w < size(); ++w) {
            set_app_folder(m_ws[w].folder);
            auto c = db::Connection::open();
            if (!c.has_table("sync_conflicts"))
                continue;
            for (const auto& r : c.query("SELECT collection, doc_id, field, lost FROM sync_conflicts"))
                lost.insert({r[0].text(), r[1].text(), r[2].text(), r[3].text()});
        }
        for (size_t i = 0; i < m_edits.size(); ++i) {
            const Edit& e = m_edits[i];
            const Record& r = m_records.at(e.key);
            // A deletion supersedes the edits before it, also when the older
            // program then writes its own copy back.
            if (r.deleted && (!r.written_back || i < r.edits_before_deletion))
                continue;
            const auto& rows = m_cloud_rows[e.table];
            auto row = rows.find(e.key);
            if (row == rows.end())
                continue; // reported as missing
            auto it = row->second.find(e.field);
            const std::string now = it == row->second.end() ? "<no field>" : it->second;
            if (now == e.value)
                continue;
            bool superseded = false;
            for (size_t j = i + 1; j < m_edits.size() && !superseded; ++j)
                superseded = m_edits[j].key == e.key && m_edits[j].field == e.field;
            if (superseded)
                continue;
            bool kept_aside = false;
            for (const auto& id : m_ids_seen[e.table][e.key])
                kept_aside = kept_aside || lost.count({e.table, id, e.field, e.value});
            if (!kept_aside)
                problem(e.key, "the edit " + e.field + " = '" + e.value + "' of " + e.key + " by " + name(e.by) +
                                   " is lost: everywhere it is '" + now + "', and no sync_conflicts row keeps it");
        }
    }

    static std::string join(const std::vector<std::string>& v)
    {
        std::string out;
        for (const auto& s : v)
            out += (out.empty() ? "" : ", ") + s;
        return out;
    }

    StandInCloud& m_cloud;
    std::shared_ptr<FixedClock> m_clock;
    TimePoint m_start;
    bool m_trace; // ZORVIK_SCENARIO_TRACE: the story and the console as they happen
    ConsoleCapture m_capture;
    std::vector<Workstation> m_ws;
    int m_current = -2;
    int m_minute = 0;
    int m_seq = 0;
    int m_next_token = 0;
    bool m_refusing = false;
    bool m_faults_used = false;
    std::string m_older_name = "older program";
    std::chrono::hours m_older_offset{0};
    std::map<int64_t, cloud::FieldMap> m_older_copy;
    int64_t m_older_highest = 0;
    std::map<std::string, Record> m_records;
    std::vector<Edit> m_edits;
    struct Line {
        std::string text;
        bool context = false;
    };
    std::vector<Line> m_journal;
    std::vector<std::pair<std::string, std::string>> m_problems;
    std::map<std::string, std::map<std::string, Row>> m_cloud_rows;
    std::map<std::string, std::map<std::string, std::set<std::string>>> m_ids_seen; // table -> key -> ids
    int m_failures = 0;
};

} // namespace zorvik::test
