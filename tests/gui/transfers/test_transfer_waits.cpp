// The transfer windows against a transfer port without a network: what they
// show comes from its typed answers, and a window that must wait for an
// answer keeps the event loop running, shows that it is busy, and gives up
// at the port's bound with the one message.
#include "core/cloud_port.h"
#include "core/transfers/transfer_service.h"
#include "gui/transfers/cloud_wait.h"
#include "gui/transfers/transfer_windows.h"
#include "support/batch_fixture.h"
#include "support/fake_transfer_port.h"
#include "support/gui_session.h"
#include "support/recording_mirror.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace zorvik::test {
namespace {

class TransferWaitTest : public BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        host = new QWidget();
    }
    void TearDown() override
    {
        delete host;
        BatchEnv::TearDown();
    }
    template <class T>
    static T* child(QWidget* w, const char* name)
    {
        return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    FakeTransferPort::Guard port{store, std::make_shared<FakeTransferPort>()};
    ScopedScriptedUi ui;
    TestServices services{*ui.ui, store};
    gui::SessionInfo session = session_of("pat", "operator");
    QWidget* host = nullptr;
};

TEST_F(TransferWaitTest, TheWindowsShowThePortsTypedAnswers)
{
    port->code_answer = ReceiveCode{"0456", "2024-03-05T16:00:00.250000", "pat"};
    QPointer<QWidget> w =
        gui::show_receive_code_window(host, services, session, "Packing", gui::TransferHost::MainWindow);
    ASSERT_TRUE(w);
    EXPECT_EQ(child<QLabel>(w, "codeLabel")->text(), "Code: 0456");
    EXPECT_EQ(child<QLabel>(w, "createdLabel")->text(), "Created: 2024-03-05T16:00:00.250000");

    port->pending_answer = {{7, "Cutting", "Packing", "ann", "2024-03-05T14:07:09.123456"},
                            {9, "Stitching", "Packing", "sue", "2024-03-06T08:00:00"}};
    QPointer<QWidget> all =
        gui::show_pending_transfers_window(host, services, session, "Packing", gui::TransferHost::UserManagement);
    ASSERT_TRUE(all);
    auto* list = child<QListWidget>(all, "pendingList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "7: from Cutting -> to Packing sender:ann created:2024-03-05T14:07:09");
    EXPECT_EQ(list->item(1)->text(), "9: from Stitching -> to Packing sender:sue created:2024-03-06T08:00:00");

    list->setCurrentRow(1);
    child<QLineEdit>(all, "codeField")->setText(" 4821 ");
    port->verify_answer = VerifyOutcome::Refused;
    child<QPushButton>(all, "completeButton")->click();
    EXPECT_EQ(port->calls, (std::vector<std::string>{"receive_code|Packing", "pending|*", "verify|9|4821|pat"}));
    EXPECT_EQ(ui->last()->title, "Invalid");
    EXPECT_EQ(ui->last()->text, "Code invalid or already used.");
}

// While the verification is outstanding a timer fires (the event loop runs),
// the wait cursor shows and the button cannot be pressed again; at the bound
// the window says the cloud did not answer and is usable again. The answer
// that comes later changes nothing.
TEST_F(TransferWaitTest, AWindowWaitingOnASlowPortKeepsProcessingEventsAndGivesUpAtTheBound)
{
    port->pending_answer = {{7, "Cutting", "Packing", "ann", "2024-03-05T14:07:09"}};
    QPointer<QWidget> w =
        gui::show_pending_transfers_window(host, services, session, "Packing", gui::TransferHost::MainWindow);
    ASSERT_TRUE(w);
    child<QListWidget>(w, "pendingList")->setCurrentRow(0);
    child<QLineEdit>(w, "codeField")->setText("4821");
    auto* complete = child<QPushButton>(w, "completeButton");

    port->hold = true;
    port->bound = std::chrono::milliseconds(300);
    bool fired = false;
    bool button_usable_meanwhile = true;
    Qt::CursorShape cursor = Qt::ArrowCursor;
    std::size_t held_meanwhile = 0;
    QTimer::singleShot(10, [&] {
        fired = true;
        button_usable_meanwhile = complete->isEnabled() && complete->window()->isEnabled();
        if (QApplication::overrideCursor())
            cursor = QApplication::overrideCursor()->shape();
        held_meanwhile = port->held();
    });
    complete->click();

    EXPECT_TRUE(fired);
    EXPECT_FALSE(button_usable_meanwhile);
    EXPECT_EQ(cursor, Qt::WaitCursor);
    EXPECT_EQ(held_meanwhile, 1u);
    ASSERT_TRUE(ui->last());
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, gui::cloud_no_answer_text());
    EXPECT_TRUE(complete->isEnabled());
    EXPECT_FALSE(QApplication::overrideCursor());

    const auto boxes = ui->calls().size();
    port->release(); // Applied, too late: the window would close and say "Done"
    QCoreApplication::processEvents();
    EXPECT_EQ(ui->calls().size(), boxes);
    EXPECT_TRUE(w && w->isVisible());
}

// Opening a window that needs an answer first: no window, the message over
// the opener, at the bound.
TEST_F(TransferWaitTest, AWindowThatCannotOpenWithoutTheCloudSaysItDidNotAnswer)
{
    port->hold = true;
    port->bound = std::chrono::milliseconds(50);
    const struct {
        const char* name;
        std::function<QWidget*()> open;
        const char* title;
    } cases[] = {
        {"receive code",
         [this] {
             return gui::show_receive_code_window(host, services, session, "Packing", gui::TransferHost::MainWindow);
         },
         "Receive Code - Packing"},
        {"pending transfers",
         [this] {
             return gui::show_pending_transfers_window(host, services, session, "Packing",
                                                       gui::TransferHost::MainWindow);
         },
         "Pending Transfers"},
        {"generate receive code",
         [this] {
             gui::generate_receive_code(host, services, session, "Packing");
             return static_cast<QWidget*>(nullptr);
         },
         "Receive Code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui->clear();
        EXPECT_EQ(c.open(), nullptr);
        ASSERT_EQ(ui->calls().size(), 1u);
        EXPECT_EQ(ui->last()->kind, "error");
        EXPECT_EQ(ui->last()->title, c.title);
        EXPECT_EQ(ui->last()->text, gui::cloud_no_answer_text());
        EXPECT_TRUE(ui->clipboard().isEmpty());
    }
}

// The receive code is used up before the copy is made: once the cloud has
// answered, the copy is made and announced even when the window that asked
// is gone.
TEST_F(TransferWaitTest, AUsedReceiveCodeEndsInACopyAfterTheAskingWindowIsGone)
{
    auto records = recording();
    const int64_t id = add_batch("Completed", "Cutting");
    port->use_answer = ReceiveCode{"0777", "2024-03-05T10:00:00", "sam"};
    port->hold = true;
    bool answered = false;
    {
        QObject window;
        transfer_with_receive_code(store, id, "Packing", "0777", "pat", &window,
                                   [&](Reply<ImmediateTransfer>) { answered = true; });
    }
    port->release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    auto c = conn();
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM entries WHERE department = 'Packing'").to_int(), 1);
    const auto uploads = records->ids("changed", Collection::Entries);
    ASSERT_FALSE(uploads.empty());
    EXPECT_NE(uploads.back(), id);
    EXPECT_EQ(port->calls, (std::vector<std::string>{"use_receive_code|Packing|0777"}));
}

} // namespace
} // namespace zorvik::test
