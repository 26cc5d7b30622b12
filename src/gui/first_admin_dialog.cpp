/*
 * Asks for a user name and a password typed twice, checks them, and has the account created. The
 * button's click runs create_account, and the dialog accepts just when that returns true; a
 * refusal shows a message and leaves the dialog open for another try.
 */
#include "gui/first_admin_dialog.h"

#include "core/schema.h"
#include "core/users/auth.h"
#include "gui/qt_text.h"
#include "gui/ui_seam.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorvik::gui {

FirstAdminDialog::FirstAdminDialog(const Services& services, const QString& reason, QWidget* parent)
    : ChildDialog(parent, services,
                  {QStringLiteral("firstAdminDialog"), QStringLiteral("Zorvik Production Setup"), QSize(420, 230), {}})
{
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(reason, this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("adminUsername"));
    m_pass = new QLineEdit(this);
    m_pass->setObjectName(QStringLiteral("adminPassword"));
    m_pass->setEchoMode(QLineEdit::Password);
    m_repeat = new QLineEdit(this);
    m_repeat->setObjectName(QStringLiteral("adminPasswordRepeat"));
    m_repeat->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Username:"), m_user);
    form->addRow(QStringLiteral("Password:"), m_pass);
    form->addRow(QStringLiteral("Repeat password:"), m_repeat);
    layout->addLayout(form);
    auto* create = new QPushButton(QStringLiteral("Create Administrator"), this);
    create->setObjectName(QStringLiteral("createAdminButton"));
    // As the default button it also answers the Return key pressed in one of the fields.
    create->setDefault(true);
    layout->addWidget(create);
    connect(create, &QPushButton::clicked, this, [this] {
        if (create_account())
            accept();
    });
}

// Checks run from the cheapest to the one that writes: empty fields, differing passwords, length,
// then the creation itself. Each failure returns false after one message, so a person sees one
// problem at a time.
bool FirstAdminDialog::create_account()
{
    const QString title = QStringLiteral("Setup");
    // Blanks at both ends are dropped from all three texts, so "secret1 " and "secret1" count as
    // equal. The login window trims its fields the same way, so such a password still matches
    // there.
    const std::string user = trim(utf8(m_user->text()));
    const std::string pass = trim(utf8(m_pass->text()));
    const std::string repeat = trim(utf8(m_repeat->text()));
    if (user.empty() || pass.empty()) {
        ui().error(this, title, QStringLiteral("Enter a user name and a password."));
        return false;
    }
    if (pass != repeat) {
        ui().error(this, title, QStringLiteral("The two passwords differ."));
        m_repeat->clear();
        return false;
    }
    if (pass.size() < 6) {
        ui().error(this, title, QStringLiteral("The password needs at least 6 characters."));
        return false;
    }
    // The result is the reason for a refusal, and an empty text means the account was created.
    const std::string problem = create_first_super_admin(user, pass);
    if (!problem.empty()) {
        ui().error(this, title, qs(problem));
        return false;
    }
    return true;
}

} // namespace zorvik::gui
