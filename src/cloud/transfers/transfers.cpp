/*
 * Hands batches from one department to another through Realtime Database records: a receive code
 * per department and a transfer request per entry. Both kinds of code are checked alike: ask the
 * local wait, read the record with its etag, count the code as wrong or right, and change the
 * record only while that etag still holds. A verification also notes a token locally before
 * marking the cloud record, then makes the local copy, and tries to take the mark back when the
 * copy fails. The token lets a later call recognise and finish a verification that was cut short.
 */
#include "cloud/transfers/transfers.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/store.h"
#include "core/transfers/code_attempts.h"
#include "core/transfers/transfer_service.h"
#include "core/transfers/transfer_store.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/sync/sync_layouts.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

namespace zorvik::cloud {

using json = nlohmann::json;

namespace {

// Limit for one request in milliseconds. Atomic, because it can be set on one thread while the
// worker and answer_bound() read it on others.
std::atomic<long long> g_timeout_ms{5000};

constexpr const char* kRtdb = "[Firebase][RTDB] ";

bool available() { return firebase_available() && rtdb_available(); }

// Connecting may take at most 3000 ms and never more than the whole call: a total of 5000 gives
// 3000 for the connection, a total of 2000 gives 2000.
RtdbCallOptions bounded()
{
    const auto total = transfer_call_timeout();
    RtdbCallOptions o;
    o.total_timeout = total;
    o.connect_timeout = std::min(total, std::chrono::milliseconds(3000));
    return o;
}

// Whether this workstation may check a code now (see core/transfers/code_attempts.h).
enum class Gate { Open, Waiting, Unreadable };

// Both code checks call this before they read the record, so a workstation that has to wait sends
// no request and learns nothing about the code it typed.
Gate code_gate(const std::string& what, const std::string& username)
{
    try {
        const auto left = code_wait_remaining();
        if (left.count() == 0)
            return Gate::Open;
        console_line("[CodeCheck] The " + what + " from user \"" + username +
                     "\" was not checked: " + wait_duration_text(left) + " of the wait after wrong codes left");
        return Gate::Waiting;
    } catch (const db::DbError& e) {
        // The limit must not lapse with the database: no count, no check.
        console_line("[CodeCheck] The " + what +
                     " was not checked: the count of wrong codes cannot be read: " + e.what());
        return Gate::Unreadable;
    }
}

// A failure to count is only logged, because the caller turns the wrong code down in either case.
void count_wrong_code(const std::string& what, const std::string& username)
{
    try {
        note_wrong_code(what, username);
    } catch (const db::DbError& e) {
        console_line("[CodeCheck] Wrong " + what + " from user \"" + username + "\" not counted: " + e.what());
    }
}

// A database failure here is only logged, so a code that was right is still accepted.
void count_right_code()
{
    try {
        note_right_code();
    } catch (const db::DbError& e) {
        console_line(std::string("[CodeCheck] The run of wrong codes could not be ended: ") + e.what());
    }
}

// The entry id is the key, so an entry has one place for a request and a new request for it goes
// to the same path.
std::string transfer_path(int64_t entry_id) { return std::string(TRANSFERS_NODE) + "/" + std::to_string(entry_id); }

// Receive-code path, or the reason the department cannot have one.
std::optional<std::string> code_path(const std::string& dept, std::string& error)
{
    // The error text is empty exactly when a path is returned; create_receive_code builds its
    // status on that.
    error = department_key_error(dept);
    if (!error.empty())
        return std::nullopt;
    return std::string(RECEIVE_CODES_NODE) + "/" + dept;
}

// Accepts a key only when the number fills it completely: "12" gives 12, while "12a", an empty key
// and a number too large for 64 bits give nullopt.
std::optional<int64_t> whole_number(const std::string& key)
{
    int64_t v = 0;
    const char* end = key.data() + key.size();
    auto [p, ec] = std::from_chars(key.data(), end, v);
    if (key.empty() || ec != std::errc() || p != end)
        return std::nullopt;
    return v;
}

// The test for an empty token is needed because record_text answers an empty text for a missing
// field: without it, a verified record that carries no token would match an empty one.
bool verified_with(const json& rec, const std::string& token)
{
    return record_verified(rec) && !token.empty() && record_text(rec, VERIFIER_TOKEN_FIELD) == token;
}

// This workstation's verification of a batch whose copy is still owed: the
// record as the cloud holds it, when it still carries the token.
std::optional<json> owed_record(int64_t entry_id, const std::string& token, const RtdbCallOptions& opts)
{
    // A failed read is treated like a record without the token: the entry is left out of this
    // list, but its noted token stays, so the next listing tries again.
    auto r = rtdb_read(transfer_path(entry_id), opts);
    if (!r || !verified_with(r.value, token))
        return std::nullopt;
    return r.value;
}

// When unset, pending() asks the index first and falls back to the whole node. Indexed forbids
// that fallback, and WholeNode skips the query.
std::optional<PendingQuery> forced_query() { return current_cloud()->options().pending_query; }

// Unverified records, with a department test when `dept` is given.
PendingTransfers pending(const std::optional<std::string>& dept, const std::string& fail_line)
{
    if (!available())
        return {};
    const auto opts = bounded();
    json node;
    const auto forced = forced_query();
    bool have = false;
    if (forced != PendingQuery::WholeNode) {
        // absent (null) and false sort before true: endAt=false keeps exactly the unverified ones.
        auto q = rtdb_query(TRANSFERS_NODE, {{"orderBy", "\"verified\""}, {"endAt", "false"}}, opts);
        // Only HTTP 400 is taken as a missing index and leads to the whole-node read. Any other
        // failure, or a 400 while Indexed is forced, ends with an empty list.
        if (q.ok) {
            node = std::move(q.value);
            have = true;
        } else if (q.http_status != 400 || forced == PendingQuery::Indexed) {
            console_line(kRtdb + fail_line + q.error);
            return {};
        } else if (!current_cloud()->whole_node_announced.exchange(true)) {
            // exchange(true) answers the earlier value, so the notice is printed once per cloud
            // object; `have` stays false every time and the node is read below.
            console_line(std::string(kRtdb) +
                         "No query index for transfers/verified; pending lists read the whole node "
                         "(install dist/database.rules.json)");
        }
    }
    if (!have) {
        auto r = rtdb_read(TRANSFERS_NODE, opts);
        if (!r) {
            console_line(kRtdb + fail_line + r.error);
            return {};
        }
        node = std::move(r.value);
    }
    PendingTransfers out;
    for (auto& p : records_by_id(node)) {
        // The whole-node read brings verified records as well, so the test is made here for both
        // ways of reading.
        if (record_verified(p.record))
            continue;
        // The query can only select by `verified`, so the department is compared here, on the
        // exact text of "to".
        if (dept && record_text(p.record, "to") != *dept)
            continue;
        out.push_back(std::move(p));
    }
    // A verification of this workstation whose copy is still owed is listed
    // too: accepting it again with its code finishes it.
    bool added = false;
    for (const auto& [id, token] : owed_verification_tokens()) {
        // Saves a request for an entry already listed, and keeps it from appearing twice if its
        // record changes between the two reads.
        if (std::any_of(out.begin(), out.end(), [id = id](const PendingTransfer& t) { return t.entry_id == id; }))
            continue;
        auto rec = owed_record(id, token, opts);
        if (!rec || (dept && record_text(*rec, "to") != *dept))
            continue;
        out.push_back({id, std::move(*rec)});
        added = true;
    }
    // The list is already in id order until something is appended: 4, 9 and an owed 7 stand as 4,
    // 9, 7 and are sorted back to 4, 7, 9.
    if (added)
        std::stable_sort(out.begin(), out.end(),
                         [](const PendingTransfer& a, const PendingTransfer& b) { return a.entry_id < b.entry_id; });
    return out;
}

} // namespace

std::chrono::milliseconds transfer_call_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }
// Takes effect with the next call of bounded(); an operation that has already built its options
// keeps the old limit for its remaining requests.
void set_transfer_call_timeout(std::chrono::milliseconds timeout) { g_timeout_ms = timeout.count(); }

