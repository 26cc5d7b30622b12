// Downloads after the first ask only for what was written since the last one
// began (less the clock margin); a full listing now and then finds the rest.
#include "core/datetime.h"
#include "cloud/sync/sync_watermarks.h"
#include "test_sync_fixture.h"

#include <chrono>
#include <thread>

namespace zorvik::test {
namespace {

using cloud::FieldMap;

class SyncDownloadChanges : public SyncTest {
protected:
    FieldMap batch(int64_t id, const std::string& article, const std::string& last_synced)
    {
        return fields_from_json({{"id", id},
                                 {"article", article},
                                 {"card", "C"},
                                 {"color", "Red"},
                                 {"size", "40"},
                                 {"qty", 5},
                                 {"component", "Upper"},
                                 {"print_opt", "No"},
                                 {"date", "2024-03-01"},
                                 {"status", "New"},
                                 {"user", "bob"},
                                 {"department", "Cutting"},
                                 {"ref", ""},
                                 {"ref_locked", false},
                                 {"completed_at", ""},
                                 {"last_synced", last_synced}});
    }
    std::string article_of(int64_t id)
    {
        auto v = entry_value(id, "article");
        return v.is_null() ? "<none>" : v.text();
    }
};

TEST_F(SyncDownloadChanges, LaterDownloadsTakeWhatWasWrittenSinceAndTheFullListingTheRest)
{
    for (int i = 1; i <= 30; ++i)
        cloud.put_document("entries", std::to_string(i), batch(i, "first", "2024-02-28T08:00:00"));
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 30);

    // A day later: two documents rewritten since, one written by a workstation
    // whose clock is far behind, one without the field at all.
    set_now(2024, 3, 2, 9);
    cloud.put_document("entries", "3", batch(3, "changed", "2024-03-02T08:59:00"));
    cloud.put_document("entries", "4", batch(4, "changed", "2024-03-01T07:00:00")); // within the margin
    cloud.put_document("entries", "5", batch(5, "clock behind", "2024-02-29T08:00:00"));
    FieldMap unstamped = batch(6, "no stamp", "");
    unstamped.erase("last_synced");
    cloud.put_document("entries", "6", unstamped);
    ConsoleCapture out;
    cloud.reset_counters();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_TRUE(cloud::last_download_was_complete());
    // Batches and shortages by query, each by the service's time and by the
    // writer's `last_synced`, with their deletion records the same two ways;
    // users and departments listed: a request each, the two changed read.
    EXPECT_EQ(cloud.query_requests(), 8u);
    EXPECT_EQ(cloud.list_requests(), 2u);
    EXPECT_LE(cloud.document_reads(), 2u + 10u);
    EXPECT_EQ(article_of(3), "changed");
    EXPECT_EQ(article_of(4), "changed");
    EXPECT_EQ(article_of(5), "first");
    EXPECT_EQ(article_of(6), "first");
    // Documents changed by a writer without the service's time: the full
    // listing comes within the hour instead of the week.
    EXPECT_TRUE(cloud::full_reconciliation_due());
    set_now(2024, 3, 2, 9, 30);
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    EXPECT_FALSE(cloud::full_reconciliation_due());

    // A week after the last full listing it is due, and finds both.
    set_now(2024, 3, 8, 9);
    EXPECT_TRUE(cloud::full_reconciliation_due());
    ASSERT_TRUE(cloud::reconcile_with_firestore());
    EXPECT_EQ(article_of(5), "clock behind");
    EXPECT_EQ(article_of(6), "no stamp");
    EXPECT_FALSE(cloud::full_reconciliation_due());
    EXPECT_EQ(count("entries"), 30);
}

TEST_F(SyncDownloadChanges, DeletionsMadeElsewhereArriveWithoutAFullListing)
{
    const int64_t a = add_entry("to delete elsewhere");
    const int64_t b = add_entry("kept");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    ASSERT_EQ(count("entries"), 2);

    use_workstation_a();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    set_now(2024, 3, 1, 10);
    conn().run("DELETE FROM entries WHERE id = ?1", {a});
    ASSERT_TRUE(cloud::delete_entry_in_firestore(a));

    set_now(2024, 3, 1, 11);
    use_workstation_b();
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(count("entries"), 1);
    EXPECT_TRUE(entry_value(a, "article").is_null());
    EXPECT_EQ(entry_value(b, "article").text(), "kept");
}

TEST_F(SyncDownloadChanges, AClockPutBackMakesTheNextDownloadAFullListing)
{
    cloud.put_document("entries", "1", batch(1, "first", "2024-03-01T08:00:00"));
    ASSERT_TRUE(cloud::download_all_from_firestore());
    // Written long before the last download, as far as the stamps go.
    cloud.put_document("entries", "2", batch(2, "old stamp", "2024-02-01T08:00:00"));
    set_now(2024, 2, 20, 9); // this workstation's clock went back
    ASSERT_TRUE(cloud::download_all_from_firestore());
    EXPECT_EQ(article_of(2), "old stamp");
    // And the next one, at that clock, asks for changes again.
    auto c = conn();
    auto marks = cloud::download_marks(c, "entries");
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(marks->began, "2024-02-20T09:00:00");
    EXPECT_TRUE(cloud::changes_since(marks, now_iso()).has_value());
}

TEST_F(SyncDownloadChanges, AutoSyncRunsTheDueFullListingInTheBackground)
{
    cloud.put_document("entries", "1", batch(1, "first", "2024-03-01T08:00:00"));
    ASSERT_TRUE(cloud::download_all_from_firestore());
    FieldMap unstamped = batch(1, "written without a stamp", "");
    unstamped.erase("last_synced");
    cloud.put_document("entries", "1", unstamped);
    // And a change here that no trigger saw.
    const int64_t mine = add_entry("local");
    ASSERT_TRUE(cloud::sync_entries_to_firestore());
    conn().run("UPDATE entries SET article = 'unmarked' WHERE id = ?1", {mine});
    conn().run("DELETE FROM sync_changes");
    set_now(2024, 3, 9, 9);
    cloud::start_auto_sync(worker(), std::chrono::milliseconds(50));
    auto uploaded = [&] {
        auto doc = cloud.document("entries", std::to_string(mine));
        return doc && std::get<std::string>(doc->at("article")) == "unmarked";
    };
    for (int i = 0; i < 200 && (article_of(1) != "written without a stamp" || !uploaded()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    cloud::stop_auto_sync();
    EXPECT_EQ(article_of(1), "written without a stamp");
    EXPECT_TRUE(uploaded());
    EXPECT_FALSE(cloud::full_reconciliation_due());
}

} // namespace
} // namespace zorvik::test
