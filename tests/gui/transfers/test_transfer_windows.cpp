// Receive-code, pending-transfer, Track Batch, timeline and Transfer Log windows.
#include "core/transfers/tracking.h"
#include "gui/main_actions.h"
#include "gui/transfers/transfer_windows.h"
#include "support/cloud_state.h"
#include "transfer_gui_fixture.h"

#include <QComboBox>
#include <QTableWidget>

#include <algorithm>

namespace zorvik::test {
namespace {

using nlohmann::json;

// Three codes are generated in turn: 0001 and 0456 through generate_receive_code, 0789 through the
// window's button. Each new code replaces the one before it for the department, which the check,
// the window and the clipboard must all agree on.
TEST_F(TransferGuiTest, GeneratingTwiceLeavesOnlyTheSecondCodeAndTheWindowShowsIt)
{
    login("pat", "operator", "Packing");
    std::vector<std::string> codes = {"0001", "0456", "0789"};
    size_t next = 0;
    // The source hands out the prepared codes in order and refers to locals of this test. Exactly
    // three generations fit; a fourth would read past the end of codes.
    set_transfer_code_source([&] { return codes[next++]; });
    gui::generate_receive_code(host, services, session(), "Packing");
    EXPECT_EQ(ui->clipboard(), "0001");
    EXPECT_EQ(ui->last()->title, "Receive Code");
    EXPECT_EQ(ui->last()->text, "Receive code for Packing: 0001\n(Copied to clipboard)");
    // The clock is moved before the second generation so that the created label can only match the
    // second code: it must read 16:00:00.250000, fraction included.
    set_now(2024, 3, 5, 16, 0, 0, 250000);
    gui::generate_receive_code(host, services, session(), "Packing");
    // The final false checks a code without using it up. That is why 0456 can be checked here and
    // still be shown by the window below, while the check of 0789 further down, made without that
    // argument, leaves the department with no code.
    EXPECT_FALSE(cloud::check_receive_code("Packing", "0001", session_user, false));
    EXPECT_TRUE(cloud::check_receive_code("Packing", "0456", session_user, false));
    EXPECT_EQ(cloud.rtdb_value("receive_codes/Packing")["creator"], "pat");

    QPointer<QWidget> w =
        gui::show_receive_code_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    EXPECT_EQ(w->windowTitle(), "Receive Code - Packing");
    EXPECT_EQ(child<QLabel>(w, "codeLabel")->text(), "Code: 0456");
    EXPECT_EQ(child<QLabel>(w, "createdLabel")->text(), "Created: 2024-03-05T16:00:00.250000");
    child<QPushButton>(w, "copyCodeButton")->click();
    EXPECT_EQ(ui->clipboard(), "0456");
    EXPECT_EQ(ui->last()->text, "Code copied to clipboard");
    // A successful generation closes the window that asked for it. The information box and the
    // clipboard entry are recorded as separate calls, so the box is looked up by its kind and the
    // last call of all is the clipboard.
    child<QPushButton>(w, "generateCodeButton")->click();
    EXPECT_EQ(ui->calls_of("information").back().title, "Generated");
    EXPECT_EQ(ui->calls_of("information").back().text, "New code created: 0789\nCopied to clipboard");
    EXPECT_EQ(ui->last()->kind, "clipboard"); // the box first, then the clipboard
    EXPECT_EQ(ui->clipboard(), "0789");
    // The window goes by deferred deletion, so the QPointer becomes null only after the posted
    // delete has been delivered.
    flush();
    EXPECT_FALSE(w);

    // Used up by an immediate transfer: no code any more, with or without the generate button.
    ASSERT_TRUE(cloud::check_receive_code("Packing", "0789", session_user));
    QPointer<QWidget> none =
        gui::show_receive_code_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    EXPECT_EQ(child<QLabel>(none, "noCodeLabel")->text(), "No active receive code for Packing");
    EXPECT_FALSE(child<QPushButton>(none, "generateCodeButton"));
    QPointer<QWidget> um =
        gui::show_receive_code_window(host, services, session(), "Packing", gui::TransferHost::UserManagement);
    EXPECT_TRUE(child<QPushButton>(um, "generateCodeButton"));
}

TEST_F(TransferGuiTest, WithoutTheCloudTheWindowsAnswerTheirFailures)
{
    login("pat", "operator", "Packing");
    const int64_t a = add_completed("Cutting", "R");
    // The request is stored while the cloud still answers. The empty list at the end therefore
    // comes from the failed read and not from there being nothing to list.
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "1234", "Cutting", "Packing", "ann"));
    zorvik::test::set_cloud_availability(true, false);
    gui::generate_receive_code(host, services, session(), "Packing");
    EXPECT_EQ(ui->last()->text, "Failed to create receive code (check Firebase).");
    QPointer<QWidget> um =
        gui::show_receive_code_window(host, services, session(), "Packing", gui::TransferHost::UserManagement);
    EXPECT_EQ(child<QLabel>(um, "noCodeLabel")->text(), "No active receive code for Packing");
    // The same failure has two wordings: the action started from the host names the receive code
    // and Firebase, the button inside the window gives only the short text. The window stays open
    // after the failure, unlike after a successful generation.
    child<QPushButton>(um, "generateCodeButton")->click();
    EXPECT_EQ(ui->last()->title, "Error");
    EXPECT_EQ(ui->last()->text, "Failed to generate code");
    EXPECT_TRUE(um);
    QPointer<QWidget> p =
        gui::show_pending_transfers_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    EXPECT_EQ(child<QListWidget>(p, "pendingList")->count(), 0);
}

