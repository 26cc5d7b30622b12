#pragma once
// The Pattern Dashboard and the windows it opens: Add Pattern, Edit Pattern,
// Mark As and the information window "Pattern {ref}". Every window is a
// non-modal child of the dashboard; the data work is in core/patterns.h.
#include "core/patterns/patterns.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

namespace zorvik::gui {

// show_pattern_dashboard(parent, logo, username, role): opens the dashboard
// as a child of `parent`, filled, and returns it. Throws what building it throws.
QWidget* show_pattern_dashboard(QWidget* parent, const QPixmap& logo, const QString& username,
                                const QString& role);

// The main window's "Pattern": opens the dashboard or shows
// "Failed to open Pattern dashboard: {e}".
void open_pattern_dashboard(QWidget* parent, const QPixmap& logo, const QString& username,
                             const QString& role);

// Tests: replaces what open_pattern_dashboard calls; empty restores it.
using PatternDashboardOpener = std::function<QWidget*(QWidget*, const QPixmap&, const QString&, const QString&)>;
void set_pattern_dashboard_opener_for_tests(PatternDashboardOpener opener);

// The list's rows; a cell's text is made only when it is painted.
class PatternListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void set_rows(std::vector<PatternListRow> rows);
    const std::vector<PatternListRow>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<PatternListRow> m_rows;
};

// The dashboard's state, a child object of its window
// (window->findChild<PatternDashboard*>()).
class PatternDashboard : public QObject {
    Q_OBJECT
public:
    // List columns, left to right.
    enum Column {
        ColId, ColRef, ColMould, ColArticle, ColSize, ColName, ColNote, ColStatus, ColWaiting, ColDate,
        ColDepartment, ColReceivedBy, ColCreatedBy, ColumnCount
    };

    PatternDashboard(QWidget* window, const QString& username, const QString& role);

    QWidget* window() const { return m_window; }
    QTableView* table() const { return m_table; }
    PatternListModel* model() const { return m_model; }
    QLineEdit* search_field() const { return m_search; }
    bool admin() const { return m_admin; }
    const QString& username() const { return m_username; }

    // Rebuilds the list from the store; `search` empty lists everything.
    void refresh(const QString& search = {});
    // The selected pattern's id, nullopt without a selection.
    std::optional<int64_t> selected_id() const;

    // The buttons' actions.
    void search();
    void add();
    void edit();
    void remove();
    void update_status();
    void info();

private:
    void build();
    QPushButton* button(const QString& text, const QString& object_name, const char* colour);
    std::optional<int64_t> require_selection();

    QWidget* m_window;
    QString m_username, m_role;
    bool m_admin = false;
    QLineEdit* m_search = nullptr;
    QTableView* m_table = nullptr;
    PatternListModel* m_model = nullptr;
};

// The child windows, each returned for tests.
QWidget* open_add_pattern_window(PatternDashboard* dashboard);
QWidget* open_edit_pattern_window(PatternDashboard* dashboard, const PatternRow& pattern);
QWidget* open_mark_as_window(PatternDashboard* dashboard, int64_t pattern_id);
QWidget* open_pattern_info_window(PatternDashboard* dashboard, const PatternRow& pattern);

} // namespace zorvik::gui