// Gives any field as text, so that comparisons work whatever type was stored: the number 1234
// becomes "1234" and matches that code when typed. Missing and null fields, and records that are
// no objects, give an empty text; callers cannot tell these from a stored empty text.
std::string record_text(const json& record, const char* field)
{
    if (!record.is_object())
        return {};
    auto it = record.find(field);
    if (it == record.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_boolean())
        return it->get<bool>() ? "True" : "False";
    return it->dump();
}

// Reads the flag by truthiness, not only as a boolean: 1 counts as verified and 0 does not, and
// any non-empty text counts, even "false". Arrays and objects count when they hold something.
// Missing and null mean unverified.
bool record_verified(const json& record)
{
    if (!record.is_object())
        return false;
    auto it = record.find("verified");
    if (it == record.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() != 0;
    if (it->is_string())
        return !it->get<std::string>().empty();
    return !it->empty();
}

// An empty result means the name can be used as a key. A slash would otherwise lead to a deeper
// path, and the length is counted in bytes, so a letter of two bytes in UTF-8 counts twice.
std::string department_key_error(const std::string& dept)
{
    if (dept.empty())
        return "an empty department name cannot be a database key";
    if (dept.size() > 768)
        return "the department name is longer than a database key may be (768 bytes)";
    // The unsigned type matters: where char is signed, the bytes of non-ASCII letters would be
    // negative, fall below 0x20 and be refused as control characters.
    for (unsigned char c : dept)
        if (c == '.' || c == '$' || c == '#' || c == '[' || c == ']' || c == '/' || c < 0x20 || c == 0x7f)
            return "the department name \"" + dept +
                   "\" cannot be a database key (it holds . $ # [ ] / or a control character)";
    return {};
}

// Brings both JSON shapes of the node into one list ordered by entry id. Keys that are not whole
// numbers and records that are empty or no objects are skipped.
PendingTransfers records_by_id(const json& node)
{
    PendingTransfers out;
    auto take = [&](int64_t id, const json& rec) {
        if (rec.is_object() && !rec.empty())
            out.push_back({id, rec});
    };
    if (node.is_object()) {
        for (const auto& [k, rec] : node.items())
            if (auto id = whole_number(k))
                take(*id, rec);
    } else if (node.is_array()) {
        // The Realtime Database answers an array when the keys are small, dense numbers: entries 1
        // and 2 arrive as [null, {...}, {...}]. The index is then the entry id, and take() drops
        // the null in the gap.
        for (size_t i = 0; i < node.size(); ++i)
            take(static_cast<int64_t>(i), node[i]);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PendingTransfer& a, const PendingTransfer& b) { return a.entry_id < b.entry_id; });
    return out;
}