// Two requests tell the hosts apart: a goes to Packing, b goes to Cutting. The main window lists
// only requests addressed to its department and leaves the target out of the line; user management
// lists both and adds the \"-> to\" part.
TEST_F(TransferGuiTest, PendingWindowsOfBothHostsListAndCompleteWithATrimmedCode)
{
    login("pat", "operator", "Packing");
    const int64_t a = add_completed("Cutting", "R1");
    const int64_t b = add_completed("Cutting", "R2");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "1111", "Cutting", "Packing", "ann"));
    ASSERT_TRUE(cloud::create_transfer_request(store, b, "2222", "Stitching", "Cutting", "sue"));

    QPointer<QWidget> w =
        gui::show_pending_transfers_window(host, services, session(), "Packing", gui::TransferHost::MainWindow);
    EXPECT_EQ(child<QLabel>(w, "pendingHeading")->text(), "Pending Transfers for Packing");
    auto* list = child<QListWidget>(w, "pendingList");
    EXPECT_EQ(lines(list), QStringList{QString::number(a) + ": from Cutting sender:ann created:2024-03-05T14:07:09"});

    QPointer<QWidget> um =
        gui::show_pending_transfers_window(host, services, session(), "Packing", gui::TransferHost::UserManagement);
    EXPECT_EQ(child<QLabel>(um, "pendingHeading")->text(), "Pending Transfers (unverified)");
    EXPECT_EQ(
        lines(child<QListWidget>(um, "pendingList")),
        (QStringList{QString::number(a) + ": from Cutting -> to Packing sender:ann created:2024-03-05T14:07:09",
                     QString::number(b) + ": from Stitching -> to Cutting sender:sue created:2024-03-05T14:07:09"}));

    // The checks run in a fixed order: first a selected row, then a code that is not blank after
    // trimming, and only then the code itself. With neither row nor code given, the message is
    // about the row.
    auto* done = child<QPushButton>(w, "completeButton");
    done->click();
    EXPECT_EQ(ui->last()->text, "Select a transfer");
    list->setCurrentRow(0);
    child<QLineEdit>(w, "codeField")->setText("   ");
    done->click();
    EXPECT_EQ(ui->last()->text, "Enter code");
    // A wrong code leaves the request open and the window usable: the same row is completed with
    // 1111 right after this attempt with 1112 was refused.
    child<QLineEdit>(w, "codeField")->setText("1112");
    done->click();
    EXPECT_EQ(ui->last()->title, "Invalid");
    EXPECT_EQ(ui->last()->text, "Code invalid or already used.");
    child<QLineEdit>(w, "codeField")->setText(" 1111  ");
    done->click();
    EXPECT_EQ(ui->last()->title, "Done");
    EXPECT_EQ(ui->last()->text, QString("Transfer %1 verified and applied.").arg(a));
    flush();
    EXPECT_FALSE(w);

    // Any user who knows the code completes another department's transfer from user management.
    auto* other = child<QListWidget>(um, "pendingList");
    // Row 1 is b as listed when this window opened. It was open while a was completed in the other
    // window, and the index relies on its list still holding both lines.
    other->setCurrentRow(1);
    child<QLineEdit>(um, "codeField")->setText("2222");
    child<QPushButton>(um, "completeButton")->click();
    EXPECT_EQ(ui->last()->title, "Done");
}

