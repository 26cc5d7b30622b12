// The entry information window and its send, receive and resume actions.
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/share.h"
#include "support/cloud_state.h"
#include "transfer_gui_fixture.h"

#include <QLayout>
#include <QTextEdit>

namespace zorvik::test {
namespace {

using nlohmann::json;

// Clicks through the entry information window's send, receive and resume buttons, then checks the
// message boxes, the database rows and the cloud records. Answers to the picker, the yes/no
// question and the prompt are queued before a click, because the click runs the whole exchange
// before it returns. Answering no to the receive code question stores a pending request and pauses
// the batch; answering yes uses up a receive code and copies the batch at once. A pending request
// is finished later with its code, by Accept on the receiving side or by Resume on the sending
// side.
TEST_F(TransferGuiTest, WindowShowsTheShareTextAndOffersResumeOnlyForAnUnverifiedRecord)
{
    const int64_t a = add_completed("Cutting", "LARKO-AAAAAA");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    ASSERT_TRUE(w);
    EXPECT_EQ(child<QLabel>(w, "infoHeading")->text(), "Entry #" + QString::number(a));
    EXPECT_TRUE(
        child<QTextEdit>(w, "shareText")->toPlainText().startsWith("Ref: LARKO-AAAAAA\nArticle: ART9\nCard: 0012"));
    EXPECT_TRUE(child<QPushButton>(w, "transferButton"));
    EXPECT_TRUE(child<QPushButton>(w, "receiveButton"));
    EXPECT_FALSE(child<QPushButton>(w, "resumeButton"));

    const std::string path = "transfers/" + std::to_string(a);
    // A record that lacks the field counts as unverified, the same as one that holds false, so
    // Resume is offered.
    cloud.rtdb_put(path, json{{"code", "1"}, {"to", "Packing"}}); // no verified field
    QPointer<QWidget> w2 = gui::show_entry_info(host, services, session(), row_of(a));
    EXPECT_TRUE(child<QPushButton>(w2, "resumeButton"));
    cloud.rtdb_put(path, json{{"code", "1"}, {"to", "Packing"}, {"verified", true}});
    QPointer<QWidget> w3 = gui::show_entry_info(host, services, session(), row_of(a));
    EXPECT_FALSE(child<QPushButton>(w3, "resumeButton"));
    // The record stored next is unverified and would normally bring Resume. With the cloud
    // switched off the window cannot learn that, so it opens without Resume but still offers
    // Transfer.
    zorvik::test::set_cloud_availability(true, false);
    cloud.rtdb_put(path, json{{"code", "1"}, {"to", "Packing"}, {"verified", false}});
    QPointer<QWidget> w4 = gui::show_entry_info(host, services, session(), row_of(a));
    EXPECT_FALSE(child<QPushButton>(w4, "resumeButton"));
    EXPECT_TRUE(child<QPushButton>(w4, "transferButton"));

    // The capture must exist before the window opens, because the line is printed while the window
    // decides whether to add Resume. The last argument, true, marks the row as a shortage, so its
    // id 3 is not taken for a batch id.
    ConsoleCapture console;
    QPointer<QWidget> s = gui::show_entry_info(host, services, session(),
                                               {"3", "ART", "C", "Heel", "40", "5", "n", "2024-01-02", "Active"}, true);
    EXPECT_EQ(child<QLabel>(s, "infoHeading")->text(), "Shortage #3");
    EXPECT_TRUE(child<QPushButton>(s, "transferButton"));
    EXPECT_FALSE(child<QPushButton>(s, "resumeButton"));
    EXPECT_TRUE(console.contains("[Transfer] error checking transfer_rec: a shortage has no batch id"));
}

TEST_F(TransferGuiTest, ShareButtonsOpenLinksShowTheQrAndCopy)
{
    const int64_t a = add_completed("Cutting", "LARKO-AAAAAA");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    const QString text = child<QTextEdit>(w, "shareText")->toPlainText();
    child<QPushButton>(w, "whatsappButton")->click();
    child<QPushButton>(w, "emailButton")->click();
    // Stops the test here if a link is missing, since the next checks index both entries. The
    // order follows the clicks: WhatsApp first, then mail.
    ASSERT_EQ(ui->opened_urls().size(), 2);
    EXPECT_EQ(ui->opened_urls()[0], "https://wa.me/?text=" + gui::share_percent_encode(text));
    EXPECT_EQ(ui->opened_urls()[1],
              "mailto:?subject=Entry%20%23" + QString::number(a) + "&body=" + gui::share_percent_encode(text));
    child<QPushButton>(w, "qrButton")->click();
    // The QR window is found as a child of the information window, which therefore owns it and
    // takes it along when it is destroyed.
    auto* qr = w->findChild<QWidget*>("qrCodeWindow");
    ASSERT_TRUE(qr);
    EXPECT_FALSE(child<QLabel>(qr, "qrImage")->pixmap().isNull());
    EXPECT_EQ(qr->layout()->contentsMargins(), QMargins(8, 8, 8, 8));
    EXPECT_EQ(ui->opened_urls().size(), 2); // no online fallback needed
    child<QPushButton>(w, "copyButton")->click();
    EXPECT_EQ(ui->clipboard(), text);
    EXPECT_EQ(ui->last()->title, "Copied");
    EXPECT_EQ(ui->last()->text, "Details copied to clipboard");
}

TEST_F(TransferGuiTest, SendingRefusesShortagesUnfinishedBatchesAndMissingDepartments)
{
    login("ann", "operator", "Cutting");
    const int64_t busy = add_completed("Cutting", "R1");
    // The status is changed before the window is opened, so the window and the stored row agree on
    // it.
    conn().run("UPDATE entries SET status = 'In Progress' WHERE id = ?1", {busy});
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(busy));
    child<QPushButton>(w, "transferButton")->click();
    EXPECT_EQ(ui->last()->text, "Only entries with status 'Completed' can be transferred.");

