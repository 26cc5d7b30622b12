// An office of two and three workstations run as its people would run it:
// edits online and offline, the same field changed on two workstations, a
// deletion against an edit, restarts, an emptied cloud, clocks a day off, the
// same id made offline on two workstations, a workstation still on the older
// program, lost answers and collections a few listing pages long. After each
// story every workstation settles, and nothing a person did may be lost or
// differ between workstations (scenario_support.h says what is checked).
#include "scenario_support.h"
#include "support/cloud_state.h"
#include "support/real_emulators.h"
#include "test_sync_fixture.h"

#include <chrono>
#include <functional>

namespace zorvik::test {
namespace {

using Fault = StandInCloud::Fault;
using std::chrono::hours;

constexpr int A = 0, B = 1, C = 2;
constexpr int kPage = 150; // the listing's largest page

struct Scenario {
    const char* name;
    int workstations;
    int batches; // the size of the office's collection, for the stories that take one
    std::function<void(Office&, int)> story;
};

std::vector<std::string> adds(Office& o, int w, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(o.add(w));
    return out;
}

// --- stories without faults: they run against the real emulators too ---

void online_edits_and_restarts(Office& o, int)
{
    const auto r = adds(o, A, 4);
    o.add_user(A, "maria");
    o.restart(B);
    o.edit(B, r[0], "qty");
    o.edit(A, r[1], "article");
    o.remove(A, r[2]);
    o.edit_user(B, "maria", "role", "incharge");
    const auto b = o.add(B);
    o.pass(A);
    o.restart(A);
    o.edit(A, b, "color");
    o.edit(A, r[3], "status", "Completed");
    o.pass(B);
}

void offline_edits(Office& o, int)
{
    const auto r = adds(o, A, 5);
    o.add_user(A, "maria");
    o.restart(B);
    o.restart(C);
    o.go_offline(B);
    o.edit(B, r[0], "color");
    o.remove(B, r[1]);
    const auto b = o.add(B);
    o.add_user(B, "omar");
    o.edit(B, r[3], "status", "Pending");
    o.edit(A, r[0], "article"); // another field of the batch B changes offline
    o.edit(A, r[2], "status", "In Progress");
    o.edit_user(A, "maria", "fullname");
    o.pass(C);
    o.restart(C);
    o.edit(C, r[4], "size");
    o.come_back(B);
    o.edit(B, b, "qty");
    o.pass(A);
}

void same_field_on_two_workstations(Office& o, int)
{
    const auto r = adds(o, A, 4);
    o.add_user(A, "maria");
    o.restart(B);
    o.restart(C);
    o.go_offline(B);
    o.edit(B, r[0], "status", "In Progress");
    o.edit(B, r[1], "article");
    o.edit(B, r[2], "qty");
    o.edit_user(B, "maria", "department", "Stitching");
    o.edit(A, r[0], "status", "Completed");
    o.edit(A, r[1], "article");
    o.edit_user(A, "maria", "department", "Lasting");
    o.edit(C, r[2], "qty");
    o.go_offline(A);
    o.go_offline(C);
    o.edit(A, r[2], "qty"); // the third workstation to change it
    o.edit(A, r[3], "color");
    o.edit(C, r[3], "color");
    o.edit(C, r[0], "article");
    o.come_back(B);
    o.come_back(C);
    o.come_back(A);
}

void delete_against_edit(Office& o, int)
{
    const auto r = adds(o, A, 5);
    o.restart(B);
    o.restart(C);
    // Deleted online while edited offline elsewhere.
    o.go_offline(B);
    o.edit(B, r[0], "qty");
    o.remove(A, r[0]);
    // Edited online first, then deleted by a workstation that has not seen the edit.
    o.edit(C, r[1], "article");
    o.remove(A, r[1]);
    // Both offline: deleted on one, edited on the other.
    o.remove(B, r[2]);
    o.go_offline(C);
    o.edit(C, r[2], "status", "Completed");
    // Deleted offline, edited online meanwhile.
    o.remove(B, r[3]);
    o.edit(A, r[3], "color");
    o.come_back(C);
    o.come_back(B);
    o.restart(A);
}

void emptied_cloud_and_a_new_workstation(Office& o, int)
{
    const auto r = adds(o, A, 6);
    o.add_user(A, "maria");
    o.restart(B);
    o.edit(B, r[0], "qty"); // A has not seen it when the cloud is emptied
    o.remove(A, r[1]);
    o.restart(B);
    o.go_offline(B);
    o.remove(A, r[5]); // B has not seen this deletion
    o.edit(B, r[2], "article");
    const auto b = o.add(B);
    o.edit_user(B, "maria", "role", "viewer");
    o.edit(A, r[3], "status", "Pending");
    o.clear_cloud();
    o.restart(C); // a new workstation: fresh database, first download
    const auto c = o.add(C);
    o.pass(A);
    o.restart(A);
    o.come_back(B);
    o.edit(C, c, "color");
    o.edit(B, b, "size");
}

void clocks_a_day_off(Office& o, int)
{
    const auto r = adds(o, A, 4);
    o.restart(B);
    o.restart(C);
    o.set_clock_offset(A, hours(-24));
    o.set_clock_offset(C, hours(24));
    o.edit(A, r[0], "qty");
    const auto a = o.add(A);
    o.edit(C, r[1], "article");
    const auto c = o.add(C);
    o.remove(C, r[2]);
    o.restart(B);
    o.edit(B, a, "color");
    o.edit(B, c, "size");
    o.go_offline(A);
    o.go_offline(C);
    o.edit(A, r[3], "status", "Completed");
    o.edit(C, r[3], "status", "Pending");
    o.edit(C, r[0], "department");
    o.come_back(C);
    o.come_back(A);
    o.edit(A, c, "department");
    // Both clocks put right: C's goes back a day.
    o.set_clock_offset(A, hours(0));
    o.set_clock_offset(C, hours(0));
    o.restart(C);
    o.edit(C, a, "article");
    o.restart(A);
    o.restart(B);
}

void same_id_made_offline(Office& o, int)
{
    // Batches from before the upgrade, numbered by the older program.
    const auto legacy = o.older_legacy(2);
    o.restart(A);
    o.restart(B);
    o.restart(C);
    o.go_offline(A);
    o.go_offline(B);
    o.go_offline(C);
    const auto a7 = o.insert_by_hand(A, 7);
    const auto b7 = o.insert_by_hand(B, 7);
    const auto c7 = o.insert_by_hand(C, 7);
    // A row left by the older program before A was upgraded, and the older
    // workstation's own next batch: both id 3.
    const auto a3 = o.insert_by_hand(A, 3);
    const auto older3 = o.older_add();
    // One account name given on two workstations.
    o.add_user(A, "omar", "Omar Faruk", "operator");
    o.add_user(B, "omar", "Omar F.", "incharge");
    o.come_back(A); // uploads first
    o.come_back(B); // downloads A's 7 first
    o.reconnect(C); // a save uploads before the monitor's download
    o.edit(C, c7, "qty");
    o.pass(C);
    o.restart(C);
    o.restart(A);
    o.edit(A, b7, "color");
    o.edit(B, a3, "article");
    o.edit(A, older3, "size");
    o.edit(C, legacy[0], "department");
    (void)a7;
}

void older_program_beside(Office& o, int)
{
    const auto legacy = o.older_legacy(3); // ids 1..3
    o.restart(A);
    o.restart(B);
    const auto a = o.add(A);
    const auto a2 = o.add(A);
    const auto small = o.older_add(); // id 4: it has not seen A's ids
    o.older_download();
    o.edit(A, legacy[0], "qty");
    o.edit(B, legacy[1], "article");
    o.edit(A, a, "status", "In Progress");
    o.older_edit(legacy[0], "article"); // its copy predates A's change of qty
    o.older_edit(a, "color");           // ... and of the status
    o.remove(A, a2);
    o.older_edit(a2, "size");       // deleted, then written again from its copy
    const auto big = o.older_add(); // the highest id it has seen, plus one
    o.restart(B);
    o.restart(C);
    o.pass(A);
    o.edit(C, small, "qty");
    o.edit(B, big, "department");
    o.older_download();
    o.older_edit(legacy[2], "department");
    o.restart(A);
}

// Its clock a day ahead, then a day behind: what it writes is stamped by that clock alone.
void older_program_with_its_clock_off(Office& o, int)
{
    const auto legacy = o.older_legacy(3);
    o.restart(A);
    o.restart(B);
    const auto a = o.add(A);
    o.older_download();
    o.set_clock_offset(Office::kOlder, hours(24));
    o.older_edit(legacy[0], "article");
    const auto ahead = o.older_add();
    o.restart(A);
    o.restart(B);
    o.set_clock_offset(Office::kOlder, hours(-24));
    o.older_edit(legacy[1], "article");
    o.older_edit(a, "qty");
    const auto behind = o.older_add();
    o.restart(A);
    o.restart(B);
    o.edit(B, ahead, "color");
    o.pass(A);
    // Only a full listing finds what a clock far behind stamped; with such a
    // writer about, one is due within the hour.
    o.later(hours(1));
    o.pass(A);
    o.pass(B);
    (void)behind;
}

// A collection a few listing pages long: edits, deletions and a new
// workstation's first download around the page edges.
void pages(Office& o, int n)
{
    const auto r = o.add_many(A, n);
    o.add_user(A, "maria");
    o.pass(A);
    o.restart(B);
    o.later(hours(24));
    o.go_offline(B);
    std::vector<int> edges;
    for (int i :
         {0, 1, kPage - 2, kPage - 1, kPage, kPage + 1, 2 * kPage - 1, 2 * kPage, 2 * kPage + 1, n / 2, n - 2, n - 1})
        if (i >= 0 && i < n && std::find(edges.begin(), edges.end(), i) == edges.end())
            edges.push_back(i);
    for (size_t j = 0; j < edges.size(); ++j) {
        const std::string& t = r[edges[j]];
        switch (j % 4) {
        case 0:
            o.remove(A, t);
            break;
        case 1:
            o.edit(B, t, "qty");
            o.edit(A, t, "article");
            break;
        case 2:
            o.edit(B, t, "status", "Pending");
            o.edit(A, t, "status", "Completed");
            break;
        default:
            o.edit(B, t, "color");
            o.remove(A, t);
            break;
        }
    }
    if (o.size() > C) {
        o.restart(C); // a new workstation's first download, page by page
        o.edit(C, r[n - 3], "size");
        const auto c = o.add(C);
        o.come_back(B);
        o.edit(B, c, "department");
    } else {
        o.come_back(B);
        o.edit(B, r[n - 3], "size");
    }
    o.edit_user(B, "maria", "mobile", "0700 000");
}

// --- stories with the stand-in's faults: never against the real emulators ---

void unplugged(Office& o, int)
{
    o.uses_faults();
    const auto r = adds(o, A, 4);
    o.restart(B);
    o.unplug(B);
    o.edit(B, r[0], "qty");
    o.remove(B, r[1]);
    const auto b = o.add(B);
    o.edit(B, r[2], "status", "Paused");
    o.add_user(B, "omar");
    o.edit(A, r[0], "article");
    o.edit(A, r[1], "color"); // edited here while deleted there
    o.pass(B);
    o.come_back(B);
    o.restart(A);
    o.edit(A, b, "size");
    o.pass(B);
}

void lost_answers(Office& o, int)
{
    o.uses_faults();
    const auto r = adds(o, A, 3);
    o.restart(B);
    o.restart(C);
    // A create that landed without its answer, then edited elsewhere in most fields.
    o.fault(Fault::empty_answer);
    const auto x = o.add(A);
    o.restart(B);
    for (const char* f : {"article", "color", "size", "qty", "department"})
        o.edit(B, x, f);
    // A pass whose batch answer comes without its statuses.
    o.go_offline(A);
    o.edit(A, r[0], "qty");
    const auto y = o.add(A);
    o.reconnect(A);
    o.fault(Fault::batch_without_status);
    o.pass(A);
    o.restart(C);
    o.edit(C, r[0], "article");
    o.edit(C, y, "color");
    // A download whose listing is cut, with an edit of it after.
    o.fault(Fault::empty_answer);
    o.restart(B);
    o.edit(B, r[1], "status", "Paused");
    // A deletion whose answer is lost, then an edit of the batch elsewhere.
    o.fault(Fault::empty_answer);
    o.remove(C, r[2]);
    o.edit(A, r[2], "color");
    o.pass(A);
    o.pass(C);
    // A pass carrying an offline deletion and an edit, its batch answer without statuses.
    const auto z = adds(o, B, 2);
    o.restart(C);
    o.go_offline(C);
    o.remove(C, z[0]);
    o.edit(C, z[1], "article");
    o.reconnect(C);
    o.fault(Fault::batch_without_status);
    o.pass(C);
    o.restart(A);
    o.edit(A, z[1], "status", "Cancelled");
    // An import longer than a listing page, its batch answer without statuses.
    o.add_many(A, kPage + 10);
    o.fault(Fault::batch_without_status);
    o.pass(A);
    o.restart(B);
}

const std::vector<Scenario>& fault_free()
{
    static const std::vector<Scenario> s{
        {"online_edits_and_restarts", 2, 0, online_edits_and_restarts},
        {"offline_edits", 3, 0, offline_edits},
        {"same_field_on_two_workstations", 3, 0, same_field_on_two_workstations},
        {"delete_against_edit", 3, 0, delete_against_edit},
        {"emptied_cloud_and_a_new_workstation", 3, 0, emptied_cloud_and_a_new_workstation},
        {"clocks_a_day_behind_and_ahead", 3, 0, clocks_a_day_off},
        {"same_id_made_offline_on_two_workstations", 3, 0, same_id_made_offline},
        {"older_program_beside", 3, 0, older_program_beside},
        {"older_program_with_its_clock_a_day_ahead_then_behind", 2, 0, older_program_with_its_clock_off},
        {"pages_150", 3, 150, pages},
        {"pages_300", 3, 300, pages},
        // Two workstations: every download reads all 2,000 (written within
        // the service-time margin), and one more would double the run time.
        {"pages_2000", 2, 2000, pages},
    };
    return s;
}

const std::vector<Scenario>& with_faults()
{
    static const std::vector<Scenario> s{
        {"unplugged", 2, 0, unplugged},
        {"lost_answers", 3, 0, lost_answers},
    };
    return s;
}

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SyncScenarios : public SyncTest, public ::testing::WithParamInterface<Scenario> {
protected:
    void SetUp() override
    {
        SyncTest::SetUp();
        // A pass of a few thousand documents in a slow build is no lost connection.
        zorvik::test::set_transport_timeouts(std::chrono::milliseconds(2000), std::chrono::milliseconds(30000));
    }
};

class SyncScenariosWithFaults : public SyncScenarios {};

void run(SyncScenarios& t, StandInCloud& cloud, std::shared_ptr<FixedClock> clock, const std::filesystem::path& folder)
{
    const Scenario& s = t.GetParam();
    Office office(cloud, std::move(clock), folder, s.workstations);
    s.story(office, s.batches);
    office.settle();
    EXPECT_EQ(office.check(), 0) << s.name;
}

TEST_P(SyncScenarios, NothingIsLostAndEveryRecordIsTheSameEverywhere) { run(*this, cloud, clock, folder); }

TEST_P(SyncScenariosWithFaults, NothingIsLostAndEveryRecordIsTheSameEverywhere)
{
    if (real_emulators_wanted())
        GTEST_SKIP() << "the stand-in's faults do not reach the real emulators";
    run(*this, cloud, clock, folder);
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Office, SyncScenarios, ::testing::ValuesIn(fault_free()), scenario_name);
INSTANTIATE_TEST_SUITE_P(Office, SyncScenariosWithFaults, ::testing::ValuesIn(with_faults()), scenario_name);

} // namespace
} // namespace zorvik::test
