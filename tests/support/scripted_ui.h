#pragma once
// A UI seam for tests: records every box, question and prompt with its title
// and text, and answers from queues the test fills in advance.
#include "gui/ui_seam.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorvik::test {

struct UiCall {
    QString kind; // "error", "information", "warning", "yes_no", "choose", "prompt", "save_file",
                  // "print", "pick_date", "clipboard", "open_url"
    QString title;
    QString text;
    bool over_shown_window = false; // the box's parent window was visible (warnings)
};

class ScriptedUi : public gui::Ui {
public:
    void error(QWidget*, const QString& title, const QString& text) override;
    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override;
    // Records "choose" with the choices joined by "|" after the text and a newline.
    std::optional<int> choose(QWidget*, const QString& title, const QString& text, const QStringList& choices) override;
    // Records "print" with the document's name as its title. An answer of
    // Printed paints every page onto an image (kPrintDpi), kept in printed().
    gui::PrintOutcome print(QWidget*, const gui::PrintJob& job) override;
    std::optional<QString> prompt_text(QWidget*, const QString& title, const QString& label, bool masked,
                                       const QString& initial) override;
    std::optional<QString> save_file(QWidget*, const QString& title, const QString& default_suffix,
                                     const QString& filter, const QString& initial_name) override;
    // Records "pick_date" with the title "Select Date" and the prompt as its text.
    QString pick_date(QWidget*, const QString& prompt) override;
    void set_clipboard(const QString& text) override;
    bool open_url(const QString& url) override;

    // Answers, used in order; when a queue is empty: "No", cancel (every other kind).
    void answer_yes_no(bool yes)
    {
        std::lock_guard l(m_mutex);
        m_yes_no.push_back(yes);
    }
    void answer_prompt(std::optional<QString> a)
    {
        std::lock_guard l(m_mutex);
        m_prompts.push_back(std::move(a));
    }
    void answer_pick_date(QString a)
    {
        std::lock_guard l(m_mutex);
        m_dates.push_back(std::move(a));
    }
    void answer_save_file(std::optional<QString> a)
    {
        std::lock_guard l(m_mutex);
        m_files.push_back(std::move(a));
    }
    void answer_choose(std::optional<int> a)
    {
        std::lock_guard l(m_mutex);
        m_choices.push_back(a);
    }
    void answer_print(gui::PrintOutcome a)
    {
        std::lock_guard l(m_mutex);
        m_prints.push_back(std::move(a));
    }
    void set_open_url_result(bool ok) { m_open_ok = ok; }

    static constexpr int kPrintDpi = 200;
    // The pages of the jobs answered Printed, in order.
    std::vector<QImage> printed() const
    {
        std::lock_guard l(m_mutex);
        return m_printed;
    }

    std::vector<UiCall> calls() const
    {
        std::lock_guard l(m_mutex);
        return m_calls;
    }
    std::vector<UiCall> calls_of(const QString& kind) const;
    std::optional<UiCall> last() const;
    void clear()
    {
        std::lock_guard l(m_mutex);
        m_calls.clear();
    }
    QString clipboard() const
    {
        std::lock_guard l(m_mutex);
        return m_clipboard;
    }
    QStringList opened_urls() const
    {
        std::lock_guard l(m_mutex);
        return m_urls;
    }
    // Masked flag of each prompt, in order.
    std::vector<bool> prompt_masks() const
    {
        std::lock_guard l(m_mutex);
        return m_masks;
    }

private:
    void record(const QString& kind, const QString& title, const QString& text, bool over_shown_window = false);

    mutable std::mutex m_mutex;
    std::vector<UiCall> m_calls;
    std::deque<bool> m_yes_no;
    std::deque<std::optional<QString>> m_prompts;
    std::deque<std::optional<QString>> m_files;
    std::deque<QString> m_dates;
    std::deque<std::optional<int>> m_choices;
    std::deque<gui::PrintOutcome> m_prints;
    std::vector<QImage> m_printed;
    std::vector<bool> m_masks;
    QString m_clipboard;
    QStringList m_urls;
    bool m_open_ok = true;
};

// A fresh ScriptedUi for the scope, for the test's services (support/test_services.h).
struct ScopedScriptedUi {
    ScopedScriptedUi() : ui(std::make_shared<ScriptedUi>()) {}
    ScriptedUi* operator->() const { return ui.get(); }
    std::shared_ptr<ScriptedUi> ui;
};

} // namespace zorvik::test
