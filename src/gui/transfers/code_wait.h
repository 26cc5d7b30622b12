#pragma once
// The wait after too many wrong codes (core/transfers/code_attempts.h), as
// the windows that take a code show it: a box when a code is offered during
// the wait, and a red line under the code field while the wait runs.
#include <QString>

#include <chrono>

class QBoxLayout;
class QLabel;
class QWidget;

namespace zorvik::gui {

class Ui;

// Title of the box shown when a code is offered during the wait.
inline QString code_wait_title() { return QStringLiteral("Too Many Wrong Codes"); }

// What is left of the wait; zero when none (or when it cannot be read: the
// check itself then refuses and says why).
std::chrono::seconds code_wait_now();
// The text for a wait of `left`.
QString code_wait_message(std::chrono::seconds left);

// During a wait shows its box over `parent` and answers true: the caller
// does not ask for a code.
bool refuse_during_code_wait(Ui& ui, QWidget* parent);

// The red line "codeWaitLabel" added to `layout`; hidden while no wait runs,
// counted down once a second while one does.
QLabel* add_code_wait_label(QWidget* window, QBoxLayout* layout);
// Shows the wait as it stands now (after a check, or when the window opens).
void update_code_wait_label(QLabel* label);

} // namespace zorvik::gui
