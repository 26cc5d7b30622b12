#pragma once
// Transfers as the windows ask for them: each operation does its local write
// and tells the record port itself, around the Realtime Database calls of
// the transfer port (core/transfers/transfer_port.h). Windows only show the
// answers; they never write a transfer's rows or announce its uploads.
#include "core/transfers/transfer_port.h"
#include "core/transfers/transfer_store.h"

#include <cstdint>
#include <string>

namespace zorvik {

struct Store;

// ---- The local side of the Realtime Database operations --------------------
// Called by the cloud side at the point its protocol needs them; each writes
// here and then announces the rows it wrote (a notice that throws leaves the
// writes standing and reaches the caller).

// After a request record was written: "REF-{id}" and the "pending" log row.
TransferLocalWrites record_request_here(const Store& store, int64_t entry_id, const std::string& from_dept,
                                        const std::string& to_dept, const std::string& sender);
// After this workstation's verification was stored: the copy (see
// apply_verified_transfer). The new rows are announced only when the copy
// was made; the source's new reference whenever it was written.
VerifiedTransferLocal apply_verification_here(const Store& store, int64_t entry_id, const std::string& from_dept,
                                              const std::string& to_dept, const std::string& sender,
                                              const std::string& token, const std::optional<CopySource>& fetched);

// ---- Operations of the windows --------------------------------------------

// "Transfer to Department" with the receiving department's receive code:
// the code is used up, the copy made here and announced; when the copy
// cannot be made the code is put back.
struct ImmediateTransfer {
    enum class Kind {
        Transferred,   // new_id holds the copy
        InvalidCode,   // wrong, expired, or the service could not be asked
        SourceMissing, // the batch left this database
        Failed,        // the copy could not be made; the code was offered back
    };
    Kind kind = Kind::InvalidCode;
    int64_t new_id = 0;
};
// The steps after the code was used go on even when `receiver` is gone, so
// a used code always ends in a copy or back in the cloud.
void transfer_with_receive_code(const Store& store, int64_t entry_id, const std::string& to_dept,
                                const std::string& code, const std::string& username, QObject* receiver,
                                Answer<ImmediateTransfer> done);

// "Transfer to Department" without a code: the request record with `code`,
// then the local side (as record_request_here) and the batch paused.
// Answers false when the record could not be written or its local side
// failed with an exception (the batch then stays as it was).
void request_transfer(const Store& store, const TransferRequest& request, QObject* receiver, Answer<bool> done);

} // namespace zorvik
