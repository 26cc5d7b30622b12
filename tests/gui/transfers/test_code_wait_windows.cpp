// The windows that take a code during the wait after five wrong codes in a
// row: the code is not checked, a box says how long to wait, and a red line
// under the code field says so as long as the wait runs, also in a window
// opened afresh. After the wait the right code works as before.
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/transfer_windows.h"
#include "transfer_gui_fixture.h"

#include <chrono>

namespace zorvik::test {
namespace {

using std::chrono::seconds;

const QString kWait30 = QStringLiteral("Too many wrong codes in a row on this workstation. Wait 30 seconds before "
                                       "entering another code.");

class CodeWaitWindowTest : public TransferGuiTest {
protected:
    static void enter(QWidget* w, const char* code, const char* button)
    {
        child<QListWidget>(w, "pendingList")->setCurrentRow(0);
        child<QLineEdit>(w, "codeField")->setText(QString::fromLatin1(code));
        child<QPushButton>(w, button)->click();
    }
    // The red line under the code field: its text while shown, "" while hidden.
    static QString wait_line(QWidget* w)
    {
        auto* l = child<QLabel>(w, "codeWaitLabel");
        if (!l)
            return QStringLiteral("<no such line>");
        return l->isHidden() ? QString() : l->text();
    }
    bool verified(int64_t id) { return cloud.rtdb_value("transfers/" + std::to_string(id))["verified"] == true; }
};

TEST_F(CodeWaitWindowTest, FiveWrongCodesInThePendingWindowMakeItWaitAndSaySo)
{
    login("pat", "operator", "Packing");
    const int64_t a = add_completed("Cutting", "LARKO-WAIT01");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "4821", "Cutting", "Packing", "ann"));
    QPointer<QWidget> w =
        gui::show_pending_transfers_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    for (const char* wrong : {"0000", "0001", "0002", "0003", "0004"}) {
        enter(w, wrong, "completeButton");
        EXPECT_EQ(ui->last()->title, "Invalid") << wrong;
        EXPECT_EQ(ui->last()->text, "Code invalid or already used.") << wrong;
    }
    enter(w, "4821", "completeButton");
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Too Many Wrong Codes");
    EXPECT_EQ(ui->last()->text, kWait30);
    EXPECT_FALSE(verified(a));
    EXPECT_EQ(count("entries"), 1);
    flush();
    ASSERT_TRUE(w);
    EXPECT_EQ(wait_line(w), kWait30);

    // Closing the window does not end the wait; the new one says what is left.
    w->close();
    flush();
    clock->advance(seconds(10));
    QPointer<QWidget> again =
        gui::show_pending_transfers_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    EXPECT_EQ(wait_line(again), "Too many wrong codes in a row on this workstation. Wait 20 seconds "
                                "before entering another code.");
    clock->advance(seconds(20));
    enter(again, "4821", "completeButton");
    EXPECT_EQ(wait_line(again), "");
    EXPECT_EQ(ui->last()->title, "Done");
    EXPECT_TRUE(verified(a));
    EXPECT_EQ(count("entries"), 2);
}

// Resume and the immediate path ask for no code during the wait; the Accept
// of Receive Transfers does not check one. Each says how long to wait.
TEST_F(CodeWaitWindowTest, TheInformationWindowsCodePathsRefuseDuringTheWait)
{
    login("pat", "operator", "Packing");
    ASSERT_TRUE(cloud::create_receive_code("Packing", "7315", "pat"));
    const int64_t a = add_completed("Cutting", "LARKO-WAIT02");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "4821", "Cutting", "Packing", "ann"));
    const int64_t b = add_completed("Cutting", "LARKO-WAIT03");
    for (const char* wrong : {"0000", "0001", "0002", "0003", "0004"})
        EXPECT_FALSE(cloud::check_receive_code("Packing", wrong, session_user));

    // Receive Transfers, as pat of Packing.
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    child<QPushButton>(w, "receiveButton")->click();
    QPointer<QWidget> pw = w->findChild<QWidget*>("receivePendingTransfers");
    ASSERT_TRUE(pw);
    enter(pw, "4821", "acceptButton");
    EXPECT_EQ(ui->last()->title, "Too Many Wrong Codes");
    EXPECT_EQ(ui->last()->text, kWait30);
    EXPECT_FALSE(verified(a));
    flush();
    ASSERT_TRUE(pw);
    EXPECT_EQ(wait_line(pw), kWait30);
    EXPECT_EQ(wait_line(w), kWait30);

    // Resume and Transfer to Department, as ann of Cutting.
    login("ann", "operator", "Cutting");
    ui->clear();
    ui->answer_prompt(QStringLiteral("4821"));
    child<QPushButton>(w, "resumeButton")->click();
    EXPECT_EQ(ui->last()->title, "Too Many Wrong Codes");
    EXPECT_EQ(ui->last()->text, kWait30);
    EXPECT_TRUE(ui->calls_of("prompt").empty());
    EXPECT_FALSE(verified(a));

    QPointer<QWidget> wb = gui::show_entry_info(host, services, session(), row_of(b));
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(true);
    child<QPushButton>(wb, "transferButton")->click();
    EXPECT_EQ(ui->last()->title, "Too Many Wrong Codes");
    EXPECT_TRUE(ui->calls_of("prompt").empty());
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing")["code"], "7315");

    // After the wait the queued code is asked for and works.
    clock->advance(seconds(30));
    child<QPushButton>(w, "resumeButton")->click();
    EXPECT_EQ(ui->last()->title, "Transfer Complete");
    EXPECT_TRUE(verified(a));
}

} // namespace
} // namespace zorvik::test
