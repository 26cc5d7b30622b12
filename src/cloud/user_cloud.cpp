/*
 * Writes deletion marks, status changes and removals of user documents to Firestore, creates
 * Authentication accounts, and retries what failed from the local table pending_user_ops. A direct
 * call tries the cloud at once; when a mark, a removal or an account creation is refused, it is
 * stored as a row of user name, operation and JSON payload. process_pending_user_ops, run at the
 * start of each full sync pass, walks those rows in id order through the same write helpers and
 * deletes the ones that are finished. The queue and the direct calls share only that table and the
 * payload's field names, so a field renamed on one side must be renamed on the other, with rows
 * already stored in mind.
 */
#include "cloud/user_cloud.h"

#include "core/console.h"
#include "core/datetime.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/text.h"
#include "cloud/firebase_config.h"
#include "cloud/rest/client.h"
#include "cloud/secret_store.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace zorvik::cloud {

namespace {

using nlohmann::json;

// Same rule as the whole-document upload: suspension wins, then a leave that
// covers today, else active (also when a date cannot be read).
std::string current_status_of(int64_t suspended, const std::string& leave_start, const std::string& leave_end)
{
    if (suspended != 0)
        return "suspended";
    // Both ends are needed: a leave with only a start date gives "active".
    if (!leave_start.empty() && !leave_end.empty()) {
        auto a = parse_date(leave_start);
        auto b = parse_date(leave_end);
        if (a && b) {
            // Both ends count as leave days, so a leave that starts and ends today gives
            // "on_leave". A range whose end lies before its start covers no day.
            const Date t = today();
            if (*a <= t && t <= *b)
                return "on_leave";
        }
    }
    return "active";
}

// Fields left out of the map keep their value in the document. A missing client comes back as a
// failed Status, which callers treat like a refused write.
Status merge_user(const std::string& username, const FieldMap& fields)
{
    auto client = db_client();
    if (!client)
        return Status::failure("Firestore client not initialised");
    return client->merge(USERS_COLLECTION, username, fields);
}

// The document stays, with its other fields. deleted_at is taken when the write is made, so a mark
// sent from the queue carries the time of that attempt.
Status write_deletion_mark(const std::string& username)
{
    return merge_user(username, FieldMap{{"username", username}, {"deleted", true}, {"deleted_at", now_iso()}});
}

Status delete_user_document(const std::string& username)
{
    auto client = db_client();
    if (!client)
        return Status::failure("Firestore client not initialised");
    return client->remove(USERS_COLLECTION, username);
}

// current_status is worked out at the moment of writing, not when the change was queued. A leave
// that ended yesterday but is sent only today is therefore written as "active", next to its
// unchanged leave dates.
Status write_status_merge(const std::string& username, int64_t suspended, const std::string& leave_start,
                          const std::string& leave_end, std::optional<int64_t> can_access_patterns)
{
    FieldMap f{{"suspended", suspended},
               {"leave_start", leave_start},
               {"leave_end", leave_end},
               {"current_status", current_status_of(suspended, leave_start, leave_end)},
               {"last_status_sync", now_iso()}};
    // Without a value the key stays out of the map, so the merge does not touch the document's own
    // setting.
    if (can_access_patterns)
        f["can_access_patterns"] = *can_access_patterns;
    return merge_user(username, f);
}

// An unreadable or empty payload counts as an empty object.
json read_payload(const std::string& text)
{
    if (text.empty())
        return json::object();
    // The last argument turns exceptions off: broken text gives a discarded value, for which
    // is_object() is false. Valid JSON of another kind, such as an array, ends as {} too.
    json j = json::parse(text, nullptr, false);
    return j.is_object() ? j : json::object();
}

std::string text_field(const json& p, const char* name)
{
    auto it = p.find(name);
    if (it == p.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    // Other types are given as their JSON text: 5 becomes "5" and true becomes "true". Strings are
    // handled above because dump() would put quotes around them.
    return it->dump();
}

// Whole number as the queue rows carry it; throws on a value that is none.
int64_t whole_field(const json& p, const char* name)
{
    auto it = p.find(name);
    if (it == p.end() || it->is_null())
        return 0;
    // The JSON library does not count booleans as numbers, so they need a branch of their own.
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer())
        return it->get<int64_t>();
    // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (it->is_number_float())
        return static_cast<int64_t>(std::trunc(it->get<double>()));
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        size_t pos = 0;
        long long v = 0;
        try {
            v = std::stoll(s, &pos);
        } catch (const std::exception&) {
            pos = 0;
        }
        // stoll skips leading blanks itself and leaves pos after the last digit; this loop passes
        // over trailing ones. For " 12 " pos goes from 3 to 4, the full length, and 12 is
        // accepted. For "12x" it stays at 2 of 3 and the value is refused. Empty or out-of-range
        // text leaves pos at 0 and is refused as well.
        while (pos > 0 && pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (pos == 0 || pos != s.size())
            throw std::invalid_argument(std::string(name) + " is not a whole number: '" + s + "'");
        return v;
    }
    throw std::invalid_argument(std::string("cannot convert ") + name + " to a whole number");
}

// The payload of an account creation; the password only ever sealed.
Result<std::string> creation_payload(const std::string& email, const std::string& password, const std::string& username,
                                     const std::string& display_name, bool invalid)
{
    // Sealing comes first, and its failure ends the call before any payload exists, so a password
    // that cannot be sealed is not queued in clear text instead.
    auto sealed = seal_secret(password);
    if (!sealed)
        return Result<std::string>::failure(sealed.error);
    json p = {{"email", email}, {"password_enc", sealed.value}, {"username", username}, {"display_name", display_name}};
    if (invalid)
        p["note"] = "invalid_password";
    return Result<std::string>::success(p.dump());
}

// Password of a queued creation: sealed form first, clear text of older rows otherwise.
struct QueuedPassword {
    std::string value; // empty: none usable
    bool was_clear = false;
    std::string key_error; // the key could not be had this time
};

// The result has three cases for the caller: a usable value, a key_error (keep the row and try
// later), or both empty (nothing usable, now or later).
QueuedPassword queued_password(const json& p)
{
    QueuedPassword r;
    auto enc = p.find("password_enc");
    // A sealed entry that is not empty decides alone: if it does not open, the clear field is not
    // consulted.
    if (enc != p.end() && enc->is_string() && !enc->get<std::string>().empty()) {
        auto opened = open_secret(enc->get<std::string>());
        if (opened)
            r.value = opened.value;
        else if (is_key_unavailable_error(opened.error))
            r.key_error = opened.error;
        return r;
    }
    auto clear = p.find("password");
    if (clear != p.end() && clear->is_string()) {
        r.value = clear->get<std::string>();
        r.was_clear = true;
    }
    return r;
}

void init_if_no_instance()
{
    // The error_code form of exists() answers false on a file system error instead of throwing.
    // Without a key file no initialisation is tried.
    std::error_code ec;
    if (!instance_exists() && std::filesystem::exists(firebase_key_path(), ec))
        init_firebase();
}

// A failed delete is swallowed because the cloud side is already finished. If a create_auth row
// runs again, it finds the account by its email and ends as done.
void remove_row(db::Connection& c, int64_t rid)
{
    try {
        c.run("DELETE FROM pending_user_ops WHERE id = ?", {rid});
    } catch (const std::exception&) {
        // Left for the next pass; every operation here is repeatable.
    }
}

// An older row that still holds its password readable is sealed in place.
void seal_clear_row(db::Connection& c, int64_t rid, json payload, const std::string& password)
{
    // The payload is a copy, so the caller's object keeps its fields. The clear password is erased
    // only after sealing has worked, and one UPDATE swaps the whole text, so the row holds either
    // the old form or the sealed one. Afterwards queued_password takes the sealed branch and
    // was_clear stays false.
    try {
        auto sealed = seal_secret(password);
        if (!sealed)
            return;
        payload.erase("password");
        payload["password_enc"] = sealed.value;
        c.run("UPDATE pending_user_ops SET payload = ? WHERE id = ?", {payload.dump(), rid});
    } catch (const std::exception&) {
    }
}

} // namespace

