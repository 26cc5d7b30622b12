// A cloud that lost documents (emptied, a collection deleted by hand) is
// refilled by the next auto-sync pass, at one request per idle pass.
#include "core/datetime.h"
#include "cloud/sync/sync_probe.h"
#include "test_sync_fixture.h"

#include <algorithm>
#include <set>
#include <vector>

namespace zorvik::test {
namespace {

using Fault = StandInCloud::Fault;

bool mentions(const ConsoleCapture& out, const std::string& fragment)
{
    for (const auto& l : out.lines())
        if (l.find(fragment) != std::string::npos)
            return true;
    return false;
}

class SyncProbe : public SyncTest {
protected:
    void add_user(const std::string& name)
    {
        conn().run("INSERT INTO users (username, password, role, fullname) VALUES (?1, 'h', 'operator', ?1)", {name});
    }
    void add_department(const std::string& name)
    {
        auto c = conn();
        c.run("INSERT INTO departments (name) VALUES (?1)", {name});
    }
    void add_pattern_and_transfer_log()
    {
        auto c = conn();
        c.run("INSERT INTO patterns (id, ref, mould, status) VALUES (7000000000, 'P-1', 'M1', 'Waiting')");
        c.run("INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, transfer_type, created_by, "
              "created_at) VALUES (8000000000, 1, 2, 'Cutting', 'Packing', 'transfer', 'ann', '2024-03-01')");
    }
    std::vector<std::string> local_keys(const std::string& table, const std::string& column)
    {
        std::vector<std::string> out;
        for (const auto& r : conn().query("SELECT \"" + column + "\" FROM \"" + table + "\""))
            out.push_back(r[0].text());
        return out;
    }
    // Records known in the cloud (an update time) of a collection.
    int64_t known(const std::string& collection)
    {
        return conn()
            .scalar("SELECT COUNT(*) FROM sync_state WHERE collection = ?1 AND update_time IS NOT NULL", {collection})
            .to_int();
    }
    // Listings of one collection (not single reads, not other collections).
    size_t listings_of(const std::string& collection)
    {
        size_t n = 0;
        for (const auto& r : cloud.request_log()) {
            const auto path = r.substr(0, r.find('?'));
            n += r.rfind("GET ", 0) == 0 && path.size() > collection.size() + 11 &&
                 path.compare(path.size() - collection.size() - 11, std::string::npos, "/documents/" + collection) == 0;
        }
        return n;
    }
    static std::string highest(const std::vector<int64_t>& ids)
    {
        std::vector<std::string> s;
        for (auto id : ids)
            s.push_back(std::to_string(id));
        return *std::max_element(s.begin(), s.end());
    }
};

// Two workstations, synced; the cloud comes back empty. One pass of A
// puts every record back, create-only, and a workstation that joins then
// gets them all.
TEST_F(SyncProbe, EmptiedCloudIsRefilledByOnePass)
{
    const int64_t first = add_entry("made on A 1");
    add_entry("made on A 2");
    add_user("ann");
    add_user("bob");
    add_department("Stitching");
    add_pattern_and_transfer_log();
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    ASSERT_TRUE(cloud::sync_transfer_log_to_firestore());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    add_entry("made on B");
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    ASSERT_EQ(count("entries"), 3);
    ASSERT_EQ(cloud.documents("entries").size(), 3u);

    // Emptied; meanwhile another writer put its own version of one batch back.
    auto seeded = *cloud_doc("entries", std::to_string(first));
    cloud.clear_documents();
    seeded["article"] = std::string("written elsewhere meanwhile");
    seeded["last_synced"] = std::string("2099-01-01T00:00:00");
    cloud.put_document("entries", std::to_string(first), seeded);

    ConsoleCapture out;
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 3u);
    EXPECT_EQ(std::get<std::string>(cloud_doc("entries", std::to_string(first))->at("article")),
              "written elsewhere meanwhile")
        << "a document that exists is never replaced";
    for (const auto& name : local_keys("users", "username"))
        EXPECT_TRUE(cloud_doc("users", name)) << name;
    EXPECT_TRUE(cloud_doc("departments", "Stitching"));
    EXPECT_TRUE(cloud_doc("patterns", "7000000000"));
    EXPECT_TRUE(cloud_doc("transfer_logs", "8000000000"));

    // A third workstation joins.
    const auto ws_c = folder.parent_path() / "WorkstationC";
    std::filesystem::create_directories(ws_c);
    set_app_folder(ws_c);
    ASSERT_TRUE(init_db().ok);
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 3);
    std::set<std::string> users;
    for (const auto& name : local_keys("users", "username"))
        users.insert(name);
    EXPECT_TRUE(users.count("ann") && users.count("bob"));
    EXPECT_EQ(local_keys("departments", "name"), std::vector<std::string>{"Stitching"});
    use_workstation_a();
}

