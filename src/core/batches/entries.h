#pragma once
// Store operations on production batches (table `entries`): saving a new
// batch, references, the three status paths, the delete and the log lookup.
// No widgets here: the windows call these and turn each outcome into the
// message the user sees. A saved, edited or "Update Status" batch is reported
// to the record port (core/cloud_port.h) as changed, a deleted one as deleted;
// "Mark Status" reports nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

struct Store;

inline constexpr const char* STATUS_NEW = "New";
inline constexpr const char* STATUS_IN_PROGRESS = "In Progress";
inline constexpr const char* STATUS_COMPLETED = "Completed";
inline constexpr const char* STATUS_PENDING = "Pending";
inline constexpr const char* STATUS_PAUSED = "Paused";
inline constexpr const char* STATUS_CANCELLED = "Cancelled";

// The six statuses in display order: the one status list.
inline constexpr std::array<const char*, 6> STATUSES = {STATUS_NEW,     STATUS_IN_PROGRESS, STATUS_COMPLETED,
                                                        STATUS_PENDING, STATUS_PAUSED,      STATUS_CANCELLED};
// The same list as strings, for menus.
const std::vector<std::string>& batch_statuses();

// --- References ---------------------------------------------------------

inline constexpr const char* BATCH_REF_PREFIX = "LARKO-";
inline constexpr int BATCH_REF_LENGTH = 6; // characters after the prefix
inline constexpr int BATCH_REF_DRAWS = 20; // candidates tried before giving up
inline constexpr const char* BATCH_REF_SYMBOLS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A uniform whole number in [0, bound).
using RandomIndex = std::function<std::size_t(std::size_t bound)>;
// Installs the source of reference draws; an empty function restores the
// default general-purpose generator. Thread-safe.
void set_ref_random_source(RandomIndex source);

// One candidate: "LARKO-" plus six symbols drawn independently.
std::string draw_batch_ref();
// True for "LARKO-" followed by exactly six of A-Z, 0-9.
bool is_batch_ref(const std::string& text);

// Gives the batch a reference unused among the local `ref` values and sets
// `ref_locked` = 1, on a connection of its own. Empty when all draws were
// taken, the batch no longer exists or the database failed; the batch then
// keeps whatever reference it had.
std::string generate_and_lock_ref(int64_t entry_id);
// Its test of a candidate (parameter: the candidate), for a look at its plan:
// an index search, so that completing a batch costs the same at any size.
const char* batch_ref_taken_sql();

// True when the text is non-empty and holds a space or a "T" or is longer
// than 10 characters.
bool date_has_time(const std::string& text);

// --- Saving a new batch -------------------------------------------------

// Texts as typed in a batch form (Add Batch or Edit Entry). `date` is used
// by the edit only; the save stamps today's date.
struct EntryFields {
    std::string article, card, color, size, qty, component, print_opt;
    std::string date;
    std::string status = STATUS_NEW;
    std::string department;
};

// Longest text a batch field takes (characters); longer text is refused whole
// with a message instead of being cut.
inline constexpr int kMaxBatchFieldChars = 1000;

// A whole number within the 64-bit range, blanks around it allowed.
std::optional<int64_t> parse_whole_qty(const std::string& text);

// The label of the first field longer than kMaxBatchFieldChars ("Article",
// "Card", ...), or '' when every field fits.
std::string overlong_batch_field(const EntryFields& fields);

struct SaveOutcome {
    enum class Kind { Saved, ViewOnly, Inactive, EmptyArticle, BadQty, TooLong, Failed };
    Kind kind = Kind::Failed;
    std::string field; // the overlong field when TooLong
    int64_t id = 0;
    std::string ref;   // reference of a batch saved as "Completed", '' when none
    std::string error; // database error text when Failed
};

// Department a new batch takes. admin/super_admin: the form's choice
// trimmed ('' allowed). incharge/super_incharge: the choice trimmed, or their
// account's department when nothing is chosen. Everyone else: their
// account's department ('' when none or unreadable).
std::string department_for_new_batch(const std::string& role, const std::string& form_choice,
                                     const std::string& username);

// "Save Batch": refuses a viewer, an inactive account, an empty article, an
// overlong field and a Qty that is not a whole number (in that order,
// storing nothing); inserts the row; completes it when saved
// as "Completed" (completion time, dated with the time of day, reference).
SaveOutcome save_entry(const Store& store, const EntryFields& form, const std::string& username,
                       const std::string& role);

// --- Status changes -----------------------------------------------------

// Transition rules: the status the action tests, and the one chosen or typed.
bool update_status_allows(const std::string& current, const std::string& chosen); // "Update Status"
bool mark_status_allows(const std::string& current, const std::string& chosen);   // "Mark Status"
bool edit_status_allows(const std::string& current, const std::string& typed);    // "Edit Entry"

