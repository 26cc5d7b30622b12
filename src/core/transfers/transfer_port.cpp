#include "core/transfers/transfer_port.h"

#include <QPointer>

namespace zorvik {

namespace detail {

std::function<void(std::function<void()>)> queue_on(QObject* receiver)
{
    // The relay belongs to no parent, so that it outlives a receiver
    // destroyed before the answer comes; it deletes itself once it ran.
    auto* relay = new QObject;
    if (receiver)
        relay->moveToThread(receiver->thread());
    QPointer<QObject> guard(receiver);
    return [relay, guard](std::function<void()> f) {
        QMetaObject::invokeMethod(
            relay,
            [relay, guard, f = std::move(f)] {
                if (guard)
                    f();
                relay->deleteLater();
            },
            Qt::QueuedConnection);
    };
}

} // namespace detail

namespace {

class UnavailableTransferPort final : public TransferPort {
public:
    void create_receive_code(const std::string&, const std::string&, const std::string&, QObject* r,
                             Answer<bool> done) override
    {
        answer_on(r, std::move(done))({false, {}});
    }
    void receive_code(const std::string&, QObject* r, Answer<std::optional<ReceiveCode>> done) override
    {
        answer_on(r, std::move(done))({std::nullopt, {}});
    }
    void use_receive_code(const std::string&, const std::string&, const std::string&, QObject* r,
                          Answer<std::optional<ReceiveCode>> done) override
    {
        answer_on(r, std::move(done))({std::nullopt, {}});
    }
    void restore_receive_code(const std::string&, const ReceiveCode&, QObject* r, Answer<bool> done) override
    {
        answer_on(r, std::move(done))({false, {}});
    }
    void create_request(const TransferRequest&, QObject* r, Answer<bool> done) override
    {
        answer_on(r, std::move(done))({false, {}});
    }
    void pending(const std::optional<std::string>&, QObject* r, Answer<PendingTransfers> done) override
    {
        answer_on(r, std::move(done))({{}, {}});
    }
    void request_state(int64_t, QObject* r, Answer<RequestState> done) override
    {
        answer_on(r, std::move(done))({RequestState::None, {}});
    }
    void verify(int64_t, const std::string&, const std::string&, QObject* r, Answer<VerifyOutcome> done) override
    {
        answer_on(r, std::move(done))({VerifyOutcome::Refused, {}});
    }
    std::chrono::milliseconds answer_bound() const override { return std::chrono::milliseconds(1000); }
};

} // namespace

std::shared_ptr<TransferPort> make_unavailable_transfer_port() { return std::make_shared<UnavailableTransferPort>(); }

} // namespace zorvik