// Batches and log rows written as the transfers write them.
class TrackingTest : public TransferGuiTest {
protected:
    // Inserts a batch directly, without running a transfer, and returns its new id so that log
    // rows can link to it. The date is stored as the text given, which lets a test mix forms such
    // as \"2024-03-01 10:00:00\" and \"2024-03-02 10:00:00 AM\" and expect them back unchanged.
    int64_t batch(const std::string& ref, const std::string& dept, const std::string& status, const std::string& date,
                  const std::string& article = "ART9", const std::string& card = "0012")
    {
        auto c = conn();
        const int64_t id = allocate_record_id(c, "entries");
        c.run("INSERT INTO entries (id, article, card, date, status, department, ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
              "?7)",
              {id, article, card, date, status, dept, ref});
        return id;
    }
    // Writes one step of a chain from origin to new_id. A nullopt is stored as NULL and stands for
    // a request that has not produced a batch yet. The creator is fixed to ann, and the time is
    // stored as unparsed text.
    void log(int64_t origin, std::optional<int64_t> new_id, const std::string& from, const std::string& to,
             const std::string& ref, const std::string& type, const std::string& at)
    {
        auto c = conn();
        const int64_t id = allocate_record_id(c, "transfer_log");
        c.run("INSERT INTO transfer_log (id, origin_id, new_id, from_dept, to_dept, ref, transfer_type, created_by, "
              "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'ann', ?8)",
              {id, origin, new_id, from, to, ref, type, at});
    }
    // Reads one table row as strings. A cell without an item becomes an empty string, so an
    // expected \"\" covers both a missing item and an empty one, and the list keeps one entry per
    // column.
    static QStringList row_texts(QTableWidget* t, int r)
    {
        QStringList out;
        for (int col = 0; col < t->columnCount(); ++col)
            out << (t->item(r, col) ? t->item(r, col)->text() : QString());
        return out;
    }
};

TEST_F(TrackingTest, ABatchSentTwiceShowsThreeRowsWithTheMiddleOneCarryingBothTimes)
{
    login("boss", "admin", "Office");
    const int64_t a = batch("LARKO-CHAIN1", "Cutting", "Paused", "2024-03-01 10:00:00");
    const int64_t b = batch("LARKO-CHAIN1", "Stitching", "Completed", "2024-03-02 10:00:00 AM");
    const int64_t c = batch("LARKO-CHAIN1", "Packing", "New", "2024-03-03 09:00:00 AM");
    // The step out of a is logged twice, first as an open request at 11:00 and then with the new
    // batch b at 12:00:00.5. The row that names the new batch must win: a's Transfer Out and b's
    // Transfer In both show the 12:00:00.500000 time.
    log(a, std::nullopt, "Cutting", "Stitching", "LARKO-CHAIN1", "pending", "2024-03-01T11:00:00");
    log(a, b, "Cutting", "Stitching", "LARKO-CHAIN1", "pending", "2024-03-01T12:00:00.500000"); // accepted here too
    log(b, c, "Stitching", "Packing", "LARKO-CHAIN1", "immediate", "2024-03-02T15:00:00");

    // Opened on the middle batch, the timeline has to reach back to a and forward to c. The step
    // at 15:00 is b's way out and c's way in; the type column gives the outgoing step, so b reads
    // immediate although it came in as pending.
    QPointer<QWidget> t = gui::show_track_timeline(host, services, session(), b, gui::TransferHost::MainWindow);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->windowTitle(), "Track: LARKO-CHAIN1");
    auto* table = child<QTableWidget>(t, "timelineTable");
    ASSERT_EQ(table->rowCount(), 3);
    QStringList heads;
    for (int col = 0; col < 7; ++col) {
        heads << table->horizontalHeaderItem(col)->text();
        if (col == 0) // the batch ids (15 digits) show whole
            EXPECT_GE(table->columnWidth(col),
                      std::max(120, table->fontMetrics().horizontalAdvance(QString::number(a))));
        else
            EXPECT_EQ(table->columnWidth(col), 120);
    }
    EXPECT_EQ(heads, (QStringList{"Entry Id", "Department", "Status", "Created", "Transfer In", "Transfer Out",
                                  "Transfer Type"}));
    EXPECT_EQ(row_texts(table, 0), (QStringList{QString::number(a), "Cutting", "Paused", "2024-03-01 10:00:00", "",
                                                "2024-03-01T12:00:00.500000", "pending"}));
    EXPECT_EQ(row_texts(table, 1), (QStringList{QString::number(b), "Stitching", "Completed", "2024-03-02 10:00:00 AM",
                                                "2024-03-01T12:00:00.500000", "2024-03-02T15:00:00", "immediate"}));
    EXPECT_EQ(row_texts(table, 2)[4], "2024-03-02T15:00:00");
    EXPECT_EQ(row_texts(table, 2)[5], "");
    EXPECT_FALSE(child<QLabel>(t, "limitedViewLabel"));

    // An incharge outside the chain: every row with a department is hidden, and the label says why.
    login("inch", "incharge", "Moulding");
    QPointer<QWidget> limited = gui::show_track_timeline(host, services, session(), b, gui::TransferHost::MainWindow);
    auto* lt = child<QTableWidget>(limited, "timelineTable");
    // Moulding is none of the three chain departments, so Created, Transfer In and Transfer Out
    // are masked while the type stays readable. Cells that are blank for the admin, such as the
    // first row's Transfer In, also read Hidden, so a blank no longer marks an end of the chain.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(row_texts(lt, r)[3], "Hidden");
        EXPECT_EQ(row_texts(lt, r)[4], "Hidden");
        EXPECT_EQ(row_texts(lt, r)[5], "Hidden");
    }
    EXPECT_EQ(row_texts(lt, 1)[6], "immediate");
    auto* label = child<QLabel>(limited, "limitedViewLabel");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Limited view: you are not part of this transfer chain. Contact involved department to "
                             "view full details.");
    EXPECT_TRUE(label->styleSheet().contains("red"));
    // An incharge of one chain department sees everything.
    login("inch2", "incharge", "Packing");
    QPointer<QWidget> full = gui::show_track_timeline(host, services, session(), b, gui::TransferHost::MainWindow);
    EXPECT_EQ(row_texts(child<QTableWidget>(full, "timelineTable"), 0)[3], "2024-03-01 10:00:00");
}

