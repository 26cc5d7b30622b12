#pragma once
// A transfer port without a network: answers from fields the test sets,
// records every call, and can hold its answers back (a cloud that is slow or
// never answers) until release() hands them over. Install it with
// FakeTransferPort::install(); the previous ports come back with the guard.
#include "core/cloud_port.h"
#include "core/store.h"
#include "core/transfers/transfer_port.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvik::test {

class FakeTransferPort final : public TransferPort {
public:
    // "create_receive_code", "receive_code", "use_receive_code", "restore_receive_code",
    // "create_request", "pending", "request_state", "verify"; with the arguments joined by '|'.
    std::vector<std::string> calls;

    bool create_code_answer = true;
    std::optional<ReceiveCode> code_answer;
    std::optional<ReceiveCode> use_answer;
    bool restore_answer = true;
    bool request_answer = true;
    PendingTransfers pending_answer;
    RequestState state_answer = RequestState::None;
    VerifyOutcome verify_answer = VerifyOutcome::Applied;
    std::chrono::milliseconds bound{400};

    // While held, answers wait in a list instead of being delivered.
    bool hold = false;
    // Delivers the held answers (through each caller's queue, as the cloud does).
    void release()
    {
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& f : held)
            f();
    }
    std::size_t held() const { return m_held.size(); }

    void create_receive_code(const std::string& d, const std::string& c, const std::string& who, QObject* r,
                             Answer<bool> done) override
    {
        calls.push_back("create_receive_code|" + d + "|" + c + "|" + who);
        answer(r, std::move(done), create_code_answer);
    }
    void receive_code(const std::string& d, QObject* r, Answer<std::optional<ReceiveCode>> done) override
    {
        calls.push_back("receive_code|" + d);
        answer(r, std::move(done), code_answer);
    }
    void use_receive_code(const std::string& d, const std::string& c, const std::string&, QObject* r,
                          Answer<std::optional<ReceiveCode>> done) override
    {
        calls.push_back("use_receive_code|" + d + "|" + c);
        answer(r, std::move(done), use_answer);
    }
    void restore_receive_code(const std::string& d, const ReceiveCode& used, QObject* r, Answer<bool> done) override
    {
        calls.push_back("restore_receive_code|" + d + "|" + used.code);
        answer(r, std::move(done), restore_answer);
    }
    void create_request(const TransferRequest& q, QObject* r, Answer<bool> done) override
    {
        calls.push_back("create_request|" + std::to_string(q.entry_id) + "|" + q.code + "|" + q.from + "|" + q.to +
                        "|" + q.sender);
        answer(r, std::move(done), request_answer);
    }
    void pending(const std::optional<std::string>& d, QObject* r, Answer<PendingTransfers> done) override
    {
        calls.push_back("pending|" + d.value_or("*"));
        answer(r, std::move(done), pending_answer);
    }
    void request_state(int64_t id, QObject* r, Answer<RequestState> done) override
    {
        calls.push_back("request_state|" + std::to_string(id));
        answer(r, std::move(done), state_answer);
    }
    void verify(int64_t id, const std::string& c, const std::string& who, QObject* r,
                Answer<VerifyOutcome> done) override
    {
        calls.push_back("verify|" + std::to_string(id) + "|" + c + "|" + who);
        answer(r, std::move(done), verify_answer);
    }
    std::chrono::milliseconds answer_bound() const override { return bound; }

    // Makes the port the transfer port of `store` until it ends.
    class Guard {
    public:
        Guard(Store& store, std::shared_ptr<FakeTransferPort> p)
            : port(std::move(p)), m_store(store), m_previous(store.ports.transfers)
        {
            m_store.ports.transfers = port;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { m_store.ports.transfers = m_previous; }
        FakeTransferPort* operator->() const { return port.get(); }
        std::shared_ptr<FakeTransferPort> port;

    private:
        Store& m_store;
        std::shared_ptr<TransferPort> m_previous;
    };

private:
    template <class T>
    void answer(QObject* r, Answer<T> done, T value)
    {
        auto reply = answer_on(r, std::move(done));
        auto deliver = [reply = std::move(reply), value = std::move(value)]() mutable {
            reply({std::move(value), {}});
        };
        if (hold)
            m_held.push_back(std::move(deliver));
        else
            deliver();
    }
    std::vector<std::function<void()>> m_held;
};

} // namespace zorvik::test