    QPointer<QWidget> s =
        gui::show_entry_info(host, services, session(), {"3", "ART", "C", "Heel", "40", "5", "n", "d", "Active"}, true);
    // The Transfer button is present for a shortage too; the refusal comes only at the click,
    // before a department is asked for.
    child<QPushButton>(s, "transferButton")->click();
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "This item cannot be transferred.");

    const int64_t done = add_completed("Cutting", "R2");
    // Upper case on purpose: the click gets past the status check and fails only on the missing
    // departments, which shows that the status is compared without regard to case.
    conn().run("UPDATE entries SET status = 'COMPLETED' WHERE id = ?1", {done});
    conn().exec("DELETE FROM departments");
    QPointer<QWidget> d = gui::show_entry_info(host, services, session(), row_of(done));
    child<QPushButton>(d, "transferButton")->click();
    EXPECT_EQ(ui->last()->text, "No departments available to transfer to.");
}

TEST_F(TransferGuiTest, PendingPathPausesTheBatchAndShowsTheCode)
{
    login("ann", "operator", "Cutting");
    // Fixes the generated code so that it can be checked. The leading zeros matter: kept as a
    // number, 0042 would be shown and stored as 42.
    set_transfer_code_source([] { return std::string("0042"); });
    // A department with a blank name gives the picker an empty item, so the empty choice below can
    // really be made.
    conn().run("INSERT INTO departments (name) VALUES ('')");
    const int64_t a = add_completed("Cutting", "LARKO-PEND01");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    // Empty choice, then its own department: both refused with the picker open; then Packing.
    pick_department({QString(), QStringLiteral("Cutting"), QStringLiteral("Packing")});
    // Queued before the click, as the question appears only after the picker has accepted Packing.
    // No leads to the pending path.
    ui->answer_yes_no(false);
    child<QPushButton>(w, "transferButton")->click();
    auto calls = ui->calls();
    // The calls are checked in the order they were shown: two refusals from the picker, the
    // receive code question, then the result. The size check guards the indexes 0 to 3.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].text, "Select a department");
    EXPECT_EQ(calls[1].text, "Target department is same as current.");
    EXPECT_EQ(calls[2].title, "Receive Code");
    EXPECT_EQ(calls[2].text, "Do you have a receive code provided by the receiving department?");
    EXPECT_EQ(calls[3].title, "Transfer Created");
    EXPECT_EQ(calls[3].text, "Transfer request created and entry paused. Verification code: 0042\n"
                             "Share this 4-digit code with the receiving department user.");
    EXPECT_TRUE(w); // stays open
    EXPECT_EQ(entry_value(a, "status").text(), "Paused");
    EXPECT_EQ(entry_value(a, "user").text(), "ann");
    // The paused row holds the time in 24-hour form, while the copy made by the immediate path
    // holds the same moment as 02:07:09 PM.
    EXPECT_EQ(entry_value(a, "date").text(), "2024-03-05 14:07:09");
    const json rec = cloud.rtdb_value("transfers/" + std::to_string(a));
    EXPECT_EQ(rec["code"], "0042");
    EXPECT_EQ(rec["from"], "Cutting");
    EXPECT_EQ(rec["to"], "Packing");
    EXPECT_EQ(rec["sender"], "ann");

    // Without the cloud: the failure box and no pause.
    const int64_t b = add_completed("Cutting", "LARKO-PEND02");
    zorvik::test::set_cloud_availability(true, false);
    QPointer<QWidget> w2 = gui::show_entry_info(host, services, session(), row_of(b));
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(false);
    child<QPushButton>(w2, "transferButton")->click();
    EXPECT_EQ(ui->last()->text, "Failed to create transfer request (check Firebase).");
    // The request is stored before the batch is paused, so a failed request leaves the batch
    // Completed instead of paused with no code to release it.
    EXPECT_EQ(entry_value(b, "status").text(), "Completed");
}

