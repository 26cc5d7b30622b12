/*
 * Stands in for the user: each call is recorded first and then answered from the front of the
 * queue for its kind, or with a refusal or cancel when that queue is empty. Calls, queues and
 * results share m_mutex. record locks it too, and the mutex is not recursive, so a method must
 * call record before it takes the lock itself.
 */
#include "support/scripted_ui.h"

#include <QPainter>
#include <QWidget>

namespace zorvik::test {

void ScriptedUi::record(const QString& kind, const QString& title, const QString& text, bool over_shown_window)
{
    std::lock_guard l(m_mutex);
    m_calls.push_back({kind, title, text, over_shown_window});
}

void ScriptedUi::error(QWidget*, const QString& title, const QString& text)
{
    record(QStringLiteral("error"), title, text);
}

void ScriptedUi::information(QWidget*, const QString& title, const QString& text)
{
    record(QStringLiteral("information"), title, text);
}

void ScriptedUi::warning(QWidget* parent, const QString& title, const QString& text)
{
    // Only warnings note this. window() gives the top-level widget around the parent, and a null
    // parent counts as not shown.
    record(QStringLiteral("warning"), title, text, parent && parent->window()->isVisible());
}

bool ScriptedUi::ask_yes_no(QWidget*, const QString& title, const QString& text)
{
    record(QStringLiteral("yes_no"), title, text);
    std::lock_guard l(m_mutex);
    if (m_yes_no.empty())
        return false;
    const bool a = m_yes_no.front();
    m_yes_no.pop_front();
    return a;
}

std::optional<int> ScriptedUi::choose(QWidget*, const QString& title, const QString& text, const QStringList& choices)
{
    // Text "Pick" with choices A and B is recorded as "Pick", a newline and "A|B".
    record(QStringLiteral("choose"), title, text + QLatin1Char('\n') + choices.join(QLatin1Char('|')));
    std::lock_guard l(m_mutex);
    if (m_choices.empty())
        return std::nullopt;
    const auto a = m_choices.front();
    m_choices.pop_front();
    return a;
}

// Takes an answer, and draws the pages only if that answer is Printed. The lock is released before
// painting, so the job's paint callback may use this object without a deadlock.
gui::PrintOutcome ScriptedUi::print(QWidget*, const gui::PrintJob& job)
{
    record(QStringLiteral("print"), job.document_name, job.page_size.name());
    gui::PrintOutcome answer;
    {
        std::lock_guard l(m_mutex);
        if (m_prints.empty())
            return answer;
        answer = m_prints.front();
        m_prints.pop_front();
    }
    if (answer.kind != gui::PrintOutcome::Kind::Printed)
        return answer;
    // At 200 dpi a Letter page of 8.5 by 11 inches becomes 1700 by 2200 pixels.
    const QSize px = job.page_size.sizePixels(kPrintDpi);
    std::vector<QImage> pages;
    for (int page = 0; page < job.pages; ++page) {
        QImage img(px, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        // Scales points to pixels, so the callback draws in units of 1/72 inch whatever the image
        // resolution.
        p.scale(kPrintDpi / 72.0, kPrintDpi / 72.0);
        // Pages count from 0. A failure on any page replaces the queued answer, and the pages
        // already drawn are dropped with the local vector.
        if (!job.paint || !job.paint(p, page))
            return {gui::PrintOutcome::Kind::Failed, QStringLiteral("the page could not be drawn")};
        p.end();
        pages.push_back(img);
    }
    std::lock_guard l(m_mutex);
    // Pages are kept only once the whole job has been drawn.
    m_printed.insert(m_printed.end(), pages.begin(), pages.end());
    return answer;
}

std::optional<QString> ScriptedUi::prompt_text(QWidget*, const QString& title, const QString& label, bool masked,
                                               const QString&)
{
    record(QStringLiteral("prompt"), title, label);
    std::lock_guard l(m_mutex);
    // Stored before the queue is looked at, so a cancelled prompt has its mask flag too.
    m_masks.push_back(masked);
    if (m_prompts.empty())
        return std::nullopt;
    auto a = m_prompts.front();
    m_prompts.pop_front();
    return a;
}

QString ScriptedUi::pick_date(QWidget*, const QString& prompt)
{
    record(QStringLiteral("pick_date"), QStringLiteral("Select Date"), prompt);
    std::lock_guard l(m_mutex);
    // An empty string means cancel here, as the return type has no separate value for it.
    if (m_dates.empty())
        return {};
    QString a = m_dates.front();
    m_dates.pop_front();
    return a;
}

// The suffix and initial name are ignored, so the queued path is returned exactly as the test gave
// it.
std::optional<QString> ScriptedUi::save_file(QWidget*, const QString& title, const QString&, const QString& filter,
                                             const QString&)
{
    record(QStringLiteral("save_file"), title, filter);
    std::lock_guard l(m_mutex);
    if (m_files.empty())
        return std::nullopt;
    auto a = m_files.front();
    m_files.pop_front();
    return a;
}

void ScriptedUi::set_clipboard(const QString& text)
{
    record(QStringLiteral("clipboard"), QString(), text);
    std::lock_guard l(m_mutex);
    m_clipboard = text;
}

bool ScriptedUi::open_url(const QString& url)
{
    record(QStringLiteral("open_url"), QString(), url);
    std::lock_guard l(m_mutex);
    // The address is kept even when the configured result reports failure.
    m_urls << url;
    return m_open_ok;
}

std::vector<UiCall> ScriptedUi::calls_of(const QString& kind) const
{
    std::lock_guard l(m_mutex);
    std::vector<UiCall> out;
    for (const auto& c : m_calls)
        if (c.kind == kind)
            out.push_back(c);
    return out;
}

std::optional<UiCall> ScriptedUi::last() const
{
    std::lock_guard l(m_mutex);
    if (m_calls.empty())
        return std::nullopt;
    return m_calls.back();
}

} // namespace zorvik::test
