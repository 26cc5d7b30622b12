#pragma once
// A small window shown while the cloud start-up sequence runs on the GUI
// thread before the login window exists, so that a user who started the
// program sees it starting instead of nothing.
#include "cloud/startup_sequence.h"

#include <QFrame>

#include <chrono>
#include <cstddef>

class QLabel;

namespace zorvik::cloud {
class CloudWorker;
}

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

QString startup_step_text(cloud::StartupStep step);
// The step, the documents downloaded so far and the seconds left before
// the login window comes (offline, or with the download going on behind it).
QString startup_waiting_text(cloud::StartupStep step, std::chrono::milliseconds left, std::size_t documents = 0);

// Shows the splash, runs the start-up sequence on `worker` bounded by the
// setting startup_timeout_seconds, closes it.
bool initialize_with_firestore_and_splash(cloud::CloudWorker& worker);

} // namespace zorvik::gui
