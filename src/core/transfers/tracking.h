#pragma once
// Reads of the Track Batch, timeline and Transfer Log windows: local
// database only. Each throws db::DbError; the windows print their own line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// Distinct non-empty ref, article and card values of "Completed" and "New"
// batches, sorted.
struct TrackChoices {
    std::vector<std::string> refs, articles, cards;
};
TrackChoices track_choices();

struct TrackFilter {
    std::string free_text;          // trimmed by the caller; contained in ref, article or card (as text, no wildcards)
    std::string ref, article, card; // empty: no condition
};
struct TrackRow {
    int64_t id = 0;
    std::string ref, article, card, department, status, date;
};
std::vector<TrackRow> track_search(const TrackFilter& filter);
// "{eid} | ref:{ref} | {article} | card:{card} | dept:{dept} | {status} | {datev}"
std::string track_line(const TrackRow& r);
// The id before the first "|", trimmed; nullopt when it is not a whole number.
std::optional<int64_t> track_line_id(const std::string& line);

struct TimelineRow {
    int64_t entry_id = 0;
    std::string department, status, created, transfer_in, transfer_out, transfer_type;
};
struct Timeline {
    std::string title; // "Track: {ref}" or "Track: {article} / {card}"
    bool full_view = true;
    std::vector<TimelineRow> rows;
};
// nullopt when the batch is gone. `username`/`role`: the logged-in user.
std::optional<Timeline> build_timeline(int64_t entry_id, const std::string& username, const std::string& role);

struct TransferLogRow {
    std::string id, created_at, type, ref, origin, new_id, from, to, by;
};
// Newest first; created_at rewritten to "%Y-%m-%d %H:%M:%S" when it reads as ISO 8601.
std::vector<TransferLogRow> read_transfer_log();
std::string transfer_log_time(const std::string& created_at);

// The batch's row in the main list's order (id, ref, article, card, color,
// size, qty, component, print_opt, date, status); nullopt when absent.
std::optional<std::vector<std::string>> entry_info_values(int64_t entry_id);

} // namespace zorvik
