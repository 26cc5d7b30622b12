/*
 * Runs a transfer's local writes and tells the open views and the record port about the rows they
 * touched. The writes come from the transfer store, which returns the ids of what it wrote; those
 * ids become a change list for publish and one notice per row for the record port. The two window
 * operations begin with a call of the transfer port and do their local work in its callback, so
 * cloud comes first and database second. Intermediate callbacks are tied to the application
 * object, while the final answer goes to the caller's receiver.
 */
#include "core/transfers/transfer_service.h"

#include "core/cloud_port.h"
#include "core/console.h"
#include "core/store.h"

#include <QCoreApplication>

#include <exception>

namespace zorvik {

namespace {

// The rows a transfer's local step wrote, for the open views.
RecordChanges transfer_changes(int64_t entry_id, const TransferLocalWrites& w)
{
    // Example: batch 12 had no reference, its log row is 7 and its copy is 40, which gives Entries
    // 12, TransferLogs 7, Entries 40. A batch that already had a reference is left out, since its
    // row did not change.
    RecordChanges out;
    if (w.source_changed)
        out.push_back({Collection::Entries, entry_id});
    if (w.log_id)
        out.push_back({Collection::TransferLogs, *w.log_id});
    if (w.new_id)
        out.push_back({Collection::Entries, *w.new_id});
    return out;
}

} // namespace

TransferLocalWrites record_request_here(const Store& store, int64_t entry_id, const std::string& from_dept,
                                        const std::string& to_dept, const std::string& sender)
{
    const TransferLocalWrites w = record_transfer_request(entry_id, from_dept, to_dept, sender);
    // After a database failure w is empty, so the views get an empty list and no notice goes out.
    store.publish(transfer_changes(entry_id, w));
    if (w.source_changed)
        store.records()->changed(Collection::Entries, entry_id);
    if (w.log_id)
        store.records()->changed(Collection::TransferLogs, *w.log_id);
    return w;
}

VerifiedTransferLocal apply_verification_here(const Store& store, int64_t entry_id, const std::string& from_dept,
                                              const std::string& to_dept, const std::string& sender,
                                              const std::string& token, const std::optional<CopySource>& fetched)
{
    auto local = apply_verified_transfer(entry_id, from_dept, to_dept, sender, token, fetched);
    store.publish(transfer_changes(entry_id, local.writes));
    if (local.writes.source_changed)
        store.records()->changed(Collection::Entries, entry_id);
    // Applied is set only after the copy was inserted and committed, so new_id can be dereferenced
    // without a test. log_id needs one, because the log row may fail while the copy stands.
    if (local.kind == VerifiedTransferLocal::Kind::Applied) {
        if (local.writes.log_id)
            store.records()->changed(Collection::TransferLogs, *local.writes.log_id);
        store.records()->changed(Collection::Entries, *local.writes.new_id);
    }
    return local;
}

namespace {

// Uploads are announced after the copy is committed; a port that fails to
// take one does not undo the transfer (the periodic pass uploads the rows).
template <class F>
void announce(F&& f)
{
    // Each notice gets its own call of this wrapper, so one that throws does not keep the next
    // from being sent.
    try {
        f();
    } catch (const std::exception& e) {
        console_line(std::string("[Transfer] apply error: ") + e.what());
    }
}

// The steps between two calls of the port answer here, not to the window:
// they must run to the end when the window closes meanwhile.
QObject* service_receiver() { return QCoreApplication::instance(); }

} // namespace

void transfer_with_receive_code(const Store& store, int64_t entry_id, const std::string& to_dept,
                                const std::string& code, const std::string& username, QObject* receiver,
                                Answer<ImmediateTransfer> done)
{
    auto reply = answer_on(receiver, std::move(done));
    // The callback may run after this function has returned, so it holds the store, the strings
    // and the reply by value.
    store.transfers()->use_receive_code(
        to_dept, code, username, service_receiver(),
        [store, entry_id, to_dept, username, reply](Reply<std::optional<ReceiveCode>> used) mutable {
            using K = ImmediateTransfer::Kind;
            if (!used.error.empty())
                console_line("[Transfer] check_receive_code error: " + used.error);
            // The missing value decides, not the error text: a refused code and a failed call both
            // end as InvalidCode, and the database is not touched.
            if (!used.value) {
                reply({{K::InvalidCode, 0}, {}});
                return;
            }
            ImmediateTransferLocal r;
            // Database errors are already turned into Failed by the store. For other exceptions
            // the reset r has the default kind, also Failed, so both take the branch that puts the
            // code back.
            try {
                r = apply_immediate_transfer(entry_id, to_dept, username);
            } catch (const std::exception& e) {
                r = {};
                r.error = e.what();
            }
            if (r.kind == ImmediateTransferLocal::Kind::SourceMissing) {
                reply({{K::SourceMissing, 0}, {}});
                return;
            }
            if (r.kind == ImmediateTransferLocal::Kind::Failed) {
                console_line("[Transfer] apply error: " + r.error);
                // Nothing was made: the code goes back, so that the transfer can be tried again with it.
                store.transfers()->restore_receive_code(to_dept, *used.value, service_receiver(),
                                                        [reply](Reply<bool> back) mutable {
                                                            if (!back.error.empty())
                                                                console_line("[Transfer] apply error: " + back.error);
                                                            reply({{K::Failed, 0}, {}});
                                                        });
                return;
            }
            store.publish(transfer_changes(entry_id, r.writes));
            if (r.writes.source_changed)
                announce([&] { store.records()->changed(Collection::Entries, entry_id); });
            if (r.writes.log_id)
                announce([&] { store.records()->changed(Collection::TransferLogs, *r.writes.log_id); });
            // Past the two early returns the kind is Done, which implies a committed copy, so
            // new_id is set here.
            announce([&] { store.records()->changed(Collection::Entries, *r.writes.new_id); });
            reply({{K::Transferred, *r.writes.new_id}, {}});
        });
}

void request_transfer(const Store& store, const TransferRequest& request, QObject* receiver, Answer<bool> done)
{
    // Order matters: cloud record, then reference and log row, then the pause. Each step runs only
    // if the one before left ok true, so a request that was not stored leaves the batch untouched.
    auto reply = answer_on(receiver, std::move(done));
    store.transfers()->create_request(
        request, service_receiver(), [store, request, reply](Reply<bool> written) mutable {
            bool ok = written.value;
            if (!written.error.empty())
                console_line("[Transfer] Error creating transfer request: " + written.error);
            if (ok) {
                try {
                    record_request_here(store, request.entry_id, request.from, request.to, request.sender);
                } catch (const std::exception& e) {
                    // A notice that throws after the log row was written also ends here: the row
                    // stays, the answer is false and the batch is not paused.
                    console_line(std::string("[Transfer] Error creating transfer request: ") + e.what());
                    ok = false;
                }
            }
            if (ok) {
                // A failed pause is only logged and ok stays true, because the request and its
                // local side already stand.
                try {
                    pause_for_transfer(request.entry_id, request.sender);
                    store.publish({Collection::Entries, request.entry_id});
                } catch (const std::exception& e) {
                    console_line(std::string("[Transfer] Warning: failed to pause local entry: ") + e.what());
                }
            }
            reply({ok, {}});
        });
}

} // namespace zorvik
