#pragma once
// Manual machine pause and run: the article/card menus of the two machine
// windows and their saves. No widgets here; the windows turn each outcome
// into its message. The upload goes through the record port after the commit.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zorvik {

struct Store;

// (article, card) of a batch; neither is null.
using ArticleCard = std::pair<std::string, std::string>;

// admin, super_admin, super_viewer see every department in the machine windows.
bool machine_all_departments_role(const std::string& role);

// The department that limits the machine queries and lookups for this user:
// '' for none (all departments). Any other role is limited to its account's
// department when it has one; an unreadable account counts as none.
std::string machine_department_limit(const std::string& username, const std::string& role);

// Pause window menu: distinct pairs of "Pending", "In Progress", "New" batches,
// in the order the database returns them.
std::vector<ArticleCard> get_pending_progress_new_article_cards(const std::string& username, const std::string& role);
// Run window menu: one pair per (article, card) of "Paused" batches, newest
// (highest id of the pair) first.
std::vector<ArticleCard> get_stopped_article_cards(const std::string& username, const std::string& role);

// What the pause window holds when "Pause / Submit" is pressed.
struct MachineStopInput {
    std::string article, card;
    // Shown by the window but not part of a batch: kept in machine_pause_details.
    std::string size, box_name, component_name, pieces;
};

// What the run window holds when "Resume / Run" is pressed.
struct MachineRunInput {
    std::string article, card;
    std::string notes; // "Optional Notes / Box:", stored in color
};

struct MachineOutcome {
    enum class Kind {
        Updated,   // an existing batch was paused / resumed
        Added,     // a new batch was recorded
        ViewOnly,  // role viewer
        Inactive,  // suspended or on leave
        NoArticle, // no article chosen
        Failed,    // the database failed; nothing committed
    };
    Kind kind = Kind::Failed;
    int64_t id = 0;
    std::string error; // database error when Failed
    // Set when the upload could not even be handed to the mirror (the local
    // change stands): the failure's text.
    std::string sync_error;
    bool sync_failed = false;
};

// "Pause / Submit": the newest open batch of the article (and card) becomes
// "Paused", else a new "Paused" batch is recorded.
MachineOutcome save_manual_stop(const Store& store, const MachineStopInput& in, const std::string& username,
                                const std::string& role);
// "Resume / Run": the newest paused batch becomes "In Progress", else a new
// "In Progress" batch is recorded.
MachineOutcome save_manual_run(const Store& store, const MachineRunInput& in, const std::string& username,
                               const std::string& role);

} // namespace zorvik
