/*
 * Builds the texts for a database that is damaged or locked and decides which of them a person
 * gets to see. One process-wide flag records that the long damage notice was shown: the listener's
 * queued call or a window whose save was refused uses it up, whichever comes first, and later
 * refusals get a short text. Windows hand the error watch of a failed operation to
 * explain_database_refusal, which asks about damage before it looks at the lock.
 */
#include "gui/database_notice.h"

#include "core/db.h"
#include "core/db_health.h"
#include "core/paths.h"
#include "gui/qt_text.h"
#include "gui/texts.h"
#include "gui/ui_seam.h"

#include <QApplication>
#include <QMetaObject>

#include <atomic>

namespace zorvik::gui {

namespace {
std::atomic<bool> g_told{false};

QString readme_section() { return QStringLiteral("\"Recovering a damaged database\" in the README"); }
} // namespace

QString database_damaged_title() { return QStringLiteral("Database Damaged"); }

QString database_damaged_notice()
{
    // One arg() call fills the three places in a single pass, so a "%2" that happens to stand in
    // the path stays as it is.
    return QStringLiteral("The local database %1 is damaged (%2).\n\n"
                          "Nothing more is saved to it: every change is refused until it is "
                          "recovered. What can still be read is shown as before.\n\n"
                          "To recover, close the program and follow %3: a fresh database takes "
                          "everything back from the cloud, or a backup of the file is put back.")
        .arg(qs(path_text(db_name())), qs(db::damage_reason()), readme_section());
}

QString database_busy_save()
{
    return QStringLiteral("The database is in use elsewhere, so nothing was saved. What you typed "
                          "is kept; try again in a moment.");
}

QString database_busy_list()
{
    return QStringLiteral("The database is in use elsewhere; the list is read again in a moment.");
}

bool tell_database_damaged(Ui& ui, QWidget* parent)
{
    // Sets the flag and reads its old value in one step, so two callers cannot both find it unset.
    // It is set before the box opens, so a second call made meanwhile returns false.
    if (g_told.exchange(true))
        return false;
    ui.error(parent, database_damaged_title(), database_damaged_notice());
    return true;
}

void install_damage_notice(Ui& ui)
{
    db::set_damage_listener([&ui](const std::string&) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The active window is looked up when the queued call runs on the application's thread,
        // not when the damage is found.
        QMetaObject::invokeMethod(
            app, [&ui] { tell_database_damaged(ui, QApplication::activeWindow()); }, Qt::QueuedConnection);
    });
}

void forget_damage_notice() { g_told = false; }

bool explain_if_damaged(Ui& ui, QWidget* parent)
{
    if (!db::database_damaged())
        return false;
    if (!tell_database_damaged(ui, parent))
        ui.error(parent, database_damaged_title(),
                 QStringLiteral("Nothing was saved: the local database is damaged and takes no "
                                "more changes until it is recovered (see %1).")
                     .arg(readme_section()));
    return true;
}

bool explain_database_refusal(Ui& ui, QWidget* parent, const db::ErrorWatch& watch, const QString& busy_text)
{
    if (explain_if_damaged(ui, parent))
        return true;
    if (watch.last_was_busy()) {
        ui.error(parent, texts::database_busy_title(), busy_text);
        return true;
    }
    return false;
}

} // namespace zorvik::gui
