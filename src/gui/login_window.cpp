/*
 * Shows the login form and takes a person from typed credentials to the main program. The button
 * and the Return key both end in login_evt, which checks the credentials first and the account's
 * own restrictions second, writes a refusal into the red message line, and on success hides the
 * window and calls the stored callback. The window is hidden rather than destroyed, so
 * show_after_logout can bring the same one back.
 */
#include "gui/login_window.h"

#include "core/datetime.h"
#include "core/users/auth.h"
#include "gui/child_window.h"
#include "gui/qt_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

namespace {
// Pixels for a field of `chars` digits in the widget's current font, plus 12 for its frame and
// padding. Where a "0" is 7 pixels wide, 24 characters give 7 * 24 + 12 = 180.
int chars_wide(const QWidget* w, int chars)
{
    return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')) * chars + 12;
}
} // namespace

LoginWindow::LoginWindow(OnLogin on_login, QWidget* parent) : QWidget(parent), m_on_login(std::move(on_login))
{
    // The login window's icon is "logo.ico" alone, not the other windows' sources.
    apply_window_look(this, {QStringLiteral("loginWindow"),
                             QStringLiteral("Zorvik Production Login"),
                             QSize(460, 299),
                             {},
                             {},
                             QStringLiteral("logo.ico")});

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    layout->setSpacing(4);

    auto* heading = new QLabel(QStringLiteral("Login"), this);
    heading->setObjectName(QStringLiteral("loginHeading"));
    heading->setFont(QFont(QStringLiteral("Arial"), 18, QFont::Bold));
    layout->addWidget(heading, 0, Qt::AlignHCenter);

    // The relative name is looked up in the working directory. Without a readable picture the
    // pixmap is null and the form simply has no logo.
    QPixmap logo(QStringLiteral("logo.png"));
    if (!logo.isNull()) {
        auto* img = new QLabel(this);
        img->setObjectName(QStringLiteral("loginLogo"));
        img->setPixmap(logo.scaled(160, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        layout->addWidget(img, 0, Qt::AlignHCenter);
    }

    layout->addWidget(new QLabel(QStringLiteral("Username:"), this), 0, Qt::AlignHCenter);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("usernameField"));
    m_user->setFixedWidth(chars_wide(m_user, 24));
    layout->addWidget(m_user, 0, Qt::AlignHCenter);

    layout->addWidget(new QLabel(QStringLiteral("Password:"), this), 0, Qt::AlignHCenter);
    m_pass = new QLineEdit(this);
    m_pass->setObjectName(QStringLiteral("passwordField"));
    m_pass->setEchoMode(QLineEdit::Password);
    // Qt takes the masking character as a Unicode number; 42 is the asterisk.
    m_pass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    m_pass->setFixedWidth(chars_wide(m_pass, 24));
    layout->addWidget(m_pass, 0, Qt::AlignHCenter);

    m_msg = new QLabel(QString(), this);
    m_msg->setObjectName(QStringLiteral("loginMessage"));
    m_msg->setFont(QFont(QStringLiteral("Arial"), 10));
    m_msg->setStyleSheet(QStringLiteral("color: red;"));
    layout->addWidget(m_msg, 0, Qt::AlignHCenter);

    m_button = new QPushButton(QStringLiteral("Login"), this);
    m_button->setObjectName(QStringLiteral("loginButton"));
    m_button->setStyleSheet(coloured_button_style(QStringLiteral("#1976d2"), QStringLiteral("4px")));
    m_button->setFixedWidth(chars_wide(m_button, 13));
    layout->addWidget(m_button, 0, Qt::AlignHCenter);
    connect(m_button, &QPushButton::clicked, this, &LoginWindow::login_evt);
}

// Qt reports the main Return key and the keypad's Enter as different keys, so both are tested.
// Every other key goes on to QWidget.
void LoginWindow::keyPressEvent(QKeyEvent* e)
{
    // Return reaches here from any child that does not use it itself.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        login_evt();
        return;
    }
    QWidget::keyPressEvent(e);
}

void LoginWindow::login_evt()
{
    const std::string username = trim(utf8(m_user->text()));
    const std::string password = trim(utf8(m_pass->text()));
    const AuthResult auth = authenticate_user(username, password);
    if (auth.kind == AuthResult::Kind::Failed)
        return; // the database could not be read: this attempt is abandoned
    if (auth.kind == AuthResult::Kind::Invalid) {
        m_msg->setText(QStringLiteral("Invalid credentials!"));
        return;
    }
    // Asked once the credentials have matched, so the reason an account is held back appears just
    // to someone who knows its password. An empty result means there is no objection today.
    if (auto refusal = account_gate_message(username, today())) {
        m_msg->setText(qs(*refusal));
        return;
    }
    // Hidden before the callback runs, so the login form is not on screen while the callback opens
    // what comes next. The callback gets this window to show again later.
    hide();
    if (m_on_login)
        m_on_login(qs(username), qs(auth.role), this);
}

void LoginWindow::show_after_logout()
{
    // The password goes before the window is visible, so the next person at the screen does not
    // find it filled in.
    m_pass->clear();
    show();
    raise();
    activateWindow();
}

} // namespace zorvik::gui
