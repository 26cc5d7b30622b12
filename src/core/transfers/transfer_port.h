#pragma once
// The Realtime Database operations of the transfer windows (receive codes,
// transfer requests, pending lists, verification) as one asynchronous port
// with typed answers: no record of the database crosses it. The cloud side
// is cloud/transfers/cloud_transfer_port.h; tests install a fake.
//
// Every call returns at once. Its answer is delivered exactly once, later,
// on the thread of `receiver` through that thread's event loop, and is
// dropped when the receiver is destroyed first. An unavailable service, a
// failure and a time-out of the client all answer like "no" (false, none,
// empty, Refused); the console line says which.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

// receive_codes/{dept}.
struct ReceiveCode {
    std::string code;
    std::string created_at;
    std::string creator;
    bool operator==(const ReceiveCode&) const = default;
};

// An unverified request of transfers/{entry_id}.
struct PendingTransfer {
    int64_t entry_id = 0;
    std::string from;
    std::string to;
    std::string sender;
    std::string created_at;
    bool operator==(const PendingTransfer&) const = default;
};
using PendingTransfers = std::vector<PendingTransfer>; // ascending batch id

// What a new request writes (the record's `created_at` is the service's now).
struct TransferRequest {
    int64_t entry_id = 0;
    std::string code;
    std::string from;
    std::string to;
    std::string sender;
};

// The request of one batch; None also when it cannot be read.
enum class RequestState { None, Pending, Verified };

// The verification with its outcome told apart, for the windows' messages.
enum class VerifyOutcome {
    Applied,           // verified, and the copy made on this workstation
    Refused,           // no request, another code, verified already, taken by another workstation, or the
                       // database could not be reached: nothing changed
    SourceUnavailable, // the batch is neither here nor readable from Firestore: not verified, still pending
    NotApplied,        // the copy could not be made here; the verification was taken back, still pending
    Unfinished,        // this workstation's verification stands but the copy is not made yet (answer lost,
                       // local failure): verifying again with the code finishes it
    Waiting,           // not checked: too many wrong codes in a row here (core/transfers/code_attempts.h)
};

// An answer: the value, and when the call failed with an exception its
// text (the value is then the "no" answer), which the window prints under
// its own tag.
template <class T>
struct Reply {
    T value{};
    std::string error;
};
template <class T>
using Answer = std::function<void(Reply<T>)>;

class TransferPort {
public:
    virtual ~TransferPort() = default;

    virtual void create_receive_code(const std::string& dept, const std::string& code, const std::string& creator,
                                     QObject* receiver, Answer<bool> done) = 0;
    virtual void receive_code(const std::string& dept, QObject* receiver, Answer<std::optional<ReceiveCode>> done) = 0;
    // Checks the department's code and uses it up; answers the code it used
    // (none for a wrong code or a failure), so that restore_receive_code can
    // put it back when the transfer it was used for could not be made. Code
    // checks count wrong codes on this workstation (core/transfers/code_attempts.h),
    // each named with `typed_by`, the user who typed it.
    virtual void use_receive_code(const std::string& dept, const std::string& code, const std::string& typed_by,
                                  QObject* receiver, Answer<std::optional<ReceiveCode>> done) = 0;
    // Puts a used-up code back, only while the department has no code.
    virtual void restore_receive_code(const std::string& dept, const ReceiveCode& used, QObject* receiver,
                                      Answer<bool> done) = 0;
    // Writes the request record only; the local side is the core's
    // (core/transfers/transfer_service.h).
    virtual void create_request(const TransferRequest& request, QObject* receiver, Answer<bool> done) = 0;
    // Unverified requests to `dept`, or to every department when none is given.
    virtual void pending(const std::optional<std::string>& dept, QObject* receiver, Answer<PendingTransfers> done) = 0;
    virtual void request_state(int64_t entry_id, QObject* receiver, Answer<RequestState> done) = 0;
    // Marks the request verified and makes the copy here (through the core's
    // apply_verification_here).
    virtual void verify(int64_t entry_id, const std::string& code, const std::string& receiver_username,
                        QObject* receiver, Answer<VerifyOutcome> done) = 0;

    // The longest any call takes to answer with the client's own time-outs;
    // a window that waits gives up after it and says the cloud did not answer.
    virtual std::chrono::milliseconds answer_bound() const = 0;
};

// A port that answers every call at once with "unavailable".
std::shared_ptr<TransferPort> make_unavailable_transfer_port();

// `done` wrapped so that calling it from any thread runs it on the thread of
// `receiver` (queued), unless the receiver is destroyed first. Call the
// wrapper exactly once.
template <class T>
Answer<T> answer_on(QObject* receiver, Answer<T> done);

namespace detail {
// Queues `f` on `receiver`'s thread; dropped when the receiver is gone. The
// relay made here lives until it has run.
std::function<void(std::function<void()>)> queue_on(QObject* receiver);
} // namespace detail

template <class T>
Answer<T> answer_on(QObject* receiver, Answer<T> done)
{
    auto queue = detail::queue_on(receiver);
    return [queue = std::move(queue), done = std::move(done)](Reply<T> reply) mutable {
        queue([done = std::move(done), reply = std::move(reply)]() mutable { done(std::move(reply)); });
    };
}

} // namespace zorvik
