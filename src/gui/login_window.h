#pragma once
// The login window: the root window of the whole run.
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvik::gui {

class LoginWindow : public QWidget {
    Q_OBJECT
public:
    // Called after a successful login, with the login window already hidden.
    using OnLogin = std::function<void(const QString& username, const QString& role, LoginWindow*)>;

    explicit LoginWindow(OnLogin on_login, QWidget* parent = nullptr);

    // The login action (button and Return key).
    void login_evt();
    // Shown again after a logout: the password is cleared, the user name kept.
    void show_after_logout();

    QLineEdit* username_field() const { return m_user; }
    QLineEdit* password_field() const { return m_pass; }
    QLabel* message_label() const { return m_msg; }
    QPushButton* login_button() const { return m_button; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    OnLogin m_on_login;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_pass = nullptr;
    QLabel* m_msg = nullptr;
    QPushButton* m_button = nullptr;
};

} // namespace zorvik::gui