TEST_F(TrackingTest, APendingRequestShowsAnOutEventAndAnEmptyNewIdInTheLog)
{
    login("boss", "super_admin", "");
    // The batch has no ref of its own, so both the timeline title and the log's Ref column must
    // fall back to \"REF-\" followed by the batch id.
    const int64_t a = batch("", "Cutting", "Paused", "2024-03-01", "ART5", "C5");
    ASSERT_TRUE(cloud::create_transfer_request(store, a, "0001", "Cutting", "Packing", "ann"));
    QPointer<QWidget> t = gui::show_track_timeline(host, services, session(), a, gui::TransferHost::UserManagement);
    EXPECT_EQ(t->windowTitle(), "Track: REF-" + QString::number(a));
    auto* table = child<QTableWidget>(t, "timelineTable");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(row_texts(table, 0)[4], "");
    // An open request already counts as an out event at the time it was created. The timeline
    // keeps the stored form with the T, while the log window below shows the same moment with a
    // space.
    EXPECT_EQ(row_texts(table, 0)[5], "2024-03-05T14:07:09");
    EXPECT_EQ(row_texts(table, 0)[6], "pending");

    QPointer<QWidget> logw = gui::show_transfer_log_window(host, services, session());
    auto* lt = child<QTableWidget>(logw, "transferLogTable");
    ASSERT_EQ(lt->rowCount(), 1);
    const QStringList r = row_texts(lt, 0);
    // The first column is the log row's own id, which this test does not know, so the comparison
    // starts at the second column.
    EXPECT_EQ(r.mid(1), (QStringList{"2024-03-05 14:07:09", "pending", "REF-" + QString::number(a), QString::number(a),
                                     "", "Cutting", "Packing", "ann"}));
    // The laid-down widths add up to 880 pixels. The id columns may grow beyond their share, so
    // the text columns (Date/Time, Type, both departments and By) must shrink for the total to
    // stay within the viewport.
    const int widths[] = {40, 160, 80, 120, 80, 80, 100, 100, 120};
    QStringList heads;
    int total = 0;
    for (int col = 0; col < 9; ++col) {
        if (col == 4 || col == 3) {
            EXPECT_GT(lt->columnWidth(col), widths[col]); // a 15-digit origin id and its "REF-" widen their columns
        } else if (col == 0 || col == 5) {
            EXPECT_GE(lt->columnWidth(col), widths[col]); // never narrower than laid down
        } else {
            EXPECT_LE(lt->columnWidth(col), widths[col]); // the text columns give way
        }
        total += lt->columnWidth(col);
        heads << lt->horizontalHeaderItem(col)->text();
    }
    EXPECT_LE(total, lt->viewport()->width()); // "By" in view
    EXPECT_EQ(heads,
              (QStringList{"ID", "Date/Time", "Type", "Ref", "Origin ID", "New ID", "From Dept", "To Dept", "By"}));

    // Double-click opens the origin's information window (no new id); a row whose batches are gone, nothing.
    emit lt->cellDoubleClicked(0, 0);
    QPointer<QWidget> info = logw->findChild<QWidget*>("entryInfoWindow");
    ASSERT_TRUE(info);
    EXPECT_EQ(child<QLabel>(info, "infoHeading")->text(), "Entry #" + QString::number(a));
    info->close();
    // The check below searches for the same object name, so the closed information window has to
    // be really deleted first; otherwise it could still be found as a child of the log window.
    flush();
    // Only the batches go; the log row stays in the table, so the second double-click hits a row
    // whose origin no longer exists.
    conn().run("DELETE FROM entries");
    emit lt->cellDoubleClicked(0, 0);
    EXPECT_FALSE(logw->findChild<QWidget*>("entryInfoWindow"));
}