// Opens its own connection for each call and turns exceptions into a failed Status. Nothing here
// looks for an earlier row of the same user and operation. The payload is stored as given, so a
// password in it must already be sealed.
Status enqueue_pending_user_op(const std::string& username, const std::string& op, const std::string& payload)
{
    try {
        auto c = db::Connection::open();
        c.run("INSERT INTO pending_user_ops (username, op, payload, created_at) VALUES (?, ?, ?, ?)",
              {username, op, payload, now_iso()});
        return Status::success();
    } catch (const std::exception& e) {
        return Status::failure(e.what());
    }
}

// False has two meanings: the client was not ready and nothing was queued, or the write failed and
// a retry was attempted through the queue. True means the mark is in the cloud now.
bool mark_user_deleted_in_firestore(const std::string& username)
{
    if (!is_firebase_ready())
        return false;
    Status st;
    try {
        // A thrown error is folded into the Status, so it takes the same path to the queue as a
        // reported one.
        st = write_deletion_mark(username);
    } catch (const std::exception& e) {
        st = Status::failure(e.what());
    }
    if (st) {
        console_line("[Firebase] Marked user " + username + " as deleted in Firestore");
        return true;
    }
    console_line("[Firebase] Error marking user deleted " + username + ": " + st.error);
    const Status q = enqueue_pending_user_op(username, "mark_deleted", "");
    if (q)
        console_line("[Firebase] Enqueued pending user op mark_deleted for " + username);
    else
        console_line("[Firebase] Failed to enqueue pending user op: " + q.error);
    return false;
}