TEST_F(TransferGuiTest, ImmediatePathUsesTheReceiveCodeAndCopiesTheBatch)
{
    login("ann", "operator", "Cutting");
    ASSERT_TRUE(cloud::create_receive_code("Packing", "0777", "pat"));
    // The empty reference makes the transfer build one from the id, for example REF-5 for batch 5.
    // It is written to the source as well as to the copy, so both rows carry the same reference.
    const int64_t a = add_completed("Cutting", "");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(true);
    // This prompt compares the code as typed, whereas the field of the receive window trims it.
    // The refusal neither uses up the code nor closes the window, so the second try below works
    // with both.
    ui->answer_prompt(QStringLiteral(" 0777")); // a space: no match
    child<QPushButton>(w, "transferButton")->click();
    EXPECT_EQ(ui->last()->title, "Invalid Code");
    EXPECT_EQ(ui->last()->text, "The provided code is invalid or expired.");
    EXPECT_EQ(ui->calls_of("prompt").back().title, "Enter Receive Code");

    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(true);
    ui->answer_prompt(QStringLiteral("0777"));
    child<QPushButton>(w, "transferButton")->click();
    auto c = conn();
    // The source is the only other batch in the table, so excluding its id leaves just the copy.
    const auto copy = c.query("SELECT id, department, status, ref, date FROM entries WHERE id <> ?1", {a});
    ASSERT_EQ(copy.size(), 1u);
    const int64_t new_id = copy[0][0].to_int();
    EXPECT_EQ(ui->last()->title, "Transferred");
    EXPECT_EQ(ui->last()->text, QString("Entry %1 transferred to Packing (new id %2).").arg(a).arg(new_id));
    // A QPointer becomes null only when its widget is destroyed, so the pending deletion has to
    // run before the check.
    flush();
    EXPECT_FALSE(w); // closed on success
    EXPECT_EQ(copy[0][1].text(), "Packing");
    EXPECT_EQ(copy[0][2].text(), "New");
    EXPECT_EQ(copy[0][3].text(), "REF-" + std::to_string(a));
    EXPECT_EQ(copy[0][4].text(), "2024-03-05 02:07:09 PM");
    EXPECT_EQ(entry_value(a, "ref").text(), "REF-" + std::to_string(a));
    // The source keeps its status on this path; only the copy starts as New, in the target
    // department.
    EXPECT_EQ(entry_value(a, "status").text(), "Completed");
    const auto logs = log_rows();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0][1].to_int(), new_id);
    EXPECT_EQ(logs[0][2].text(), "Cutting");
    EXPECT_EQ(logs[0][5].text(), "immediate");
    EXPECT_EQ(logs[0][6].text(), "ann");
    EXPECT_TRUE(cloud.rtdb_value("receive_codes/Packing").is_null()); // used up
    const auto uploads = recorder->keys("changed", Collection::Entries);
    // Searches for the copy's id instead of comparing the whole list, because other batch uploads
    // may be recorded too. The log upload is compared exactly: one key, the one stored in the log
    // row.
    EXPECT_NE(std::find(uploads.begin(), uploads.end(), std::to_string(new_id)), uploads.end());
    EXPECT_EQ(recorder->keys("changed", Collection::TransferLogs), (std::vector<std::string>{logs[0][8].text()}));

    // A used-up code works no more; the source gone after the code matched.
    const int64_t b = add_completed("Cutting", "R");
    ASSERT_TRUE(cloud::create_receive_code("Packing", "1000", "pat"));
    QPointer<QWidget> w2 = gui::show_entry_info(host, services, session(), row_of(b));
    // The click blocks while the picker is open, so the deletion is scheduled first; the zero
    // timer fires inside the picker's own event loop. It stands in for pick_department here,
    // because the row must vanish after the window has opened but before the copy is made.
    QTimer::singleShot(0, [this, b] {
        conn().run("DELETE FROM entries WHERE id = ?1", {b}); // gone while the picker is open
        auto* dlg = QApplication::activeModalWidget();
        dlg->findChild<QComboBox*>("targetDepartmentCombo")->setCurrentText("Packing");
        dlg->findChild<QPushButton*>("chooseButton")->click();
    });
    ui->answer_yes_no(true);
    ui->answer_prompt(QStringLiteral("1000"));
    child<QPushButton>(w2, "transferButton")->click();
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "Original entry not found; cannot transfer.");
    // A copy that the database refuses hands the code back; a source that no longer exists does
    // not.
    EXPECT_TRUE(cloud.rtdb_value("receive_codes/Packing").is_null()); // the code is used up all the same
}

