#pragma once
// A small window shown while the cloud start-up sequence runs on the GUI
// thread before the login window exists, so that a user who started the
// program sees it starting instead of nothing.
#include "core/startup_progress.h"

#include <QFrame>

#include <chrono>
#include <cstddef>

class QLabel;

namespace zorvik::gui {

class StartupSplash : public QFrame {
public:
    StartupSplash();
    // Shows the line and lets the window paint before the next blocking step.
    void show_message(const QString& text);
    QString message() const;

private:
    QLabel* m_message = nullptr;
};

QString startup_step_text(StartupStep step);
// The step, the documents downloaded so far and the seconds left before
// the login window comes (offline, or with the download going on behind it).
QString startup_waiting_text(StartupStep step, std::chrono::milliseconds left, std::size_t documents = 0);

// Shows the splash, runs the start-up sequence for at most run.bound with
// it, closes it.
bool initialize_with_firestore_and_splash(const StartupRun& run);

} // namespace zorvik::gui