bool write_transfer_request(int64_t entry_id, const std::string& code, const std::string& from_dept,
                            const std::string& to_dept, const std::string& sender)
{
    if (!available()) {
        console_line(std::string(kRtdb) + "RTDB not available");
        return false;
    }
    // `verified` is written as false from the start; the pending query orders by this field and
    // take_back returns to the same value.
    const json record = {{"code", code},     {"from", from_dept},       {"to", to_dept},
                         {"sender", sender}, {"created_at", now_iso()}, {"verified", false}};
    const Status st = rtdb_write(transfer_path(entry_id), record, bounded());
    if (!st) {
        console_line(std::string(kRtdb) + "Error creating transfer request: " + st.error);
        return false;
    }
    console_line(std::string(kRtdb) + "Created transfer request for entry " + std::to_string(entry_id));
    return true;
}

// The cloud record comes first, so a request that could not be written there leaves no local trace
// of having been made.
bool create_transfer_request(const Store& store, int64_t entry_id, const std::string& code,
                             const std::string& from_dept, const std::string& to_dept, const std::string& sender)
{
    if (!write_transfer_request(entry_id, code, from_dept, to_dept, sender))
        return false;
    record_request_here(store, entry_id, from_dept, to_dept, sender);
    return true;
}

PendingTransfers get_pending_transfers_for_department(const std::string& dept)
{
    return pending(dept, "Error listing pending transfers: ");
}

PendingTransfers get_all_pending_transfers() { return pending(std::nullopt, "Error getting all pending transfers: "); }

// nullopt stands both for "no request" and for a read that failed; a failed read also prints its
// error.
std::optional<json> get_transfer_for_entry(int64_t entry_id)
{
    if (!available())
        return std::nullopt;
    auto r = rtdb_read(transfer_path(entry_id), bounded());
    if (!r) {
        console_line(std::string(kRtdb) + "Error getting transfer for entry " + std::to_string(entry_id) + ": " +
                     r.error);
        return std::nullopt;
    }
    if (r.value.is_null())
        return std::nullopt;
    return r.value;
}