struct StatusOutcome {
    enum class Kind {
        Changed,           // written (ref holds the new reference of a completion, if any)
        CompletedRefused,  // the batch is "Completed"
        InvalidTransition, // the rules forbid the change
        Missing,           // the batch no longer exists; nothing written
        DbError,           // the write failed and was rolled back
    };
    Kind kind = Kind::DbError;
    std::string ref;
    std::string error;
};

// "Update Status" / "Update": tests the stored status (the shown one when the
// read fails), writes status, user, date (and completed_at on a first
// completion), then gives a completed batch a fresh reference. A failed write
// prints "[StatusUpdate] DB error: {e}"; the reference and the upload are
// still attempted.
StatusOutcome apply_status(const Store& store, int64_t id, const std::string& chosen, const std::string& shown_status,
                           const std::string& username);

// "Mark Status" / "Update": the transition rule tests the status shown when
// the dialog opened; a batch stored as "Completed" by now is refused all the
// same. A completion always writes a new completion time and reference. A
// failed write commits nothing and draws no reference.
StatusOutcome set_status(const Store& store, int64_t id, const std::string& chosen, const std::string& shown_status,
                         const std::string& username);

// --- Reading, editing, deleting -----------------------------------------

struct StoredEntry {
    int64_t id = 0;
    std::string article, card, color, size, qty, component, print_opt, date, status;
    std::string department, ref, user;
};

// The stored batch (null read as ''); nullopt when it does not exist.
// Throws db::DbError when the database cannot be read.
std::optional<StoredEntry> read_entry(int64_t id);

enum class EntryPermission {
    Allowed,
    OtherDepartment, // department_incharge, batch of another department
    CheckFailed,     // the department test could not run
    Denied,          // the role may not act
    Missing,         // the batch no longer exists
};

// "Edit Entry" when the window opens, and "Delete Entry" (where a failed
// test counts as not allowed: the caller maps CheckFailed to Denied).
EntryPermission entry_change_permission(int64_t id, const std::string& username, const std::string& role);

// A field changed both in an open Edit Entry window and elsewhere (another
// workstation, another window) since the window read the batch.
struct EditConflict {
    std::string field; // its label: "Article", "Card", ..., "Department"
    std::string kept;  // the value that stays
    std::string lost;  // the other one
};

// Which of two values of one field stays, by the mirror's same-field rule:
// a batch's status ranks "Completed" over "Cancelled" over the rest;
// otherwise the value that was there first (`stored`) stays.
bool typed_value_wins(const std::string& field, const std::string& stored, const std::string& typed);

struct EditOutcome {
    enum class Kind {
        Updated,
        Inactive,          // suspended or on leave; window stays open
        InvalidTransition, // stored "In Progress", typed "New"; window stays open
        OtherDepartment,   // department_incharge, batch moved to another department
        Missing,           // the batch no longer exists
        BadQty,            // Qty changed to something that is not a whole number; window stays open
        TooLong,           // a field longer than kMaxBatchFieldChars; window stays open
        Failed,            // the write failed; nothing committed
    };
    Kind kind = Kind::Failed;
    std::string field; // the overlong field when TooLong
    std::string ref;   // reference drawn by a completion, '' when none
    std::string error;
    // The stored batch no longer held the values the window loaded: only
    // the fields typed differently from those were written.
    bool changed_elsewhere = false;
    std::vector<EditConflict> conflicts; // fields changed on both sides, in label order
};

// The Edit Entry window's "Update": writes the nine typed fields, the user
// and the department; typed status "Completed" stamps a new completion time
// and date and draws a reference only when the batch has none.
// With `loaded` (the values the window was opened with) a batch changed
// since is not written over: only the fields typed differently from
// `loaded` are written, and a field changed on both sides keeps the value
// typed_value_wins() picks. `changed_elsewhere` also says so when the
// caller heard of another workstation's change to the batch.
EditOutcome update_db_entry(const Store& store, int64_t id, const EntryFields& typed, const std::string& username,
                            const std::string& role, const StoredEntry* loaded = nullptr,
                            bool changed_elsewhere = false);

struct DeleteOutcome {
    enum class Kind { Deleted, Missing, Failed };
    Kind kind = Kind::Failed;
    std::string error;
};

DeleteOutcome delete_entry_row(const Store& store, int64_t id);

// --- Log ----------------------------------------------------------------

struct LogAccount {
    std::string username, fullname, role, mobile;
};

// The current account of the batch's last user, as the list shows it;
// nullopt when the value is empty, no such account exists or it cannot be read.
std::optional<LogAccount> entry_log_account(const std::string& row_user);

} // namespace zorvik
