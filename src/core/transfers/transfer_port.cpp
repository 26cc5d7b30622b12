#include "core/transfers/transfer_port.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <mutex>

namespace zorvik {

namespace detail {

namespace {

// Carries one answer to the receiver's thread. The answer and the event that
// announces it are handed over under a mutex of our own: Qt's event queue
// orders them too, but its locks are invisible to ThreadSanitizer, which then
// sees the answer read on one thread and written on another with nothing between.
class Relay final : public QObject {
public:
    explicit Relay(QObject* receiver) : m_guard(receiver)
    {
        if (receiver)
            moveToThread(receiver->thread());
    }

    void post(std::function<void()> f)
    {
        auto* announce = new QEvent(kAnswerEvent);
        {
            std::lock_guard lock(m_mutex);
            m_answer = std::move(f);
        }
        QCoreApplication::postEvent(this, announce);
    }

protected:
    bool event(QEvent* e) override
    {
        std::function<void()> answer;
        {
            std::lock_guard lock(m_mutex);
            answer = std::move(m_answer);
        }
        if (e->type() != kAnswerEvent)
            return QObject::event(e);
        if (m_guard && answer)
            answer();
        deleteLater();
        return true;
    }

private:
    static constexpr QEvent::Type kAnswerEvent = static_cast<QEvent::Type>(QEvent::User + 71);
    // The relay belongs to no parent, so that it outlives a receiver
    // destroyed before the answer comes; it deletes itself once it ran.
    QPointer<QObject> m_guard;
    std::mutex m_mutex;
    std::function<void()> m_answer;
};

} // namespace

std::function<void(std::function<void()>)> queue_on(QObject* receiver)
{
    auto* relay = new Relay(receiver);
    return [relay](std::function<void()> f) { relay->post(std::move(f)); };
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
