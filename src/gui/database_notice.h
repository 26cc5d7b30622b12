#pragma once
// What a window says when the database could not take a change: damaged
// (the file takes no more writes this run) or busy (another connection held
// its lock past the GUI thread's short wait). Either way nothing was saved
// and the window keeps what was typed.
#include <QString>

class QWidget;

namespace zorvik::db {
class ErrorWatch;
}

namespace zorvik::gui {

class Ui;

QString database_damaged_title();  // "Database Damaged"
QString database_damaged_notice(); // the whole story: what happened, what now, how to recover
QString database_busy_save();      // a save refused by a lock held elsewhere
QString database_busy_list();      // the main list could not be read for a lock held elsewhere

// Shows the notice once per run (later calls do nothing); false when it was
// shown before.
bool tell_database_damaged(Ui& ui, QWidget* parent);
// Damage found while the program runs, on whatever thread, brings the notice
// up on the GUI thread (queued; never from the finding thread) over `ui`,
// which outlives the run.
void install_damage_notice(Ui& ui);
// For tests: the next damage gets its notice again.
void forget_damage_notice();

// When the database is damaged: the notice (or, once told, a short refusal);
// true when a box was shown.
bool explain_if_damaged(Ui& ui, QWidget* parent);
// After an operation that gave up: a damaged database gets the notice (or,
// once told, a short refusal), a busy one `busy_text`. True when a box was
// shown; false leaves the window's own message to the caller.
bool explain_database_refusal(Ui& ui, QWidget* parent, const db::ErrorWatch& watch,
                              const QString& busy_text = database_busy_save());

} // namespace zorvik::gui
