#pragma once
// The pattern (mould) register: store operations on the local `patterns`
// table and the widget-free work of the Pattern Dashboard (list rows with
// their waiting-queue place and date text, the share text and its links).
//
// Every store operation opens its own connection, ensures the table, commits,
// and only then tells the cloud through the record port (core/cloud_port.h); none
// raises to its caller.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

struct Store;

inline constexpr const char* PATTERN_REF_PREFIX = "LARKO-";
inline constexpr const char* PATTERN_WAITING = "Waiting";
inline constexpr const char* PATTERN_DELIVERED = "Delivered";

// The eight statuses of the add and edit windows, "Waiting" first.
const std::vector<std::string>& pattern_statuses();
// The eight choices of the "Mark As" window ("Deliver" instead of "Completed").
const std::vector<std::string>& pattern_mark_choices();

struct PatternRow {
    int64_t id = 0;
    std::string ref, mould, article, size, name, note, status, department;
    std::string created_by, created_at, date, delivered_by, delivered_at;
    int64_t locked = 0;
};

// A uniform whole number in [0, bound); the fallback reference draws from it.
using PatternRandom = std::function<int64_t(int64_t bound)>;
// Empty restores the default generator. Thread-safe.
void set_pattern_ref_random_source(PatternRandom source);

// "LARKO-" and the highest number among this table's LARKO references plus
// one, at least four digits; a random four-digit number when the table
// cannot be read.
std::string generate_larko_ref();

// The user's department; '' when there is none or it cannot be read.
std::string get_user_department(const std::string& username);

struct PatternAdded {
    std::optional<int64_t> id; // both empty on failure
    std::string ref;
    explicit operator bool() const { return id.has_value(); }
};

PatternAdded add_pattern(const Store& store, const std::string& mould, const std::string& article,
                         const std::string& size, const std::string& name, const std::string& note,
                         const std::string& status, const std::string& created_by);

// All rows, or those whose ref, article or name contains `search`; id descending.
std::vector<PatternRow> get_patterns(const std::string& search = {});

// False when the pattern is locked, a delivery has no taker, or the write failed.
bool update_pattern_status(const Store& store, int64_t pattern_id, const std::string& new_status,
                           const std::string& user);

// True when the row is gone (also when there was none).
bool delete_pattern(const Store& store, int64_t pattern_id);

// --- The dashboard's own work --------------------------------------------

// The row by id; nullopt when it is missing or cannot be read.
std::optional<PatternRow> read_pattern(int64_t pattern_id);

struct PatternFields {
    std::string mould, article, size, name, note, status;
};

// The administrator's edit: writes the trimmed fields and the status, nothing
// else (date, lock and delivery stay). Empty on success, else the reason.
std::string save_pattern_fields(const Store& store, int64_t pattern_id, const PatternFields& fields);

// "%Y-%m-%d %I:%M %p" of an ISO or "%Y-%m-%d %H:%M:%S" time; other text unchanged.
std::string pattern_time_text(const std::string& stored);
// A pattern counts as delivered once it carries a delivery time.
bool pattern_delivered(const PatternRow& p);
// The list's Date column.
std::string pattern_date_text(const PatternRow& p);

struct PatternListRow {
    PatternRow pattern;
    std::string waiting; // queue place of a "Waiting" pattern, '' otherwise
    std::string date_text;
};

// One refresh of the dashboard for this user: the rows they may see, with
// queue places counted over the whole table.
std::vector<PatternListRow> pattern_dashboard_rows(const std::string& username, const std::string& role,
                                                   const std::string& search = {});

bool is_pattern_admin(const std::string& role);

// The labelled lines shared by Copy, WhatsApp and Show QR (no note, no mould).
std::string pattern_share_text(const PatternRow& p);

// UTF-8 percent-encoding: A-Z a-z 0-9 _ . - ~ / stay, every other byte is %XX.
std::string share_percent_encode(const std::string& text);

// Links on the hosts of the settings. nullopt when the host is not a plain
// host name or address (with an optional port).
std::optional<std::string> pattern_whatsapp_url(const std::string& share_text, const std::string& host);
std::optional<std::string> pattern_qr_url(const std::string& share_text, const std::string& host);

} // namespace zorvik
