#pragma once
// Transfer windows against the stand-in, offscreen, with the scripted UI.
#include "cloud/transfers/cloud_transfer_port.h"
#include "cloud/transfers/transfer_fixture.h"
#include "support/gui_session.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace zorvik::test {

class TransferGuiTest : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        // The windows reach the stand-in through the cloud's own transfer port.
        store.ports.transfers = cloud::make_cloud_transfer_port(
            worker(), Store{store.database, {store.ports.records, store.ports.accounts, nullptr}});
        host = new QWidget();
        auto c = conn();
        c.exec("CREATE TABLE IF NOT EXISTS departments (name TEXT PRIMARY KEY)");
        for (const char* d : {"Cutting", "Packing", "Stitching"})
            c.run("INSERT INTO departments (name) VALUES (?1)", {d});
    }
    void TearDown() override
    {
        // Deleting host first also deletes the windows parented to it, while the store and the
        // port are still there.
        delete host;
        // A test's code source may refer to its own locals, so it must not outlive the test.
        set_transfer_code_source(nullptr);
        TransferTest::TearDown();
    }

    // The department goes only into the users row; session() passes on just the name and role, so
    // a later login changes what new windows are given.
    void login(const std::string& user, const std::string& role, const std::string& dept)
    {
        auto c = conn();
        c.run("INSERT OR REPLACE INTO users (username, password, role, department) VALUES (?1, 'x', ?2, ?3)",
              {user, role, dept});
        session_user = user;
        session_role = role;
    }
    std::string session_user; // the logged-in user the windows are given
    std::string session_role;
    gui::SessionInfo session() const { return session_of(session_user, session_role); }
    // The batch row as the main list shows it.
    QStringList row_of(int64_t id)
    {
        auto c = conn();
        auto r = c.query("SELECT id, ref, article, card, color, size, qty, component, print_opt, date, status, user "
                         "FROM entries WHERE id = ?1",
                         {id});
        QStringList out;
        for (const auto& v : r[0].values)
            out << QString::fromStdString(v.text());
        return out;
    }
    static void flush()
    {
        // processEvents alone does not deliver deferred deletes posted outside a running event
        // loop, so they are sent explicitly first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    template <class T>
    static T* child(QWidget* w, const char* name)
    {
        return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    static QStringList lines(QListWidget* l)
    {
        QStringList out;
        for (int i = 0; i < l->count(); ++i)
            out << l->item(i)->text();
        return out;
    }
    // Answers the next modal department picker with `choice` (a nullopt closes it).
    static void pick_department(std::vector<std::optional<QString>> choices)
    {
        // Call this before the picker opens: the timer fires once the dialog's own event loop
        // runs. The choices are captured by value because this function has returned by then.
        QTimer::singleShot(0, [choices]() mutable {
            auto* dlg = QApplication::activeModalWidget();
            if (!dlg)
                return;
            for (auto& ch : choices) {
                if (!ch) {
                    dlg->close();
                    return;
                }
                auto* combo = dlg->findChild<QComboBox*>("targetDepartmentCombo");
                combo->setCurrentText(*ch);
                dlg->findChild<QPushButton*>("chooseButton")->click();
            }
        });
    }

    ScopedScriptedUi ui;
    // Built from ui and store, so it has to be declared after ui.
    TestServices services{*ui.ui, store};
    QWidget* host = nullptr;
};

} // namespace zorvik::test
