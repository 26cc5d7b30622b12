/*
 * Puts the blocking transfer operations behind an asynchronous port. Each port method copies its
 * arguments into a job, run() posts that job on the cloud worker, and the JSON that comes back is
 * turned into a typed value before the reply goes to the receiver. Between calls the port keeps
 * just the worker reference and a store, which verify() hands on. A failure that the operations
 * handle themselves arrives as their plain negative answer, while an exception arrives as the
 * fallback value together with a text.
 */
#include "cloud/transfers/cloud_transfer_port.h"

#include "core/store.h"
#include "cloud/cloud_worker.h"
#include "cloud/transfers/transfers.h"

#include <exception>

namespace zorvik::cloud {
namespace {

// The braces fill ReceiveCode by position, so this order must follow the order in which its fields
// are declared. A field that is absent or null in the record becomes an empty text.
ReceiveCode receive_code_of(const nlohmann::json& rec)
{
    return {record_text(rec, "code"), record_text(rec, "created_at"), record_text(rec, "creator")};
}

// The record a used code came from, written back as it was stored.
nlohmann::json record_of(const ReceiveCode& c)
{
    // The keys must be the ones create_receive_code writes: restore_receive_code compares the
    // whole object with what the cloud holds to see whether the code is back already.
    return {{"code", c.code}, {"creator", c.creator}, {"created_at", c.created_at}};
}

// Turns the cloud's list of raw records into the port's list of the same name in the outer
// namespace. The code of a request is not carried over, so receivers of the list do not get it.
zorvik::PendingTransfers typed(const PendingTransfers& list)
{
    zorvik::PendingTransfers out;
    out.reserve(list.size());
    for (const auto& t : list)
        out.push_back({t.entry_id, record_text(t.record, "from"), record_text(t.record, "to"),
                       record_text(t.record, "sender"), record_text(t.record, "created_at")});
    return out;
}

// Runs `call` on the cloud worker and answers its value; an exception answers
// `no` with its text.
template <class T, class F>
void run(CloudWorker& worker, QObject* receiver, Answer<T> done, T no, F call)
{
    // The reply is bound to the receiver here, on the calling thread; the job owns it from then on
    // and calls it once, after success or failure.
    auto reply = answer_on(receiver, std::move(done));
    worker.post_unordered(
        [reply = std::move(reply), no = std::move(no), call = std::move(call)](WorkerContext&) mutable {
            Reply<T> r;
            try {
                // The error text keeps its default when the call returns, even if the value is a
                // negative one such as false or an empty optional.
                r.value = call();
            } catch (const std::exception& e) {
                r = {no, e.what()};
            } catch (...) {
                r = {no, "unknown error"};
            }
            reply(std::move(r));
        });
}

// The jobs capture copies of their arguments and never `this`, so a job still queued does not
// depend on the port being alive.
class CloudTransferPort final : public TransferPort {
public:
    CloudTransferPort(CloudWorker& worker, Store local) : m_worker(worker), m_store(std::move(local)) {}

    void create_receive_code(const std::string& dept, const std::string& code, const std::string& creator,
                             QObject* receiver, Answer<bool> done) override
    {
        // The `cloud::` is needed: inside the class the plain name finds this member function and
        // hides the free one.
        run<bool>(m_worker, receiver, std::move(done), false,
                  [dept, code, creator] { return cloud::create_receive_code(dept, code, creator); });
    }
    void receive_code(const std::string& dept, QObject* receiver, Answer<std::optional<ReceiveCode>> done) override
    {
        run<std::optional<ReceiveCode>>(m_worker, receiver, std::move(done), std::nullopt,
                                        [dept]() -> std::optional<ReceiveCode> {
                                            const auto rec = get_receive_code(dept);
                                            // A stored null, an empty object or a value that is no
                                            // object all count as "no code", so receive_code_of
                                            // sees only records with content.
                                            if (!rec || !rec->is_object() || rec->empty())
                                                return std::nullopt;
                                            return receive_code_of(*rec);
                                        });
    }
    void use_receive_code(const std::string& dept, const std::string& code, const std::string& typed_by,
                          QObject* receiver, Answer<std::optional<ReceiveCode>> done) override
    {
        run<std::optional<ReceiveCode>>(m_worker, receiver, std::move(done), std::nullopt,
                                        [dept, code, typed_by]() -> std::optional<ReceiveCode> {
                                            const auto rec = cloud::use_receive_code(dept, code, typed_by);
                                            if (!rec)
                                                return std::nullopt;
                                            return receive_code_of(*rec);
                                        });
    }
    void restore_receive_code(const std::string& dept, const ReceiveCode& used, QObject* receiver,
                              Answer<bool> done) override
    {
        run<bool>(m_worker, receiver, std::move(done), false,
                  [dept, used] { return cloud::restore_receive_code(dept, record_of(used)); });
    }
    void create_request(const TransferRequest& r, QObject* receiver, Answer<bool> done) override
    {
        run<bool>(m_worker, receiver, std::move(done), false,
                  [r] { return write_transfer_request(r.entry_id, r.code, r.from, r.to, r.sender); });
    }
    void pending(const std::optional<std::string>& dept, QObject* receiver,
                 Answer<zorvik::PendingTransfers> done) override
    {
        run<zorvik::PendingTransfers>(m_worker, receiver, std::move(done), {}, [dept] {
            return typed(dept ? get_pending_transfers_for_department(*dept) : get_all_pending_transfers());
        });
    }
    void request_state(int64_t entry_id, QObject* receiver, Answer<RequestState> done) override
    {
        // None is also the answer when the read failed, since get_transfer_for_entry gives nullopt
        // for both cases.
        run<RequestState>(m_worker, receiver, std::move(done), RequestState::None, [entry_id] {
            const auto rec = get_transfer_for_entry(entry_id);
            if (!rec || !rec->is_object() || rec->empty())
                return RequestState::None;
            return record_verified(*rec) ? RequestState::Verified : RequestState::Pending;
        });
    }
    void verify(int64_t entry_id, const std::string& code, const std::string& receiver_username, QObject* receiver,
                Answer<VerifyOutcome> done) override
    {
        // The job takes its own copy of the store, because verify_transfer writes the local copy
        // of the batch from the worker. Only an exception yields the fallback Refused; other
        // outcomes come from verify_transfer itself.
        run<VerifyOutcome>(m_worker, receiver, std::move(done), VerifyOutcome::Refused,
                           [store = m_store, entry_id, code, receiver_username] {
                               return verify_transfer(store, entry_id, code, receiver_username);
                           });
    }
    // The longest chain of requests is a verification's: read, the batch
    // from Firestore, the conditional write, the read after a lost answer,
    // and the take-back's read and write; each waits at most
    // transfer_call_timeout(). One second more covers the thread hand-over.
    std::chrono::milliseconds answer_bound() const override
    {
        // With the default limit of 5000 ms this is 6 * 5000 + 1000 = 31000 ms. A request added to
        // the verification chain must be added to the factor too.
        return 6 * transfer_call_timeout() + std::chrono::milliseconds(1000);
    }

private:
    // Held by reference, so the worker must outlive the calls made on this port.
    CloudWorker& m_worker;
    Store m_store;
};

} // namespace

std::shared_ptr<TransferPort> make_cloud_transfer_port(CloudWorker& worker, Store local)
{
    return std::make_shared<CloudTransferPort>(worker, std::move(local));
}

} // namespace zorvik::cloud
