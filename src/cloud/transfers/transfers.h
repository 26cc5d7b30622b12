#pragma once
// Transfer requests (transfers/{entry_id}) and receive codes
// (receive_codes/{dept}) in the Realtime Database, with the local effects of
// a request and a verification. Blocking calls, each waiting at most
// transfer_call_timeout() per request to the service; the transfer port
// (cloud_transfer_port.h) runs them off the GUI thread. None throws.
#include "core/transfers/transfer_port.h"
#include "cloud/cloud_services.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik {
struct Store;
} // namespace zorvik

namespace zorvik::cloud {

inline constexpr const char* TRANSFERS_NODE = "transfers";
inline constexpr const char* RECEIVE_CODES_NODE = "receive_codes";

// How long a transfer call may keep the window waiting (default 5 s).
std::chrono::milliseconds transfer_call_timeout();
void set_transfer_call_timeout(std::chrono::milliseconds timeout);

// A record's value "read as text": strings as they are, numbers and booleans
// written out, absent or null as "".
std::string record_text(const nlohmann::json& record, const char* field);
// false or absent counts as unverified.
bool record_verified(const nlohmann::json& record);

// Why `dept` cannot be a key of receive_codes, or "" when it can. Names with
// . $ # [ ] / or control characters, empty names and names over 768 bytes
// are refused rather than encoded.
std::string department_key_error(const std::string& dept);

struct PendingTransfer {
    int64_t entry_id = 0;
    nlohmann::json record;
};
using PendingTransfers = std::vector<PendingTransfer>; // ascending batch id

// The request record only, without its local side (the transfer port's
// create_request; the core then writes here).
bool write_transfer_request(int64_t entry_id, const std::string& code, const std::string& from_dept,
                            const std::string& to_dept, const std::string& sender);
// The record and its local side (core/transfers/transfer_service.h: record_request_here).
bool create_transfer_request(const Store& store, int64_t entry_id, const std::string& code,
                             const std::string& from_dept = {}, const std::string& to_dept = {},
                             const std::string& sender = {});
PendingTransfers get_pending_transfers_for_department(const std::string& dept);
PendingTransfers get_all_pending_transfers();
std::optional<nlohmann::json> get_transfer_for_entry(int64_t entry_id);

bool create_receive_code(const std::string& dept, const std::string& code, const std::string& creator = {});
// Code checks (this one, use_receive_code, verify_transfer) count wrong codes
// on this workstation (core/transfers/code_attempts.h); during the wait that
// follows too many they answer false (Waiting) without asking the service.
// `typed_by` is the user who typed the code (counted and named with a wrong one).
bool check_receive_code(const std::string& dept, const std::string& code, const std::string& typed_by,
                        bool consume = true);
// check_receive_code with consume, answering the record it used up (nullopt
// for false), so that restore_receive_code can put it back when the
// transfer it was used for could not be made.
std::optional<nlohmann::json> use_receive_code(const std::string& dept, const std::string& code,
                                               const std::string& typed_by);
// Puts a used-up code back, only while the department has no code (one made
// meanwhile stays). True when the department has this record again.
bool restore_receive_code(const std::string& dept, const nlohmann::json& record);
std::optional<nlohmann::json> get_receive_code(const std::string& dept);

bool verify_transfer_code(const Store& store, int64_t entry_id, const std::string& code,
                          const std::string& receiver_username);

// The verification with its outcome told apart (core/transfers/transfer_port.h).
// verify_transfer_code answers true exactly for Applied.
using VerifyOutcome = zorvik::VerifyOutcome;
VerifyOutcome verify_transfer(const Store& store, int64_t entry_id, const std::string& code,
                              const std::string& receiver_username);

// The child of a transfer record that carries the verifying workstation's
// token (see core/transfers/transfer_store.h). Readers that do not know it
// pass over it; a new request replaces the record without it.
inline constexpr const char* VERIFIER_TOKEN_FIELD = "verifier_token";

// Reads both forms of a node keyed by batch id (mapping or array) into
// (id, record) pairs; keys that are not whole numbers and empty or
// non-mapping records are skipped. Ascending id.
PendingTransfers records_by_id(const nlohmann::json& node);

// Pending lists ask for the unverified records only; when the service has no
// index rule for that they read the whole node (once per run a console line
// says so). The cloud state's options may force either way (PendingQuery,
// cloud_services.h).

} // namespace zorvik::cloud
