// Sending, receiving and resuming when the record port throws (it is called
// inside the transfer operations and by the immediate path): each action
// prints its own line, shows its own message and leaves the window usable,
// instead of letting the exception into the button's slot. And Resume
// refreshes the main list wherever the information window was opened from.
#include "gui/batches/entry_list_model.h"
#include "gui/main_window.h"
#include "gui/transfers/entry_info_window.h"
#include "gui/transfers/transfer_windows.h"
#include "transfer_gui_fixture.h"

#include <QTableWidget>

#include <stdexcept>

namespace zorvik::test {
namespace {

// A port that refuses every upload it is told of.
class ThrowingMirror final : public RecordPort {
public:
    void changed(Collection, const RecordKey&) override { throw std::runtime_error("port down"); }
    void deleted(Collection, const RecordKey&) override { throw std::runtime_error("port down"); }
    void user_status(const std::string&, int, const std::string&, const std::string&, int) override {}
    void all_departments_changed() override {}
    void force_full_upload() override {}
};

class TransferErrorPathTest : public TransferGuiTest {
protected:
    // The store and the cloud transfer port's own store both report to it.
    void throwing_port()
    {
        store.ports.records = std::make_shared<ThrowingMirror>();
        store.ports.transfers =
            cloud::make_cloud_transfer_port(worker(), Store{store.database, {store.ports.records, nullptr, nullptr}});
    }
};

TEST_F(TransferErrorPathTest, APendingRequestWhoseUploadThrowsSaysItFailedAndDoesNotPause)
{
    login("ann", "operator", "Cutting");
    const int64_t a = add_completed("Cutting", "LARKO-ERR001");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    throwing_port();
    ConsoleCapture console;
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(false);
    child<QPushButton>(w, "transferButton")->click();
    EXPECT_TRUE(console.contains("[Transfer] Error creating transfer request: port down"));
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Transfer");
    EXPECT_EQ(ui->last()->text, "Failed to create transfer request (check Firebase).");
    EXPECT_EQ(entry_value(a, "status").text(), "Completed");
    flush();
    EXPECT_TRUE(w);
}

// The copy and its log row are committed before the uploads are announced:
// a port that cannot take them does not undo the transfer.
TEST_F(TransferErrorPathTest, AnImmediateTransferWhoseUploadThrowsStandsAndSaysSo)
{
    login("ann", "operator", "Cutting");
    ASSERT_TRUE(cloud::create_receive_code("Packing", "0777", "pat"));
    const int64_t a = add_completed("Cutting", "LARKO-ERR002");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    throwing_port();
    ConsoleCapture console;
    pick_department({QStringLiteral("Packing")});
    ui->answer_yes_no(true);
    ui->answer_prompt(QStringLiteral("0777"));
    child<QPushButton>(w, "transferButton")->click();
    EXPECT_TRUE(console.contains("[Transfer] apply error: port down"));
    EXPECT_EQ(ui->last()->title, "Transferred");
    EXPECT_EQ(count("entries"), 2);
    EXPECT_EQ(log_rows().size(), 1u);
    flush();
    EXPECT_FALSE(w);
}

// Accept of Receive Transfers and Resume: the verification throws after its
// copy (the port is told of the new rows last); the line is printed and the
// call counts as false.
TEST_F(TransferErrorPathTest, AVerificationThatThrowsIsTakenAsRefusedInBothWindows)
{
    const int64_t a = add_completed("Cutting", "LARKO-ERR003");
    const int64_t b = add_completed("Cutting", "LARKO-ERR004");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "1111", "Cutting", "Packing", "ann"));
    ASSERT_TRUE(cloud::create_transfer_request(store, b, "2222", "Cutting", "Packing", "ann"));
    throwing_port();
    ConsoleCapture console;