TEST_F(TrackingTest, LogRowsNewestFirstWithIsoTimesRewritten)
{
    // The rows go in oldest first and must come back reversed. A readable time loses its T and its
    // fraction, so 09:00:00.123456 becomes 09:00:00; text that is not a time is passed through
    // unchanged, and a bare date gets midnight.
    log(1, 2, "A", "B", "R", "immediate", "2024-03-01T09:00:00.123456");
    log(3, std::nullopt, "B", "C", "R", "pending", "2024-03-02T09:00:00");
    log(4, 5, "C", "D", "R", "pending", "not a time");
    const auto rows = read_transfer_log();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].created_at, "not a time");
    EXPECT_EQ(rows[1].created_at, "2024-03-02 09:00:00");
    EXPECT_EQ(rows[2].created_at, "2024-03-01 09:00:00");
    EXPECT_EQ(transfer_log_time("2024-03-01"), "2024-03-01 00:00:00");
}

TEST_F(TrackingTest, TrackBatchStartsOnRealValuesAndSearchesAsText)
{
    login("boss", "admin", "Office");
    batch("LARKO-B", "Cutting", "Completed", "2024-03-02", "ART12", "0001");
    batch("LARKO-A", "Cutting", "New", "2024-03-03", "ZED", "C12");
    batch("", "Cutting", "New", "2024-03-04", "ART7", "0002");
    batch("LARKO-X12", "Cutting", "In Progress", "2024-03-05", "ART12", "0003"); // not listed
    batch("50%_OFF", "Cutting", "Completed", "2024-03-01", "Q'uote", "0004");

    QPointer<QWidget> w = gui::show_track_batch_window(host, services, session(), gui::TransferHost::MainWindow);
    auto* ref = child<QComboBox>(w, "refCombo");
    auto* article = child<QComboBox>(w, "articleCombo");
    auto* card = child<QComboBox>(w, "cardCombo");
    // Four entries are the empty one plus LARKO-A, LARKO-B and 50%_OFF: a batch without a ref adds
    // none, and the one in progress is left out. Each combo starts on its first real value rather
    // than on the empty entry.
    ASSERT_EQ(ref->count(), 4);
    EXPECT_EQ(ref->itemText(0), "");
    EXPECT_EQ(ref->currentText(), "50%_OFF");
    EXPECT_EQ(article->currentText(), "ART12");
    EXPECT_EQ(card->currentText(), "0001");
    auto* list = child<QListWidget>(w, "trackList");
    EXPECT_EQ(list->count(), 0);
    auto* search = child<QPushButton>(w, "searchButton");
    search->click();
    EXPECT_EQ(list->count(), 0); // first ref, first article and first card at once: no such batch

    // Index 0 is the empty entry, which switches that filter off. The four listed batches then
    // come newest date first: ART7 of 03-04 leads, and 50%_OFF of 03-01 is last although it was
    // inserted last.
    ref->setCurrentIndex(0);
    article->setCurrentIndex(0);
    card->setCurrentIndex(0);
    search->click();
    ASSERT_EQ(list->count(), 4);
    EXPECT_TRUE(list->item(0)->text().contains("| ART7 |"));
    EXPECT_TRUE(list->item(3)->text().contains("50%_OFF"));

    auto* free_text = child<QLineEdit>(w, "freeTextField");
    // The text is trimmed and looked for in several fields: 12 is found in card C12 of LARKO-A and
    // in article ART12 of LARKO-B. LARKO-X12 would match too but is still in progress. LARKO-B has
    // the older date, so it is the second line.
    free_text->setText(" 12 ");
    search->click();
    QStringList found = lines(list);
    ASSERT_EQ(found.size(), 2);
    const auto b_id = track_search({"", "LARKO-B", "", ""}).front().id;
    EXPECT_EQ(found[1],
              QString::number(b_id) + " | ref:LARKO-B | ART12 | card:0001 | dept:Cutting | Completed | 2024-03-02");
    // In an SQL LIKE pattern, % would match all four batches and _ any single character, and a
    // bare quote would end a string literal. One hit each shows they are taken as plain text: the
    // first two occur only in 50%_OFF, the quote only in that batch's article Q'uote.
    for (const QString& text : {QStringLiteral("%"), QStringLiteral("_"), QStringLiteral("'")}) {
        free_text->setText(text);
        search->click();
        EXPECT_EQ(list->count(), 1) << text.toStdString();
    }

    // Double-click: a number opens the timeline, anything else nothing.
    list->clear();
    // The lines are put in by hand because a double-click takes the batch id from the start of the
    // line's text. This one has no number there, so no timeline may open.
    list->addItem("not a number | ref:x");
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_FALSE(w->findChild<QWidget*>("trackTimelineWindow"));
    list->addItem(QString::number(b_id) + " | ref:LARKO-B");
    emit list->itemDoubleClicked(list->item(1));
    EXPECT_TRUE(w->findChild<QWidget*>("trackTimelineWindow"));
}