bool create_receive_code(const std::string& dept, const std::string& code, const std::string& creator)
{
    if (!available()) {
        console_line(std::string(kRtdb) + "RTDB not available");
        return false;
    }
    std::string error;
    const auto path = code_path(dept, error);
    // Starts as a failure carrying the reason from code_path. If there is a path, the write's own
    // status replaces it, so one check below covers both a bad name and a failed write.
    Status st = Status::failure(error);
    if (path)
        st = rtdb_write(*path, json{{"code", code}, {"creator", creator}, {"created_at", now_iso()}}, bounded());
    if (!st) {
        console_line(std::string(kRtdb) + "Error creating receive code: " + st.error);
        return false;
    }
    console_line(std::string(kRtdb) + "Created receive code for dept " + dept);
    return true;
}

namespace {

// The matching record, used up when `consume`; nullopt for no match or a failure.
std::optional<json> match_receive_code(const std::string& dept, const std::string& code, const std::string& user,
                                       bool consume)
{
    if (!available())
        return std::nullopt;
    std::string error;
    const auto path = code_path(dept, error);
    if (!path) {
        console_line(std::string(kRtdb) + "Error checking receive code: " + error);
        return std::nullopt;
    }
    const std::string what = "receive code for dept " + dept;
    // Waiting and Unreadable both end as "no match" here, since the result has no room for the
    // difference; code_gate has printed the reason.
    if (code_gate(what, user) != Gate::Open)
        return std::nullopt;
    // Read with its etag, so that the delete below can be tied to exactly this state of the
    // record.
    auto r = rtdb_read_tagged(*path, bounded());
    if (!r) {
        console_line(std::string(kRtdb) + "Error checking receive code: " + r.error);
        return std::nullopt;
    }
    const json& rec = r.value.value;
    // A department without a code counts as a wrong attempt too. A failed read has already
    // returned above and is not counted against the user.
    if (!rec.is_object() || rec.empty() || record_text(rec, "code") != code) {
        count_wrong_code(what, user);
        return std::nullopt;
    }
    // Called before the delete, so a user who typed the right code ends the run of wrong ones even
    // if another workstation uses the code up first.
    count_right_code();
    if (!consume)
        return rec;
    // Only the workstation whose delete finds the code unchanged has used it.
    auto del = rtdb_delete_if_match(*path, r.value.etag, bounded());
    if (!del) {
        console_line(std::string(kRtdb) + "Error checking receive code: " + del.error);
        return std::nullopt;
    }
    if (del.value == ConditionalOutcome::Changed) {
        console_line(std::string(kRtdb) + "Receive code for dept " + dept +
                     " was used or replaced meanwhile by another workstation");
        return std::nullopt;
    }
    return rec;
}

} // namespace

// With `consume` false the code stays valid after a match; with true, success also means that this
// call deleted it.
bool check_receive_code(const std::string& dept, const std::string& code, const std::string& typed_by, bool consume)
{
    return match_receive_code(dept, code, typed_by, consume).has_value();
}

// Answers the record and not just yes, because restore_receive_code needs it to put the code back
// if the transfer is not made.
std::optional<json> use_receive_code(const std::string& dept, const std::string& code, const std::string& typed_by)
{
    return match_receive_code(dept, code, typed_by, true);
}

// Puts a used code back only where no code stands now. Calling it again after a success is
// harmless while the code stands: the equal record is found and the answer is true again.
bool restore_receive_code(const std::string& dept, const json& record)
{
    if (!available() || !record.is_object() || record.empty())
        return false;
    std::string error;
    const auto path = code_path(dept, error);
    if (!path)
        return false;
    auto r = rtdb_read_tagged(*path, bounded());
    std::string why;
    if (!r) {
        why = r.error;
    } else if (r.value.value == record) {
        return true; // back already (an answer lost before)
    } else if (!r.value.value.is_null()) {
        // The newer code wins: writing over it would make the code that was given out since then
        // useless.
        why = "a new code was made meanwhile";
    } else {
        // The etag belongs to the empty place just read, so a code created between the read and
        // this write makes the outcome Changed and is kept.
        auto w = rtdb_write_if_match(*path, record, r.value.etag, bounded());
        if (!w)
            why = w.error;
        else if (w.value == ConditionalOutcome::Changed)
            why = "a new code was made meanwhile";
    }
    if (!why.empty()) {
        console_line(std::string(kRtdb) + "Receive code for dept " + dept + " not put back: " + why);
        return false;
    }
    console_line(std::string(kRtdb) + "Receive code for dept " + dept + " put back; the transfer was not made");
    return true;
}

