#pragma once
// The manual machine windows: "Manual Machine Pause / Duty End" turns the
// newest open batch of an article (and card) into "Paused", "Manual Machine
// Run / Resume" turns the newest paused one back into "In Progress"; each
// records a new batch when none matches. Both close after one successful save
// and then call the refresh they were given.
#include "gui/batches/batch_actions.h"
#include "gui/child_window.h"
#include "gui/session_context.h"

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QGridLayout;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace zorvik {
struct MachineOutcome;
namespace db {
class ErrorWatch;
}
} // namespace zorvik

namespace zorvik::gui {

// Places of the machine buttons in the main window's buttons row.
inline constexpr int SlotMachineStop = 40, SlotMachineRun = 50;

// What both windows share: logo, heading, the article and card menus over
// one list of pairs, a submit button, and the boxes a save answers with.
class MachineWindow : public ChildWindow {
    Q_OBJECT
public:
    QComboBox* article_menu() const { return m_article; }
    QComboBox* card_menu() const { return m_card; }

protected:
    // The texts of a save's boxes.
    struct SaveTexts {
        QString updated, added;           // the two "Done" texts
        QString sync_updated, sync_added; // the "Sync Error" texts, before ": {e}"
        QString failed;                   // database failure, before ": {e}"
    };

    MachineWindow(QWidget* parent, const Services& services, const ChildWindowLook& look, const SessionInfo& session,
                  const QString& heading, const std::vector<std::pair<std::string, std::string>>& pairs,
                  Refresh refresh);

    QLineEdit* add_entry(const QString& label, const QString& name);
    void add_submit(const QString& text, const QString& name, const char* colour);
    virtual void submit() = 0;
    // Turns a save's outcome into its boxes; on success closes the window, then refreshes.
    void finish_save(const MachineOutcome& out, const db::ErrorWatch& watch, const SaveTexts& t);

    QString m_username;
    QString m_role;

private:
    void fill_cards(const QString& article);

    Refresh m_refresh;
    QVBoxLayout* m_outer = nullptr;
    QGridLayout* m_grid = nullptr;
    int m_row = 0;
    QComboBox* m_article = nullptr;
    QComboBox* m_card = nullptr;
    QHash<QString, QStringList> m_cards; // article -> its cards, in pair order
};

class MachineStopWindow : public MachineWindow {
    Q_OBJECT
public:
    MachineStopWindow(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh);

private:
    void submit() override;

    QLineEdit* m_size = nullptr;
    QLineEdit* m_box = nullptr;
    QLineEdit* m_component = nullptr;
    QLineEdit* m_pieces = nullptr;
};

class MachineRunWindow : public MachineWindow {
    Q_OBJECT
public:
    MachineRunWindow(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh);

private:
    void submit() override;

    QLineEdit* m_notes = nullptr;
};

// Both open their window (a child of `parent`, deleted on close) and return it, shown.
QWidget* show_machine_stop(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh);
QWidget* show_machine_run(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh);

} // namespace zorvik::gui