// A document marked missing that another writer puts back before the
// upload: the create-only write meets it and takes its content, never
// replacing it.
TEST_F(SyncProbe, DocumentBackBeforeTheUploadIsNotReplaced)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(add_entry("batch " + std::to_string(i)));
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    const std::string back = std::to_string(ids[1]);
    auto theirs = *cloud_doc("entries", back);
    cloud.clear_documents();
    EXPECT_TRUE(cloud::find_documents_lost_by_the_cloud().in("entries"));
    EXPECT_EQ(known("entries"), 0);

    theirs["article"] = std::string("written elsewhere meanwhile");
    theirs["last_synced"] = std::string("2099-01-01T00:00:00");
    cloud.put_document("entries", back, theirs);
    cloud.reset_counters();
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 3u);
    EXPECT_GE(cloud.precondition_failures(), 1u);
    EXPECT_EQ(std::get<std::string>(cloud_doc("entries", back)->at("article")), "written elsewhere meanwhile");
    EXPECT_EQ(entry_value(ids[1], "article").text(), "written elsewhere meanwhile");
}

// The probe is a batch another workstation deleted: its deletion record
// says so, and it goes here too instead of coming back.
TEST_F(SyncProbe, ProbeDeletedElsewhereIsDeletedHereNotRecreated)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(add_entry("batch " + std::to_string(i)));
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    const std::string probe = highest(ids);
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    conn().run("DELETE FROM entries WHERE id = ?1", {std::stoll(probe)});
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    ASSERT_FALSE(cloud_doc("entries", probe));
    ASSERT_TRUE(cloud_doc("zorvik_deletions", "entries." + probe));

    use_workstation_a();
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(cloud::sync_all_to_firestore());
        EXPECT_FALSE(cloud_doc("entries", probe)) << "pass " << pass;
        EXPECT_TRUE(entry_value(std::stoll(probe), "id").is_null()) << "pass " << pass;
    }
    EXPECT_EQ(count("entries"), 2);
    EXPECT_EQ(cloud.documents("entries").size(), 2u);
}

// One document deleted by hand is checked against a sample and written
// again without a listing; several lost make the collection be listed once.
TEST_F(SyncProbe, OneDocumentGoneIsWrittenAgainWithoutAListingSeveralWithOne)
{
    struct Case {
        const char* name;
        size_t removed; // from the highest id down
        bool listed;
    };
    for (const Case& k : {Case{"one deleted by hand", 1, false}, Case{"several lost", 3, true}}) {
        SCOPED_TRACE(k.name);
        std::vector<int64_t> ids;
        for (int i = 0; i < 5; ++i)
            ids.push_back(add_entry("batch " + std::to_string(i)));
        ASSERT_TRUE(cloud::sync_all_to_firestore());
        std::vector<std::string> names;
        for (auto id : ids)
            names.push_back(std::to_string(id));
        std::sort(names.rbegin(), names.rend());
        for (size_t i = 0; i < k.removed; ++i)
            cloud.remove_document("entries", names[i]);

        cloud.reset_counters();
        ASSERT_TRUE(cloud::sync_all_to_firestore());
        EXPECT_EQ(listings_of("entries") > 0, k.listed);
        for (const auto& n : names)
            EXPECT_TRUE(cloud_doc("entries", n)) << n;
        cloud.reset_counters();
        ASSERT_TRUE(cloud::sync_all_to_firestore());
        EXPECT_EQ(cloud.document_writes(), 0u) << "written again once, then in step";
        conn().exec("DELETE FROM entries");
        ASSERT_TRUE(cloud::sync_all_to_firestore());
    }
}

// Idle passes: one request for every collection's probe, at most one read
// each, no writes. Nothing ever exchanged: no request at all.
TEST_F(SyncProbe, IdlePassCostsOneRequestAndAtMostOneReadPerCollection)
{
    cloud.reset_counters();
    cloud::find_documents_lost_by_the_cloud();
    EXPECT_EQ(cloud.requests(), 0u) << "nothing exchanged yet, nothing to probe";

    add_entry("batch");
    conn().run("INSERT INTO shortage (id, article, qty) VALUES (6000000000, 'leather', 1)");
    add_user("ann");
    add_department("Stitching");
    add_pattern_and_transfer_log();
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    ASSERT_TRUE(cloud::sync_transfer_log_to_firestore());
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        cloud.reset_counters();
        ASSERT_TRUE(cloud::sync_all_to_firestore());
        EXPECT_EQ(cloud.requests(), 1u);
        EXPECT_LE(cloud.document_reads(), 6u);
        EXPECT_EQ(cloud.document_writes(), 0u);
    }
}

// A probe request that fails (503) changes nothing and says so once; the
// pass goes on and the next one refills the cloud.
TEST_F(SyncProbe, FailedProbeChangesNothing)
{
    for (int i = 0; i < 3; ++i)
        add_entry("batch " + std::to_string(i));
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    cloud.clear_documents();
    const std::string before = dump("sync_state");

    cloud.inject_fault(Fault::unavailable_503);
    ConsoleCapture out;
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    int lines = 0;
    for (const auto& l : out.lines())
        lines += l.rfind("[Firebase] Could not check the cloud for lost documents: ", 0) == 0;
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(dump("sync_state"), before);
    EXPECT_EQ(known("entries"), 3);
    EXPECT_TRUE(cloud::is_firebase_ready()) << "not taken for a lost connection";
    EXPECT_FALSE(mentions(out, "Connection lost"));

    ASSERT_TRUE(cloud::sync_all_to_firestore());
    EXPECT_EQ(cloud.documents("entries").size(), 3u);
}

} // namespace
} // namespace zorvik::test
