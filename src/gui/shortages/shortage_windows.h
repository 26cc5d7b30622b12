#pragma once
// The shortage windows: Add Shortage Entry, the Shortage Dashboard and its
// Edit Shortage window. Each is a non-modal child window deleted on close;
// the store operations are in core/shortages.h.
#include "core/shortages/shortages.h"
#include "gui/child_window.h"
#include "gui/session_context.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <vector>

class QComboBox;
class QStringListModel;
class QLineEdit;
class QTreeView;

namespace zorvik::gui {

// Places of the shortage buttons in the third row of the main window's Dashboard area.
inline constexpr int SlotAddShortage = 10, SlotShortageDashboard = 20;

class ShortageListModel;

// "Add Shortage": the Add Shortage Entry window for the logged-in user.
class AddShortageWindow : public ChildWindow {
public:
    AddShortageWindow(QWidget* parent, const Services& services, const SessionInfo& session);

private:
    // The menu's list and its completer narrowed to the articles that start
    // with what was typed into it.
    void narrow_articles(const QString& typed);
    // The menu's text is a choice when it names an article of the pairs.
    void article_text_changed(const QString& text);
    void add();

    std::string m_username;
    std::string m_role;

    CompletedPairScope m_scope;
    QString m_article_choice;              // '' while the menu's text names no article of the pairs
    QComboBox* m_article_menu = nullptr;   // none without completed batches
    QStringListModel* m_matches = nullptr; // the completer's articles
    bool m_refilling = false;
    QLineEdit* m_article = nullptr;
    QComboBox* m_card_menu = nullptr;
    QLineEdit* m_card = nullptr;
    QLineEdit* m_component = nullptr;
    QLineEdit* m_size = nullptr;
    QLineEdit* m_qty = nullptr;
    QLineEdit* m_notes = nullptr;
    QLineEdit* m_color = nullptr;
    QComboBox* m_department = nullptr; // administrators only
};

// "Shortage Dashboard": the list the session's user may see, with search and
// the actions the session's role may use.
class ShortageDashboard : public ChildWindow {
public:
    ShortageDashboard(QWidget* parent, const Services& services, const SessionInfo& session);

    // Fills the list from the store; `search` empty lists every active entry.
    void reload(const QString& search);

private:
    void build();
    // The first selected row in list order, or -1.
    int selected_row() const;
    void run_search();
    void clear_search();
    void resolve();
    void info();
    void remove();
    void edit();

    SessionInfo m_session;
    QString m_role;
    ShortageListModel* m_model = nullptr;
    QTreeView* m_list = nullptr;
    QLineEdit* m_search = nullptr;
};

// "Edit Shortage": one entry's fields; Save writes them, closes and reloads
// the dashboard when it is still open.
class EditShortageWindow : public ChildWindow {
public:
    EditShortageWindow(ShortageDashboard* dashboard, int64_t id, const QStringList& values,
                       const QString& stored_department);

private:
    void save();

    QPointer<ShortageDashboard> m_dashboard;
    int64_t m_id;
    std::vector<QLineEdit*> m_edits; // article, card, component, size, qty, notes, status
    QComboBox* m_department = nullptr;
};

} // namespace zorvik::gui
