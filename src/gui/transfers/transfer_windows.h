#pragma once
// The receive-code, pending-transfer and tracking windows, one class each,
// built once and opened by two hosts: the main window and the user
// management window. The show_* functions are the openers; a window that
// needs the transfer port's answer first waits for it (gui/transfers/cloud_wait.h).
#include "core/transfers/tracking.h"
#include "core/transfers/transfer_port.h"
#include "gui/child_window.h"
#include "gui/session_context.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace zorvik::gui {

// Places of the transfer buttons in the main window's buttons row.
inline constexpr int SlotShowReceiveCode = 70, SlotGenerateReceiveCode = 80, SlotPendingTransfers = 90,
                     SlotTrackBatch = 100, SlotTransferLog = 110, SlotInfoShare = 130;

enum class TransferHost { MainWindow, UserManagement };

// "Receive Code - {dept}": the department's code, Copy Code and Generate Code.
class ReceiveCodeWindow final : public ChildWindow {
public:
    ReceiveCodeWindow(QWidget* main_window, const Services& services, const SessionInfo& session, const QString& dept,
                      TransferHost host, const std::optional<ReceiveCode>& code);

private:
    QPushButton* generate_button(const char* error_prefix);
    void generate(const char* error_prefix);

    QPointer<QWidget> m_main;
    std::string m_username;
    QString m_dept;
};

// "Pending Transfers": the unverified requests and the code that completes one.
class PendingTransfersWindow final : public ChildWindow {
public:
    PendingTransfersWindow(QWidget* main_window, const Services& services, const SessionInfo& session,
                           const QString& dept, TransferHost host, const PendingTransfers& list);

private:
    void complete();
    void fill(const PendingTransfers& list);
    // A transfer recorded or verified here: the list asked for again.
    void ask_again();

    std::string m_username;
    const char* m_verify_error;
    bool m_every_department = false;
    std::optional<std::string> m_to; // the department listed, none for every one
    QListWidget* m_list = nullptr;
    QLineEdit* m_code = nullptr;
    QLabel* m_wait = nullptr;
};

// "Track: ...": one batch's chain and its events.
class TrackTimelineWindow final : public ChildWindow {
public:
    TrackTimelineWindow(QWidget* parent, const Services& services, const Timeline& timeline);
};

// "Track Batch": the search by reference, article, card or free text.
class TrackBatchWindow final : public ChildWindow {
public:
    TrackBatchWindow(QWidget* main_window, const Services& services, const SessionInfo& session, TransferHost host);

private:
    void search();
    void list_found();

    SessionInfo m_session;
    TransferHost m_host;
    // The last search, run again (its place in the list kept) when batches
    // or transfer-log rows change.
    std::optional<TrackFilter> m_filter;
    std::string m_prefix;
    QComboBox* m_ref = nullptr;
    QComboBox* m_article = nullptr;
    QComboBox* m_card = nullptr;
    QLineEdit* m_free_text = nullptr;
    QListWidget* m_list = nullptr;
};

// "Transfer Log": the transfer_log rows, newest first.
class TransferLogWindow final : public ChildWindow {
public:
    TransferLogWindow(QWidget* main_window, const Services& services, const SessionInfo& session,
                      const std::vector<TransferLogRow>& rows);
};

// Each opener acts for the logged-in user of `session` (who makes a code,
// who verifies, whose department limits a timeline).

// "Show Receive Code": the receive-code window; nullptr when the cloud did not answer.
QWidget* show_receive_code_window(QWidget* main_window, const Services& services, const SessionInfo& session,
                                  const QString& dept, TransferHost host);
// "Pending Transfers": the pending-transfer window; nullptr when the cloud did not answer.
QWidget* show_pending_transfers_window(QWidget* main_window, const Services& services, const SessionInfo& session,
                                       const QString& dept, TransferHost host);
// "Track Batch/Ref": the Track Batch window.
QWidget* show_track_batch_window(QWidget* main_window, const Services& services, const SessionInfo& session,
                                 TransferHost host);

// "Generate Receive Code" (main window only): a new code on the clipboard and in a box.
void generate_receive_code(QWidget* main_window, const Services& services, const SessionInfo& session,
                           const QString& dept);
// The timeline of one batch ("Track: ..."), child of `parent`; nullptr when the batch is gone.
QWidget* show_track_timeline(QWidget* parent, const Services& services, const SessionInfo& session, int64_t entry_id,
                             TransferHost host);
// "Transfer Log": the transfer_log rows, newest first.
QWidget* show_transfer_log_window(QWidget* main_window, const Services& services, const SessionInfo& session);

} // namespace zorvik::gui
