#pragma once
// The manual machine windows: "Manual Machine Pause / Duty End" turns the
// newest open batch of an article (and card) into "Paused", "Manual Machine
// Run / Resume" turns the newest paused one back into "In Progress"; each
// records a new batch when none matches. Both close after one successful save
// and then call the refresh they were given.
#include "gui/batches/batch_actions.h"

#include <QPixmap>
#include <QString>

class QWidget;

namespace zorvik::gui {

// Both return the window (a child of `parent`, deleted on close).
QWidget* show_machine_stop(QWidget* parent, const QPixmap& logo, const QString& username, const QString& role,
                           Refresh refresh);
QWidget* show_machine_run(QWidget* parent, const QPixmap& logo, const QString& username, const QString& role,
                          Refresh refresh);

} // namespace zorvik::gui