    login("pat", "operator", "Packing");
    QPointer<QWidget> w = gui::show_entry_info(host, services, session(), row_of(a));
    child<QPushButton>(w, "receiveButton")->click();
    QPointer<QWidget> pw = w->findChild<QWidget*>("receivePendingTransfers");
    ASSERT_TRUE(pw);
    child<QListWidget>(pw, "pendingList")->setCurrentRow(0);
    child<QLineEdit>(pw, "codeField")->setText("1111");
    child<QPushButton>(pw, "acceptButton")->click();
    EXPECT_TRUE(console.contains("[Transfer] verify error: port down"));
    EXPECT_EQ(ui->last()->title, "Invalid");
    EXPECT_EQ(ui->last()->text, "Code invalid or transfer already claimed.");
    flush();
    EXPECT_TRUE(pw);

    login("ann", "operator", "Cutting");
    QPointer<QWidget> wb = gui::show_entry_info(host, services, session(), row_of(b));
    ui->answer_prompt(QStringLiteral("2222"));
    child<QPushButton>(wb, "resumeButton")->click();
    EXPECT_TRUE(console.contains("[ResumeTransfer] verify error: port down"));
    EXPECT_EQ(ui->last()->title, "Invalid Code");
    EXPECT_EQ(ui->last()->text, "The provided code is invalid or already used.");
    flush();
    EXPECT_TRUE(wb);
}

// Resume in an information window opened from the Transfer Log, or from the
// Track Batch window (its timeline opens the information window when it
// cannot be built), refreshes the main window's list: the copy appears.
TEST_F(TransferErrorPathTest, ResumeRefreshesTheMainListWhereverTheWindowWasOpenedFrom)
{
    const struct {
        const char* name;
        std::function<QWidget*(gui::MainWindow*, int64_t)> open_info;
    } openers[] = {
        {"Transfer Log",
         [](gui::MainWindow* main, int64_t) -> QWidget* {
             QWidget* log = gui::show_transfer_log_window(main, main->services(), main->session());
             auto* table = child<QTableWidget>(log, "transferLogTable");
             if (!table || table->rowCount() != 1)
                 return nullptr;
             emit table->cellDoubleClicked(0, 0);
             return log->findChild<QWidget*>("entryInfoWindow");
         }},
        {"Track Batch",
         [this](gui::MainWindow* main, int64_t id) -> QWidget* {
             QWidget* track =
                 gui::show_track_batch_window(main, main->services(), main->session(), gui::TransferHost::MainWindow);
             // A log table the timeline cannot read: the batch's information window opens instead.
             conn().exec("ALTER TABLE transfer_log RENAME TO transfer_log_kept; CREATE TABLE transfer_log (x)");
             gui::show_track_timeline(track, main->services(), main->session(), id, gui::TransferHost::MainWindow);
             conn().exec("DROP TABLE transfer_log; ALTER TABLE transfer_log_kept RENAME TO transfer_log");
             return track->findChild<QWidget*>("entryInfoWindow");
         }},
    };
    login("boss", "admin", "Cutting");
    int n = 0;
    for (const auto& o : openers) {
        SCOPED_TRACE(o.name);
        conn().exec("DELETE FROM entries; DELETE FROM transfer_log");
        const int64_t a = add_completed("Cutting", "LARKO-RFR00" + std::to_string(++n));
        ASSERT_TRUE(cloud::create_transfer_request(store, a, "0909", "Cutting", "Packing", "boss"));
        gui::MainWindow main(services, QStringLiteral("boss"), QStringLiteral("admin"), nullptr);
        ASSERT_EQ(main.model()->rowCount(), 1);
        QPointer<QWidget> info = o.open_info(&main, a);
        ASSERT_TRUE(info);
        auto* resume = child<QPushButton>(info, "resumeButton");
        ASSERT_TRUE(resume);
        ui->answer_prompt(QStringLiteral("0909"));
        resume->click();
        EXPECT_EQ(ui->last()->title, "Transfer Complete");
        EXPECT_EQ(count("entries"), 2);
        EXPECT_EQ(main.model()->rowCount(), 2);
        flush();
    }
}

} // namespace
} // namespace zorvik::test