bool delete_user_in_firestore(const std::string& username)
{
    if (!is_firebase_ready())
        return false;
    Status st;
    try {
        st = delete_user_document(username);
    } catch (const std::exception& e) {
        st = Status::failure(e.what());
    }
    if (st) {
        console_line("[Firebase] Permanently deleted user " + username + " from Firestore");
        return true;
    }
    console_line("[Firebase] Error deleting user " + username + ": " + st.error);
    // The payload is empty because the user name alone identifies the document to remove.
    const Status q = enqueue_pending_user_op(username, "delete", "");
    if (q)
        console_line("[Firebase] Enqueued pending user op delete for " + username);
    else
        console_line("[Firebase] Failed to enqueue pending user op: " + q.error);
    return false;
}

bool set_user_status_in_firestore(const std::string& username, int suspended, const std::string& leave_start,
                                  const std::string& leave_end, int can_access_patterns)
{
    if (!is_firebase_ready())
        return false;
    Status st;
    try {
        std::optional<int64_t> access;
        // Zero is a real value and is written; only a negative number leaves the field out.
        if (can_access_patterns >= 0)
            access = can_access_patterns;
        st = write_status_merge(username, suspended, leave_start, leave_end, access);
    } catch (const std::exception& e) {
        st = Status::failure(e.what());
    }
    if (st) {
        console_line("[Firebase] Updated status for user " + username + " in Firestore");
        return true;
    }
    // Unlike a mark or a removal, a failed status write adds no row here; the caller learns of it
    // only through the false result.
    console_line("[Firebase] Error updating status for " + username + ": " + st.error);
    return false;
}

bool set_user_status_in_firestore(const std::string& username, int suspended, const std::string& leave_start,
                                  const std::string& leave_end)
{
    return set_user_status_in_firestore(username, suspended, leave_start, leave_end, PATTERN_ACCESS_ABSENT);
}

// True means an account with this email exists, whether found or just made. False may still leave
// a queued row that creates it later.
bool create_firebase_auth_user(const std::string& email, const std::string& password, const std::string& username,
                               const std::string& display_name)
{
    if (!firebase_available()) {
        console_line("[Firebase] Firebase SDK not available; cannot create auth user");
        return false;
    }
    try {
        init_if_no_instance();

        // Looking first makes a repeated call harmless. An account that is found stays as it is:
        // the password and display name passed in are not applied to it.
        auto found = auth_get_user_by_email(email);
        if (found) {
            console_line("[Firebase] Auth user already exists for " + email);
            return true;
        }

        // The row needs a name even when no user name was given, so the email stands in. The
        // payload still records the empty user name.
        const std::string queue_name = username.empty() ? email : username;
        // Firebase Authentication refuses passwords under six characters, so creation is not
        // attempted. Since the lookup comes first, a short password still gives true when the
        // account exists. The row queued here is not tried later: the next pass only removes it.
        if (utf8_length(password) < 6) {
            auto payload = creation_payload(email, password, username, display_name, true);
            const Status q = payload ? enqueue_pending_user_op(queue_name, "create_auth_invalid", payload.value)
                                     : Status::failure(payload.error);
            if (q)
                console_line("[Firebase] Enqueued create_auth_invalid for " + email + " (password too short)");
            else
                console_line("[Firebase] Failed to enqueue invalid create_auth for " + email + ": " + q.error);
            return false;
        }

        const std::string name = display_name.empty() ? username : display_name;
        auto created = auth_create_user(email, password, name);
        if (created) {
            console_line("[Firebase] Created auth user " + email + " (uid=" + created.value.uid + ")");
            return true;
        }
        // The payload keeps the user name and display name as they were passed, not the combined
        // name; the queue pass applies the same fallback itself.
        auto payload = creation_payload(email, password, username, display_name, false);
        const Status q = payload ? enqueue_pending_user_op(queue_name, "create_auth", payload.value)
                                 : Status::failure(payload.error);
        if (q)
            console_line("[Firebase] Enqueued pending create_auth for " + email);
        else
            console_line("[Firebase] Failed to enqueue create_auth for " + email + ": " + q.error);
        console_line("[Firebase] Error creating auth user for " + email + ": " + created.error);
        return false;
    } catch (const std::exception& e) {
        console_line("[Firebase] Unexpected error creating auth user for " + email + ": " + e.what());
        return false;
    }
}

