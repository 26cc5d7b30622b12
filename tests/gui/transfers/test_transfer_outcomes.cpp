// What the three verifying windows say when a verification could not be
// completed and the request is kept: each message tells what to do next, and
// the window stays open for the next try.
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/transfer_windows.h"
#include "transfer_gui_fixture.h"

namespace zorvik::test {
namespace {

using nlohmann::json;

TEST_F(TransferGuiTest, AcceptingWithoutTheBatchHereOrInTheCloudSaysTheTransferStaysPending)
{
    const int64_t a = add_completed("Cutting", "LARKO-NOSRC1");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "0101", "Cutting", "Packing", "ann"));
    const QStringList row = row_of(a);
    use_workstation_b(); // without the batch, and Firestore has no copy of it
    login("pat", "operator", "Packing");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row);
    child<QPushButton>(w, "receiveButton")->click();
    QPointer<QWidget> pw = w->findChild<QWidget*>("receivePendingTransfers");
    ASSERT_TRUE(pw);
    child<QListWidget>(pw, "pendingList")->setCurrentRow(0);
    child<QLineEdit>(pw, "codeField")->setText("0101");
    child<QPushButton>(pw, "acceptButton")->click();
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "The batch is not on this workstation and could not be read from the cloud. The "
                                "transfer stays pending; try again when online.");
    flush();
    EXPECT_TRUE(pw);
    EXPECT_EQ(cloud.rtdb_value("transfers/" + std::to_string(a))["verified"], false);
    EXPECT_EQ(count("entries"), 0);
}

TEST_F(TransferGuiTest, APendingWindowWhoseCopyFailsSaysSoAndTheCodeStillWorks)
{
    login("pat", "operator", "Packing");
    const int64_t a = add_completed("Cutting", "R1");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "1111", "Cutting", "Packing", "ann"));
    conn().exec("CREATE TRIGGER no_copies BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'no copies'); END");
    QPointer<QWidget> w =
        gui::show_pending_transfers_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    child<QListWidget>(w, "pendingList")->setCurrentRow(0);
    child<QLineEdit>(w, "codeField")->setText("1111");
    auto* done = child<QPushButton>(w, "completeButton");
    done->click();
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "Failed to apply transfer locally. The transfer stays pending; try again.");
    flush();
    ASSERT_TRUE(w);
    conn().exec("DROP TRIGGER no_copies");
    done->click();
    EXPECT_EQ(ui->last()->title, "Done");
    EXPECT_EQ(ui->last()->text, QString("Transfer %1 verified and applied.").arg(a));
    EXPECT_EQ(count("entries"), 2);
}

// The verification's answer is lost, the copy fails, and the answer of taking
// the verification back is lost too: nothing is settled, so the user is asked
// to enter the code again, which then completes the transfer.
TEST_F(TransferGuiTest, ResumeThatCannotBeSettledAsksForTheCodeAgain)
{
    login("ann", "operator", "Cutting");
    const int64_t a = add_completed("Cutting", "LARKO-RES002");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "0909", "Cutting", "Packing", "ann"));
    int refreshes = 0;
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a), false, [&] { ++refreshes; });
    auto* resume = child<QPushButton>(w, "resumeButton");
    ASSERT_TRUE(resume);
    conn().exec("CREATE TRIGGER no_copies BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'no copies'); END");
    cloud.inject_fault(StandInCloud::Fault::rtdb_write_cut_answer, 2);
    ui->answer_prompt(QStringLiteral("0909"));
    resume->click();
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "The transfer could not be completed on this workstation. Enter the code again to "
                                "finish it.");
    EXPECT_EQ(refreshes, 0);
    flush();
    ASSERT_TRUE(w);

    conn().exec("DROP TRIGGER no_copies");
    ui->answer_prompt(QStringLiteral("0909"));
    resume->click();
    EXPECT_EQ(ui->last()->title, "Transfer Complete");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(count("entries"), 2);
}

// The receive code is used up before the copy is made; a copy that the
// database refuses hands it back, so the code and the batch agree: nothing
// was transferred, and the same code transfers the batch at the next try.
TEST_F(TransferGuiTest, AnImmediateTransferWhoseCopyFailsGivesTheReceiveCodeBack)
{
    login("ann", "operator", "Cutting");
    ASSERT_TRUE(cloud::create_receive_code("Packing", "0777", "pat"));
    const json code_record = cloud.rtdb_value("receive_codes/Packing");
    const int64_t a = add_completed("Cutting", "LARKO-IMM001");
    const std::string before = dump("entries");
    conn().exec("CREATE TRIGGER no_copies BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'no copies'); END");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(true);
    ui->answer_prompt(QStringLiteral("0777"));
    child<QPushButton>(w, "transferButton")->click();
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "Failed to apply transfer locally.");
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing"), code_record); // the same code, as it was
    EXPECT_EQ(dump("entries"), before);

    conn().exec("DROP TRIGGER no_copies");
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(true);
    ui->answer_prompt(QStringLiteral("0777"));
    child<QPushButton>(w, "transferButton")->click();
    EXPECT_EQ(ui->last()->title, "Transferred");
    EXPECT_EQ(count("entries"), 2);
    EXPECT_TRUE(cloud.rtdb_value("receive_codes/Packing").is_null());
}

} // namespace
} // namespace zorvik::test