// Does not pass the gate for wrong codes, because nothing typed is compared here; it only shows
// the department's current code.
std::optional<json> get_receive_code(const std::string& dept)
{
    if (!available())
        return std::nullopt;
    std::string error;
    const auto path = code_path(dept, error);
    if (!path) {
        console_line(std::string(kRtdb) + "Error getting receive code: " + error);
        return std::nullopt;
    }
    auto r = rtdb_read(*path, bounded());
    if (!r) {
        console_line(std::string(kRtdb) + "Error getting receive code: " + r.error);
        return std::nullopt;
    }
    if (r.value.is_null())
        return std::nullopt;
    return r.value;
}

namespace {

// The batch as Firestore holds it, for a workstation that does not have it:
// the download's own reading of an entries document.
std::optional<CopySource> fetch_source(int64_t entry_id, std::string& error)
{
    const std::string id = std::to_string(entry_id);
    FirestoreClient fs(get_default_instance());
    const auto o = bounded();
    // Uses the same limits as the database calls, so this read fits into the one step that
    // answer_bound() counts for the batch.
    auto r = fs.read(ENTRIES_COLLECTION, id, *o.connect_timeout, *o.total_timeout);
    if (!r) {
        error = r.error;
        return std::nullopt;
    }
    if (!r.value) {
        error = std::string(ENTRIES_COLLECTION) + "/" + id + " does not exist";
        return std::nullopt;
    }
    auto row = entry_row_from_document(*r.value);
    if (!row) {
        error = row.error;
        return std::nullopt;
    }
    // The document exists but gave no row. This is reported as an error, since a copy made from it
    // would have no batch data.
    if (!row.value) {
        error = std::string(ENTRIES_COLLECTION) + "/" + id + " has no fields";
        return std::nullopt;
    }
    CopySource src;
    // Pairs each column name with the field of `src` it fills. Columns of the row not named here
    // are ignored, and a named column that the row lacks leaves its field at the initial value.
    const std::pair<const char*, db::Value*> wanted[] = {
        {"article", &src.article}, {"card", &src.card},           {"color", &src.color},         {"size", &src.size},
        {"qty", &src.qty},         {"component", &src.component}, {"print_opt", &src.print_opt}, {"ref", &src.ref}};
    for (const auto& [name, value] : row.value->columns)
        for (const auto& [want, into] : wanted)
            if (name == want)
                *into = value;
    return src;
}

// Takes this workstation's verification back (compare-and-set), so that the
// request is pending again. False when it could not be done: the
// verification then stands and verifying again finishes it.
bool take_back(int64_t entry_id, const std::string& token, const std::optional<json>& unverified)
{
    const std::string path = transfer_path(entry_id);
    const std::string id = std::to_string(entry_id);
    const auto opts = bounded();
    auto r = rtdb_read_tagged(path, opts);
    if (!r) {
        console_line(kRtdb + std::string("Could not take back the verification of entry ") + id + ": " + r.error);
        return false;
    }
    const json& current = r.value.value;
    // Without our token in it, the record was replaced, or never marked by us. It is left
    // untouched, the token is no longer needed, and the caller may treat the verification as
    // undone.
    if (!verified_with(current, token)) {
        drop_verification_token(entry_id, token); // nothing of ours stands
        return true;
    }
    json back = current;
    // With the record from before the verification at hand, that one is restored whole. A resumed
    // verification does not have it, so only the fields that a verification adds are removed and
    // the flag is cleared.
    if (unverified && unverified->is_object() && !record_verified(*unverified)) {
        back = *unverified;
    } else {
        for (const char* k : {"receiver", "verified_at", VERIFIER_TOKEN_FIELD})
            back.erase(k);
        back["verified"] = false;
    }
    auto w = rtdb_write_if_match(path, back, r.value.etag, opts);
    // The token is kept on this path, because the mark may still stand in the cloud; the token is
    // what lets a later call finish the copy.
    if (!w || w.value == ConditionalOutcome::Changed) {
        console_line(kRtdb + std::string("Could not take back the verification of entry ") + id + ": " +
                     (w ? std::string("the record changed meanwhile") : w.error));
        return false;
    }
    drop_verification_token(entry_id, token);
    console_line(kRtdb + std::string("Verification of entry ") + id + " taken back; the request stays pending");
    return true;
}

// The local side of this workstation's verification, which the cloud record
// now carries with `token`.
VerifyOutcome finish_verification(const Store& store, int64_t entry_id, const json& rec, const std::string& token,
                                  std::optional<CopySource> fetched, const std::optional<json>& unverified)
{
    const std::string to_dept = record_text(rec, "to");
    const std::string from_dept = record_text(rec, "from");
    const std::string sender = record_text(rec, "sender");
    // The department names and the sender come from the cloud record, not from the caller, so a
    // resumed verification works from the same data as the first attempt.
    auto local = apply_verification_here(store, entry_id, from_dept, to_dept, sender, token, fetched);
    bool source_unavailable = false;
    if (local.kind == VerifiedTransferLocal::Kind::SourceMissing) {
        // The batch left this database since it was looked for: the cloud's copy serves.
        std::string why;
        // `fetched` is filled only on this second try when the batch was present locally at the
        // first check. The copy is attempted once more and not in a loop.
        fetched = fetch_source(entry_id, why);
        if (fetched) {
            local = apply_verification_here(store, entry_id, from_dept, to_dept, sender, token, fetched);
        } else {
            source_unavailable = true;
            local.error = "the batch is not in this database and could not be read from Firestore: " + why;
        }
    }
    if (local.kind != VerifiedTransferLocal::Kind::Applied) {
        console_line(std::string(kRtdb) + "Error duplicating/applying transfer locally: " + local.error);
        // Unfinished tells the caller that the mark still stands without a copy. Once it is taken
        // back, the other outcomes mean the request is pending again and can be verified anew.
        if (!take_back(entry_id, token, unverified))
            return VerifyOutcome::Unfinished;
        return source_unavailable ? VerifyOutcome::SourceUnavailable : VerifyOutcome::NotApplied;
    }
    console_line(std::string(kRtdb) + "Transfer verified and duplicated entry " + std::to_string(entry_id) + " -> " +
                 std::to_string(*local.writes.new_id) + " for dept " + to_dept);
    return VerifyOutcome::Applied;
}

} // namespace

