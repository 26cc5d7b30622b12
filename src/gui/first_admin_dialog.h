#pragma once
// First start without super-admin settings: asks for the first
// administrator's user name and password (twice) and creates the account.
#include "gui/child_window.h"

class QLineEdit;

namespace zorvik::gui {

class FirstAdminDialog : public ChildDialog {
    Q_OBJECT
public:
    FirstAdminDialog(const Services& services, const QString& reason, QWidget* parent = nullptr);
    // Validates and creates the account; true when it was created (the dialog then accepts).
    bool create_account();

    QLineEdit* username_field() const { return m_user; }
    QLineEdit* password_field() const { return m_pass; }
    QLineEdit* repeat_field() const { return m_repeat; }

private:
    QLineEdit* m_user = nullptr;
    QLineEdit* m_pass = nullptr;
    QLineEdit* m_repeat = nullptr;
};

} // namespace zorvik::gui
