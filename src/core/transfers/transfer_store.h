#pragma once
// The local side of department transfers: the transfer_log table, the
// "REF-{id}" reference, the copy of a batch made in the receiving department,
// the pause of a batch sent with a transfer code, and the reads the sending
// action needs. No cloud here: core/transfers/transfer_service.h calls these
// and announces the rows through the record port.
#include "core/db.h"
#include "core/schema.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik {

inline constexpr const char* TRANSFER_TYPE_PENDING = "pending";
inline constexpr const char* TRANSFER_TYPE_IMMEDIATE = "immediate";

// A four-digit code with leading zeros, drawn uniformly from 0 to 9999.
std::string draw_transfer_code();
// Tests: codes come from `source` (nullptr restores the random draw).
void set_transfer_code_source(std::function<std::string()> source);

// ensure_transfer_log_table (core/schema.h) creates transfer_log with the
// indexes the tracking windows read through.

// "REF-" followed by the id in decimal.
std::string transfer_ref_for(int64_t entry_id);

// What a local step wrote, for the uploads that follow it.
struct TransferLocalWrites {
    std::optional<int64_t> log_id; // the transfer_log row, when written
    std::optional<int64_t> new_id; // the batch created in the receiving department
    bool source_changed = false;   // the source batch got "REF-{id}" or was moved
    std::string ref;
};

// After a transfer request was stored in the cloud: gives the batch
// "REF-{id}" when it has none and writes the "pending" log row (new_id null).
// Every failure is swallowed; whatever was written is reported.
TransferLocalWrites record_transfer_request(int64_t entry_id, const std::string& from_dept, const std::string& to_dept,
                                            const std::string& sender);

// The columns a copy takes from its source batch.
struct CopySource {
    db::Value article, card, color, size, qty, component, print_opt, ref;
};

// After a request was marked verified in the cloud: the copy of the batch in
// `to_dept` (status "New", no user, 12-hour date, the source's reference,
// "REF-{id}" given to a source without one) and the "pending" log row with
// its new_id, in one transaction that also settles the verification's token
// (below). A log row that cannot be written does not undo the copy. When the
// batch is not in this database the copy is made from `fetched` (the cloud's
// document of it), when given. A failure leaves everything as it was: the
// source batch is never moved instead, since a verification that made
// nothing here is taken back in the cloud and the request stays pending.
struct VerifiedTransferLocal {
    enum class Kind {
        Applied,       // copy made
        SourceMissing, // the batch is not in this database and nothing was fetched: nothing created
        Failed,        // nothing written (error set)
    };
    Kind kind = Kind::Failed;
    TransferLocalWrites writes;
    std::string error;
};
VerifiedTransferLocal apply_verified_transfer(int64_t entry_id, const std::string& from_dept,
                                              const std::string& to_dept, const std::string& sender,
                                              const std::string& token = {},
                                              const std::optional<CopySource>& fetched = std::nullopt);
// Whether the batch is in this database; throws db::DbError.
bool transfer_source_present(int64_t entry_id);

// Verification tokens. A verification carries a token of this workstation's
// own into the cloud record; the token is noted here before the record is
// written, so that a verification whose answer was lost (or that a restart
// interrupted) is still recognised as this workstation's and finished. The
// note goes when the copy is made (in its transaction) or the verification
// is taken back.
std::string make_verification_token();
// Throws db::DbError.
void note_verification_token(int64_t entry_id, const std::string& token);
// Tokens noted and not settled, by batch id; empty when none or unreadable.
std::vector<std::pair<int64_t, std::string>> owed_verification_tokens();
bool verification_token_owed(int64_t entry_id, const std::string& token);
void drop_verification_token(int64_t entry_id, const std::string& token); // failures ignored

// The immediate transfer with a used-up receive code: the same copy with an
// "immediate" log row (from_dept: the source batch's department, created_by:
// the logged-in user). The copy and the reference commit together; the log row
// is best effort.
struct ImmediateTransferLocal {
    enum class Kind { Done, SourceMissing, Failed };
    Kind kind = Kind::Failed;
    TransferLocalWrites writes;
    std::string error;
};
ImmediateTransferLocal apply_immediate_transfer(int64_t entry_id, const std::string& to_dept,
                                                const std::string& username);

// Status and department of a batch; nullopt when there is no such row.
// Throws db::DbError.
struct TransferSource {
    std::string status;
    std::string department;
};
std::optional<TransferSource> read_transfer_source(int64_t entry_id);

// Names of the departments table, sorted; throws db::DbError (also when the
// table is absent).
std::vector<std::string> department_table_names();

// The pending path's pause: status "Paused", user, 24-hour date. Throws db::DbError.
void pause_for_transfer(int64_t entry_id, const std::string& username);

// The account's department ("" when none); throws db::DbError.
std::string account_department(const std::string& username);

} // namespace zorvik