TEST_F(TransferGuiTest, MainWindowRowsFollowTheirGatesAndInfoShareAsksForASelection)
{
    std::map<QString, gui::MainAction> rows;
    for (auto& a : gui::main_actions())
        rows[a.text] = a;
    // This must pass before the lookups below, since operator[] on a map would quietly add an
    // empty action for a missing text.
    for (const char* t : {"Info / Share", "Show Receive Code", "Generate Receive Code", "Pending Transfers",
                          "Track Batch/Ref", "Transfer Log"})
        ASSERT_TRUE(rows.count(t)) << t;
    WindowGates with_dept, none;
    // Receive codes and a department are enough for the code row but not for the Transfer Log, and
    // the tracking gate set later brings in Track Batch/Ref. Info / Share has no gate to ask: its
    // shown is empty.
    with_dept.receive_codes = true;
    with_dept.department = "Packing";
    gui::SessionInfo s;
    EXPECT_TRUE(rows["Show Receive Code"].shown(with_dept, s));
    EXPECT_FALSE(rows["Pending Transfers"].shown(none, s));
    EXPECT_FALSE(rows["Transfer Log"].shown(with_dept, s));
    with_dept.tracking = true;
    EXPECT_TRUE(rows["Track Batch/Ref"].shown(with_dept, s));
    EXPECT_FALSE(rows["Info / Share"].shown);
    EXPECT_EQ(rows["Info / Share"].slot, gui::SlotInfoShare);

    gui::ActionContext ctx;
    ctx.services = &services.get();
    ctx.window = host;
    ctx.session = &s;
    ctx.gates = &with_dept;
    // The context carries no selected entry, so the action ends in the prompt. Its pointers refer
    // to locals, which have to live until the last run.
    rows["Info / Share"].run(ctx);
    EXPECT_EQ(ui->last()->title, "Select Entry");
    EXPECT_EQ(ui->last()->text, "Select an entry to view details.");
    rows["Pending Transfers"].run(ctx);
    // The window is found under host, the window named in the context. Packing was set only in the
    // gates, so the heading shows that the department is taken from there.
    auto* pw = host->findChild<QWidget*>("pendingTransfersWindow");
    ASSERT_TRUE(pw);
    EXPECT_EQ(child<QLabel>(pw, "pendingHeading")->text(), "Pending Transfers for Packing");
}

} // namespace
} // namespace zorvik::test