// True means the rows were read and walked, not that each one succeeded; failed rows stay in the
// table. False means the client was not ready or the table could not be read.
bool process_pending_user_ops()
{
    if (!is_firebase_ready()) {
        console_line("[Firebase] Cannot process pending ops; Firestore not ready");
        return false;
    }
    // The optional lets the connection be opened inside the try and still be used after it.
    std::optional<db::Connection> conn;
    db::Rows rows;
    try {
        conn.emplace(db::Connection::open());
        // The rows are read in full before the loop, so deleting or updating them on the way does
        // not disturb it. Id order replays a user's operations in the order they were queued.
        rows = conn->query("SELECT id, username, op, payload FROM pending_user_ops ORDER BY id");
    } catch (const std::exception& e) {
        console_line(std::string("[Firebase] Error processing pending user ops: ") + e.what());
        return false;
    }
    db::Connection& c = *conn;

    for (const auto& row : rows) {
        const int64_t rid = row[0].to_int();
        const std::string rid_text = std::to_string(rid);
        const std::string username = row[1].text();
        const std::string op = row[2].text();
        // Each row has its own try, so one bad row does not hold up those behind it.
        try {
            // Starts as true, so a row is removed unless a branch reports a failure; an unknown
            // operation therefore leaves the queue.
            bool done = true;
            if (op == "mark_deleted") {
                const Status st = write_deletion_mark(username);
                if (st) {
                    console_line("[Firebase] Processed pending mark_deleted for " + username);
                } else {
                    console_line("[Firebase] Failed pending mark_deleted for " + username + ": " + st.error);
                    done = false;
                }
            } else if (op == "delete") {
                const Status st = delete_user_document(username);
                if (st) {
                    console_line("[Firebase] Processed pending delete for " + username);
                } else {
                    console_line("[Firebase] Failed pending delete for " + username + ": " + st.error);
                    done = false;
                }
            } else if (op == "status_update") {
                const json p = read_payload(row[3].text());
                // whole_field throws when "suspended" is text such as "abc"; the outer catch then
                // logs it and the row stays. Pattern access is not part of this operation and is
                // left alone.
                const Status st =
                    write_status_merge(username, whole_field(p, "suspended"), text_field(p, "leave_start"),
                                       text_field(p, "leave_end"), std::nullopt);
                if (st) {
                    console_line("[Firebase] Processed pending status_update for " + username);
                } else {
                    console_line("[Firebase] Failed pending status_update for " + username + ": " + st.error);
                    done = false;
                }
            } else if (op == "create_auth") {
                const json p = read_payload(row[3].text());
                const std::string email = text_field(p, "email");
                const QueuedPassword pw = queued_password(p);
                if (!pw.key_error.empty()) {
                    // The password is still there; only the key is out of reach for now.
                    console_line("[Firebase] Error while processing pending create_auth id " + rid_text + ": " +
                                 pw.key_error);
                    done = false;
                } else if (email.empty() || pw.value.empty()) {
                    // done stays true here, so the row is dropped: its stored content would be
                    // just as unusable on the next pass.
                    console_line("[Firebase] Skipping pending create_auth id " + rid_text +
                                 " due to missing email/password");
                } else {
                    // This inner try keeps an exception from skipping the sealing step below,
                    // which the outer catch would do.
                    try {
                        init_if_no_instance();
                        // An existing account counts as finished, which covers a creation that
                        // succeeded while its row could not be removed.
                        if (auth_get_user_by_email(email)) {
                            console_line("[Firebase] Auth user already exists for " + email + " (pending)");
                        } else {
                            const std::string uname = text_field(p, "username");
                            const std::string dname = text_field(p, "display_name");
                            auto created = auth_create_user(email, pw.value, dname.empty() ? uname : dname);
                            if (created) {
                                console_line("[Firebase] Processed pending create_auth for " + email);
                            } else {
                                console_line("[Firebase] Failed pending create_auth for " + email + ": " +
                                             created.error);
                                done = false;
                            }
                        }
                    } catch (const std::exception& e) {
                        console_line("[Firebase] Error while processing pending create_auth id " + rid_text + ": " +
                                     e.what());
                        done = false;
                    }
                    // Only a row that stays in the table is worth sealing; a finished one is
                    // deleted just below.
                    if (!done && pw.was_clear)
                        seal_clear_row(c, rid, p, pw.value);
                }
            }
            // Any other op (create_auth_invalid included) has nothing to do.
            if (done)
                remove_row(c, rid);
        } catch (const std::exception& e) {
            // Coming here skips remove_row, so the row waits for the next pass.
            console_line("[Firebase] Error processing pending op id " + rid_text + " for " + username + ": " +
                         e.what());
        }
    }
    return true;
}

} // namespace zorvik::cloud