TEST_F(TransferGuiTest, ReceiveListsTheDepartmentsRequestsAndAcceptsATrimmedCode)
{
    const int64_t a = add_completed("Cutting", "LARKO-RCV001");
    // The request is made directly through the cloud call, so no sending window is involved and
    // the test starts at the receiving side.
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "0101", "Cutting", "Packing", "ann"));
    login("nodept", "operator", "");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    child<QPushButton>(w, "receiveButton")->click();
    EXPECT_EQ(ui->last()->title, "Receive Transfer");
    EXPECT_EQ(ui->last()->text, "Your account has no department assigned.");

    // The window acts for the user it was opened for: the next user opens their own.
    w->close();
    flush();
    login("pat", "operator", "Packing");
    w = gui::show_entry_info(host, services, session(), row_of(a));
    child<QPushButton>(w, "receiveButton")->click();
    QPointer<QWidget> pw = w->findChild<QWidget*>("receivePendingTransfers");
    ASSERT_TRUE(pw);
    auto* list = child<QListWidget>(pw, "pendingList");
    // One line per request addressed to the user's department, with the batch id first. The
    // comparison of the whole list also shows that nothing else is offered.
    EXPECT_EQ(lines(list), QStringList{QString::number(a) + ": from Cutting sender:ann created:2024-03-05T14:07:09"});
    auto* accept = child<QPushButton>(pw, "acceptButton");
    // Accept checks the selection before the code: with both missing, the message asks for a
    // transfer, and only after a row is selected does it ask for the code.
    accept->click();
    EXPECT_EQ(ui->last()->text, "Select a transfer first");
    list->setCurrentRow(0);
    accept->click();
    EXPECT_EQ(ui->last()->text, "Enter the 4-digit code");
    // A wrong code leaves the request unclaimed and the window open, so the right code can follow
    // in the same field.
    child<QLineEdit>(pw, "codeField")->setText("0102");
    accept->click();
    EXPECT_EQ(ui->last()->title, "Invalid");
    EXPECT_EQ(ui->last()->text, "Code invalid or transfer already claimed.");
    child<QLineEdit>(pw, "codeField")->setText("  0101 ");
    accept->click();
    EXPECT_EQ(ui->last()->title, "Accepted");
    EXPECT_EQ(ui->last()->text, "Transfer verified and applied. Entry will appear for your department.");
    flush();
    // Success closes the receive window and the information window it was opened from.
    EXPECT_FALSE(pw);
    EXPECT_FALSE(w);
    EXPECT_EQ(cloud.rtdb_value("transfers/" + std::to_string(a))["receiver"], "pat");
}

TEST_F(TransferGuiTest, ResumeVerifiesFromTheSendingSideAndRefreshesTheList)
{
    login("ann", "operator", "Cutting");
    const int64_t a = add_completed("Cutting", "LARKO-RES001");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "0909", "Cutting", "Packing", "ann"));
    int refreshes = 0;
    // The callback holds a reference to the counter, so the counter is declared before the window
    // and must outlive it.
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a), false, [&] { ++refreshes; });
    auto* resume = child<QPushButton>(w, "resumeButton");
    ASSERT_TRUE(resume);
    // The refused code leaves the window and its button alive, which is why the same resume
    // pointer can be clicked again.
    ui->answer_prompt(QStringLiteral("9090"));
    resume->click();
    EXPECT_EQ(ui->last()->title, "Invalid Code");
    EXPECT_EQ(ui->last()->text, "The provided code is invalid or already used.");
    ui->answer_prompt(QStringLiteral("0909"));
    resume->click();
    EXPECT_EQ(ui->last()->title, "Transfer Complete");
    EXPECT_EQ(ui->last()->text, "Transfer verified and applied.");
    // Exactly one refresh over two clicks: the refused code did not trigger one.
    EXPECT_EQ(refreshes, 1);
    flush();
    EXPECT_FALSE(w);
    // The source stays in the table and the copy is added, hence two rows.
    EXPECT_EQ(count("entries"), 2);
}

} // namespace
} // namespace zorvik::test
