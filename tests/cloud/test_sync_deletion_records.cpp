// Deletion records are kept for a bound of the service's time and then
// pruned; a workstation away longer than that lists everything and keeps
// what it cannot tell, instead of bringing a deleted record back.
#include "core/settings.h"
#include "cloud/sync/sync_local.h"
#include "cloud/sync/sync_state.h"
#include "cloud/sync/sync_watermarks.h"
#include "test_sync_fixture.h"

#include <chrono>
#include <ctime>

namespace zorvik::test {
namespace {

using nlohmann::json;

// The service's clock is the real one, at the stand-in and the emulator alike.
std::string service_days_ago(int days)
{
    const auto t = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

class SyncDeletionRecords : public SyncTest {
protected:
    // A deletion record written `days` ago by the service's clock.
    void seed_record(const std::string& collection, const std::string& id, int days)
    {
        cloud.put_document_json(cloud::DELETIONS_COLLECTION, collection + "." + id,
                                {{"collection", {{"stringValue", collection}}},
                                 {"doc_id", {{"stringValue", id}}},
                                 {"deleted_at", {{"stringValue", "2024-03-01T09:00:00"}}},
                                 {"server_time", {{"timestampValue", service_days_ago(days)}}}});
    }
    bool has_record(const std::string& collection, int64_t id)
    {
        return cloud.document(cloud::DELETIONS_COLLECTION, collection + "." + std::to_string(id)).has_value();
    }
    bool has_record(const std::string& collection, const std::string& id)
    {
        return cloud.document(cloud::DELETIONS_COLLECTION, collection + "." + id).has_value();
    }
    void keep_records_for(int days)
    {
        Settings s = settings();
        s.deletion_records_kept_days = days;
        set_settings(s);
    }
    // This workstation's last download and every version it exchanged, as
    // if it had been away `days` (by the service's clock).
    void away_for(int days)
    {
        const std::string then = service_days_ago(days);
        auto c = conn();
        c.run("UPDATE sync_downloads SET service_began = ?1", {then});
        c.run("UPDATE sync_state SET update_time = ?1, ut_key = ?2 WHERE update_time IS NOT NULL",
              {then, cloud::update_time_key(then)});
    }
    void back_after_the_bound(bool weekly_listing_first);
    std::string full_began(const std::string& collection)
    {
        auto c = conn();
        auto marks = cloud::download_marks(c, collection);
        return marks ? marks->full_began : std::string();
    }
};

TEST_F(SyncDeletionRecords, RecordsPastTheBoundArePrunedAndThoseInsideKept)
{
    seed_record("entries", "111", 100);
    seed_record("entries", "222", 10);
    seed_record("shortage", "333", 100);
    seed_record("patterns", "444", 80);
    ASSERT_TRUE(cloud::download_all_from_firestore()); // a first download lists everything
    EXPECT_FALSE(has_record("entries", "111"));
    EXPECT_FALSE(has_record("shortage", "333"));
    EXPECT_TRUE(has_record("entries", "222"));
    EXPECT_TRUE(has_record("patterns", "444"));
    // The cutoff is published before anything goes: 90 days by default.
    auto horizon = cloud.document(cloud::DELETIONS_COLLECTION, cloud::kPruneHorizonId);
    ASSERT_TRUE(horizon.has_value());
    const std::string cutoff = cloud::normalise_timestamp(std::get<std::string>(horizon->at("pruned_before")));
    EXPECT_GT(cutoff, cloud::normalise_timestamp(service_days_ago(91)));
    EXPECT_LT(cutoff, cloud::normalise_timestamp(service_days_ago(89)));

    // A shorter bound here: the weekly listing prunes more, and the cutoff moves on.
    keep_records_for(60);
    set_now(2024, 3, 9, 9);
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    EXPECT_TRUE(has_record("entries", "222"));
    EXPECT_FALSE(has_record("patterns", "444"));
    horizon = cloud.document(cloud::DELETIONS_COLLECTION, cloud::kPruneHorizonId);
    ASSERT_TRUE(horizon.has_value());
    EXPECT_GT(cloud::normalise_timestamp(std::get<std::string>(horizon->at("pruned_before"))),
              cloud::normalise_timestamp(service_days_ago(61)));
}

// B was away 100 days while A deleted two batches and their records were
// pruned; B comes back by its download, or by the weekly listing coming first.
void SyncDeletionRecords::back_after_the_bound(bool weekly_listing_first)
{
    const int64_t deleted = add_entry("deleted while B was away");
    const int64_t edited = add_entry("deleted here, edited on B");
    const int64_t kept = add_entry("kept");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    ASSERT_EQ(count("entries"), 3);
    away_for(100);
    conn().run("UPDATE entries SET article = 'edited on B while away' WHERE id = ?1", {edited});

    // Meanwhile A deletes two of them; their records grow old and are pruned.
    use_workstation_a();
    set_now(2024, 3, 2, 9);
    for (int64_t id : {deleted, edited}) {
        conn().run("DELETE FROM entries WHERE id = ?1", {id});
        ASSERT_TRUE(cloud::delete_entry_in_firestore(id));
        seed_record("entries", std::to_string(id), 95);
    }
    set_now(2024, 3, 9, 9);
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    ASSERT_FALSE(has_record("entries", deleted));
    ASSERT_FALSE(has_record("entries", edited));

    // B comes back.
    use_workstation_b();
    set_now(2024, 3, 10, 9);
    ConsoleCapture out;
    if (weekly_listing_first) {
        ASSERT_TRUE(cloud::reconcile_with_firestore());
    } else {
        ASSERT_TRUE(cloud::download_all_from_firestore());
        EXPECT_TRUE(cloud::last_download_was_complete());
    }
    EXPECT_EQ(full_began("entries"), "2024-03-10T09:00:00"); // it listed everything
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    ASSERT_TRUE(cloud::sync_all_to_firestore());
    // Nothing it holds is written back as if it were new...
    EXPECT_FALSE(cloud_doc("entries", std::to_string(deleted)).has_value());
    EXPECT_FALSE(cloud_doc("entries", std::to_string(edited)).has_value());
    EXPECT_TRUE(cloud_doc("entries", std::to_string(kept)).has_value());
    // ...nor deleted on a guess: the rows stay, and the person is told.
    EXPECT_EQ(count("entries"), 3);
    EXPECT_EQ(entry_value(edited, "article").text(), "edited on B while away");
    bool told = false;
    for (const auto& line : out.lines())
        told = told || line.find("kept here only") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM sync_conflicts WHERE field = '*'").to_int(), 2);

    // On A both stay deleted.
    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_TRUE(entry_value(deleted, "article").is_null());
    EXPECT_TRUE(entry_value(edited, "article").is_null());
    EXPECT_EQ(entry_value(kept, "article").text(), "kept");
}

TEST_F(SyncDeletionRecords, AWorkstationAwayLongerThanTheBoundListsEverythingAndWritesNothingDeletedBack)
{
    back_after_the_bound(false);
}

TEST_F(SyncDeletionRecords, AWeeklyListingBeforeTheDownloadWritesNothingDeletedBackEither)
{
    back_after_the_bound(true);
}

// Whether a later download asks by its changes or lists everything, by how
// long ago (the service's days) the last one began and what a prune published.
TEST_F(SyncDeletionRecords, AWorkstationInsideTheBoundStillTakesTheLaterDownload)
{
    struct Case {
        int away_days;
        int published_days; // the cutoff another workstation published; 0: none
        bool lists_everything;
    };
    const Case cases[] = {
        {10, 0, false},  // inside the bound, nothing pruned
        {10, 90, false}, // pruned, but only what it had seen
        {100, 0, true},  // longer away than the bound here
        {10, 5, true},   // a workstation with a shorter bound pruned past its last download
    };
    add_entry("one");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    ASSERT_TRUE(cloud::download_all_from_firestore());
    int hour = 9;
    for (const Case& k : cases) {
        SCOPED_TRACE("away " + std::to_string(k.away_days) + " days, published " + std::to_string(k.published_days));
        cloud.remove_document(cloud::DELETIONS_COLLECTION, cloud::kPruneHorizonId);
        if (k.published_days > 0)
            cloud.put_document_json(cloud::DELETIONS_COLLECTION, cloud::kPruneHorizonId,
                                    {{"pruned_before", {{"timestampValue", service_days_ago(k.published_days)}}},
                                     {"deleted_at", {{"stringValue", "2024-03-02T08:00:00"}}},
                                     {"server_time", {{"timestampValue", service_days_ago(0)}}}});
        {
            auto c = conn();
            c.run("UPDATE sync_downloads SET service_began = ?1", {service_days_ago(k.away_days)});
        }
        const std::string before = full_began("entries");
        set_now(2024, 3, 2, ++hour);
        ASSERT_TRUE(cloud::download_all_from_firestore());
        EXPECT_EQ(full_began("entries") != before, k.lists_everything);
    }
}

} // namespace
} // namespace zorvik::test
