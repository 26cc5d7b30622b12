/*
 * Keeps a small window painted while start-up holds the GUI thread, and words each step with its
 * countdown. The start-up run calls back with a step and the time left; the callback makes the
 * text and passes it to the splash when it differs from the last one. The window lives on the
 * processEvents() calls made here, so a step that does not call back leaves it frozen.
 */
#include "gui/startup_splash.h"

#include "gui/window_icon.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace zorvik::gui {

StartupSplash::StartupSplash() : QFrame(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("startup_splash"));
    setWindowTitle(QStringLiteral("Zorvik Production"));
    setFrameShape(QFrame::Box);
    setLineWidth(1);
    set_window_icon(this);

    auto* title = new QLabel(QStringLiteral("Zorvik Production"), this);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);

    m_message = new QLabel(startup_step_text(StartupStep::checking_internet), this);
    m_message->setObjectName(QStringLiteral("startup_message"));
    m_message->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(m_message);
    setFixedSize(460, 150);
    m_message->setWordWrap(true);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The size must be fixed before this, as rect() is used to centre the window. A 460 by 150
        // window has its centre at (229, 74), so in a 1920 by 1080 area with centre (959, 539) it
        // goes to (730, 465).
        move(area.center() - rect().center());
    }
}

void StartupSplash::show_message(const QString& text)
{
    m_message->setText(text);
    if (!isVisible())
        show();
    // setText() and show() leave the painting to the event loop, which may not run until a long
    // step is over; repaint() draws at once.
    repaint();
    // The steps block this thread; let the window paint before each one.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QString StartupSplash::message() const { return m_message->text(); }

QString startup_step_text(StartupStep step)
{
    using S = StartupStep;
    switch (step) {
    case S::checking_internet:
        return QStringLiteral("Starting: checking the internet connection...");
    case S::connecting:
        return QStringLiteral("Starting: connecting to the cloud...");
    case S::downloading:
        return QStringLiteral("Starting: downloading data from the cloud...");
    case S::starting_sync:
        return QStringLiteral("Starting: background synchronisation...");
    case S::starting_monitor:
        return QStringLiteral("Starting: connection monitor...");
    case S::done:
        return QStringLiteral("Opening the login window...");
    }
    return {};
}

QString startup_waiting_text(StartupStep step, std::chrono::milliseconds left, std::size_t documents)
{
    // Rounds up to whole seconds: 4001 ms gives 5, 4000 ms gives 4 and 1 ms gives 1, so time that
    // is left never reads as 0.
    const auto secs = (left.count() + 999) / 1000;
    QString text = startup_step_text(step);
    if (step == StartupStep::downloading && documents > 0)
        text += QStringLiteral("\n%1 documents so far").arg(QLocale(QLocale::English).toString(qulonglong(documents)));
    // The login window comes at the bound in any case; a download still
    // delivering then goes on behind it.
    if (step == StartupStep::downloading)
        return text + QStringLiteral("\n(the login window opens in %1 s; the download continues)").arg(secs);
    return text + QStringLiteral("\n(offline start in %1 s if the cloud does not answer)").arg(secs);
}

bool initialize_with_firestore_and_splash(const StartupRun& run)
{
    StartupSplash splash;
    splash.show_message(startup_step_text(StartupStep::checking_internet));
    // Where the run sends its steps as queued signals, the splash takes them
    // from there, delivered while the wait below lets events through.
    auto followed = std::make_shared<std::optional<StartupStep>>();
    // Both callbacks share ownership of the followed step, so the handler given here can write to
    // it for as long as it exists.
    if (run.follow_steps)
        run.follow_steps(&splash, [followed](StartupStep s) { *followed = s; });
    QString last;
    const bool r =
        run.run(run.bound, [&splash, &last, &run, followed](StartupStep step, std::chrono::milliseconds left) {
            // The followed step replaces the one passed in. Events are let through first so that a
            // queued step is seen in this same call; until one arrives the text stays at the
            // internet check.
            if (run.follow_steps) {
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                step = followed->value_or(StartupStep::checking_internet);
            }
            const QString text =
                startup_waiting_text(step, left, run.documents_downloaded ? run.documents_downloaded() : 0);
            // The callback may come many times a second, but the text changes just with the step,
            // the count or the rounded second. Equal text skips the repaint and still lets events
            // through.
            if (text != last) {
                last = text;
                splash.show_message(text);
            } else {
                QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
        });
    // The callback refers to splash and last, locals of this function, so the run must not call it
    // after returning.
    splash.close();
    return r;
}

} // namespace zorvik::gui
