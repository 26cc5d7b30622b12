#pragma once
// The entry information window: a batch's or a shortage's details, the share
// text and its buttons, and (for batches) the transfer actions; with the
// windows it opens (the department picker, Receive Transfers' list, the QR
// code). One class per window.
#include "core/transfers/transfer_port.h"
#include "gui/child_window.h"
#include "gui/session_context.h"

#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPixmap;
class QWidget;

namespace zorvik::gui {

class EntryInfoWindow final : public ChildWindow {
public:
    // `values`: a list row exactly as shown (twelve values for a batch, eleven
    // for a shortage). Asks the transfer port whether to offer "Resume
    // Transfer" before it is built; nothing is written by opening it.
    // `refresh_main` refreshes the main window's list after "Resume Transfer".
    // The transfers it starts are the session user's.
    EntryInfoWindow(QWidget* root, const Services& services, const SessionInfo& session, const QStringList& values,
                    bool is_shortage, std::function<void()> refresh_main);

private:
    std::optional<int64_t> id() const;
    bool resume_offered() const;
    void send_transfer();
    void immediate_path(int64_t eid, const QString& target);
    void pending_path(int64_t eid, const QString& sending, const QString& target);
    void receive_transfers();
    void resume_transfer();
    void refresh_main_list();
    void show_qr(const QString& text);

    QStringList m_values;
    std::string m_username;
    bool m_is_shortage = false;
    std::function<void()> m_refresh_main;
    QPointer<QLabel> m_code_wait;
};

// "Select Target Department": modal; chosen() after exec().
class TargetDepartmentDialog final : public ChildDialog {
public:
    TargetDepartmentDialog(QWidget* parent, const Services& services, const std::vector<std::string>& names,
                           const QString& sending);
    // The choice, or nullopt when closed without one.
    const std::optional<QString>& chosen() const { return m_chosen; }

private:
    void choose();

    QString m_sending;
    QComboBox* m_combo = nullptr;
    std::optional<QString> m_chosen;
};

// Receive Transfers: the pending requests to the user's department.
class ReceivePendingWindow final : public ChildWindow {
public:
    ReceivePendingWindow(EntryInfoWindow* info, const std::string& username, const std::string& dept,
                         const PendingTransfers& list);

private:
    void accept();

    QPointer<EntryInfoWindow> m_info;
    std::string m_username;
    QListWidget* m_list = nullptr;
    QLineEdit* m_code = nullptr;
    QLabel* m_wait = nullptr;
};

// "QR Code": the share text as an image.
class QrCodeWindow final : public ChildWindow {
public:
    QrCodeWindow(QWidget* parent, const Services& services, const QPixmap& image);
};

// Opens the entry information window as a child of `root` and returns it.
QWidget* show_entry_info(QWidget* root, const Services& services, const SessionInfo& session, const QStringList& values,
                         bool is_shortage = false);
QWidget* show_entry_info(QWidget* root, const Services& services, const SessionInfo& session, const QStringList& values,
                         bool is_shortage, std::function<void()> refresh_main);

} // namespace zorvik::gui