// Reduces the outcome to yes or no: Waiting, Unfinished and the other results all become false, so
// callers that must tell them apart need verify_transfer.
bool verify_transfer_code(const Store& store, int64_t entry_id, const std::string& code,
                          const std::string& receiver_username)
{
    return verify_transfer(store, entry_id, code, receiver_username) == VerifyOutcome::Applied;
}

// The order of steps carries the guarantee: check the code, make sure the batch can be had, note
// the token, mark the cloud record, then copy locally. Up to the marking, a return leaves the
// cloud record as it was; after it, the token decides whose verification stands.
VerifyOutcome verify_transfer(const Store& store, int64_t entry_id, const std::string& code,
                              const std::string& receiver_username)
{
    if (!available()) {
        console_line(std::string(kRtdb) + "RTDB not available for verification");
        return VerifyOutcome::Refused;
    }
    const std::string path = transfer_path(entry_id);
    const std::string id = std::to_string(entry_id);
    const std::string what = "transfer code for entry " + id;
    const std::string& user = receiver_username;
    // An unreadable count gives NotApplied and not Refused, because the code itself was never
    // compared.
    switch (code_gate(what, user)) {
    case Gate::Open:
        break;
    case Gate::Waiting:
        return VerifyOutcome::Waiting;
    case Gate::Unreadable:
        return VerifyOutcome::NotApplied;
    }
    const auto opts = bounded();
    auto r = rtdb_read_tagged(path, opts);
    if (!r) {
        console_line(std::string(kRtdb) + "Error verifying transfer code: " + r.error);
        return VerifyOutcome::Refused;
    }
    // Kept as a copy for the whole call: the new record is built from it, and take_back restores
    // it if the local copy fails.
    const json original = r.value.value;
    // A missing request is counted like a wrong code, so trying entry ids without a request also
    // uses up attempts.
    if (!original.is_object() || original.empty() || record_text(original, "code") != code) {
        count_wrong_code(what, user);
        return VerifyOutcome::Refused;
    }
    count_right_code();
    // Already verified: only the workstation that still owes the copy for this very token may go
    // on, and only with the right code, which was checked above. For others the request is done.
    if (record_verified(original)) {
        const std::string token = record_text(original, VERIFIER_TOKEN_FIELD);
        if (!verification_token_owed(entry_id, token))
            return VerifyOutcome::Refused;
        // Verified here before, and the copy never made: its answer was lost,
        // or the program stopped in between.
        console_line(std::string(kRtdb) + "Finishing this workstation's verification of entry " + id);
        // No earlier record is passed, since the one just read is already marked; a take-back then
        // strips the added fields instead.
        return finish_verification(store, entry_id, original, token, std::nullopt, std::nullopt);
    }

    // Nothing is marked verified that this workstation cannot complete: the
    // copy needs the batch, here or in Firestore.
    std::optional<CopySource> fetched;
    // Checked before anything is marked. A batch that is present locally is not fetched, and
    // `fetched` stays empty.
    try {
        if (!transfer_source_present(entry_id)) {
            std::string why;
            fetched = fetch_source(entry_id, why);
            if (!fetched) {
                console_line(std::string(kRtdb) + "Transfer for entry " + id +
                             " not verified: the batch is not in this database and could not be read from "
                             "Firestore: " +
                             why);
                return VerifyOutcome::SourceUnavailable;
            }
        }
    } catch (const db::DbError& e) {
        console_line(std::string(kRtdb) + "Error applying transfer locally: " + e.what());
        return VerifyOutcome::NotApplied;
    }

    // The token is noted before the write, so that this workstation knows the
    // verification for its own even when the answer never arrives.
    const std::string token = make_verification_token();
    // If the token cannot be stored, the call ends here with the cloud untouched; a mark without a
    // noted token could not be recognised as ours later.
    try {
        note_verification_token(entry_id, token);
    } catch (const db::DbError& e) {
        console_line(std::string(kRtdb) + "Error applying transfer locally: " + e.what());
        return VerifyOutcome::NotApplied;
    }
    // The whole record goes back only while nobody else changed it: of two
    // workstations verifying at once, one wins and the other creates nothing.
    json rec = original;
    rec["verified"] = true;
    rec["receiver"] = receiver_username;
    rec["verified_at"] = now_iso();
    rec[VERIFIER_TOKEN_FIELD] = token;
    auto w = rtdb_write_if_match(path, rec, r.value.etag, opts);
    if (!w || w.value == ConditionalOutcome::Changed) {
        if (!w)
            console_line(std::string(kRtdb) + "Error verifying transfer code: " + w.error);
        // An answer lost after the write was applied looks like a failure, or
        // like a 412 when the transport sent the request again: the record
        // tells whether the verification is this workstation's.
        auto back = rtdb_read_tagged(path, opts);
        // With neither the write's answer nor this read, the state is unknown. The noted token is
        // kept, so pending() lists the entry again if the mark did reach the cloud.
        if (!back) {
            console_line(std::string(kRtdb) + "Error verifying transfer code: " + back.error);
            return VerifyOutcome::Unfinished;
        }
        // Our token is not in the record, so this write did not take hold and the token is
        // dropped. The message about another workstation is printed only when the write was
        // answered with Changed, not when it failed.
        if (!verified_with(back.value.value, token)) {
            drop_verification_token(entry_id, token);
            if (w)
                console_line(std::string(kRtdb) + "Transfer for entry " + id +
                             " was verified or replaced meanwhile by another workstation; nothing applied");
            return VerifyOutcome::Refused;
        }
        console_line(std::string(kRtdb) + "Verification of entry " + id + " was stored; its answer was lost");
        // Goes on with the record as the cloud holds it now, so the copy follows what was stored.
        rec = back.value.value;
    }
    // `original` goes along as the unverified state, so a failed copy can restore the request
    // exactly as it was read.
    return finish_verification(store, entry_id, rec, token, std::move(fetched), original);
}

} // namespace zorvik::cloud
