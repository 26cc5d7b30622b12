#pragma once
// The Pattern Dashboard and the windows it opens: Add Pattern, Edit Pattern,
// Mark As and the information window "Pattern {ref}". Every window is a
// non-modal child of the dashboard; the data work is in core/patterns.h.
#include "core/patterns/patterns.h"
#include "gui/child_window.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

namespace zorvik::gui {

// Place of the "Pattern" button in the main window's buttons row.
inline constexpr int SlotPattern = 60;

// The main window's "Pattern": opens the dashboard; what building it throws
// is shown as "Failed to open Pattern dashboard: {e}".
void open_pattern_dashboard(QWidget* parent, const Services& services, const QString& username, const QString& role);
// Runs `open`; what it throws is shown over `parent` as above.
void open_or_explain(Ui& ui, QWidget* parent, const std::function<void()>& open);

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

// "Pattern Dashboard": the list with search and the actions the role may use.
class PatternDashboard : public ChildWindow {
    Q_OBJECT
public:
    // List columns, left to right.
    enum Column {
        ColId,
        ColRef,
        ColMould,
        ColArticle,
        ColSize,
        ColName,
        ColNote,
        ColStatus,
        ColWaiting,
        ColDate,
        ColDepartment,
        ColReceivedBy,
        ColCreatedBy,
        ColumnCount
    };

    // Filled on opening; throws what reading the list throws.
    PatternDashboard(QWidget* parent, const Services& services, const QString& username, const QString& role);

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

    QString m_username, m_role;
    bool m_admin = false;
    QLineEdit* m_search = nullptr;
    QTableView* m_table = nullptr;
    PatternListModel* m_model = nullptr;
};

// The five text fields and the status menu of the add and edit windows.
struct PatternForm;

// "Add Pattern": a new pattern by the dashboard's user.
class AddPatternWindow : public ChildWindow {
public:
    explicit AddPatternWindow(PatternDashboard* dashboard);
    ~AddPatternWindow() override;

private:
    void add();

    QPointer<PatternDashboard> m_dashboard;
    QString m_username;
    std::unique_ptr<PatternForm> m_form;
};

// "Edit Pattern {ref}": the pattern's fields and status.
class EditPatternWindow : public ChildWindow {
public:
    EditPatternWindow(PatternDashboard* dashboard, const PatternRow& pattern);
    ~EditPatternWindow() override;

private:
    void save();

    QPointer<PatternDashboard> m_dashboard;
    int64_t m_id;
    std::unique_ptr<PatternForm> m_form;
};

// "Mark As": a new status; "Deliver" asks who took the pattern.
class MarkAsWindow : public ChildWindow {
public:
    MarkAsWindow(PatternDashboard* dashboard, int64_t pattern_id);

private:
    void apply();

    QPointer<PatternDashboard> m_dashboard;
    QString m_username;
    int64_t m_id;
    QComboBox* m_choice = nullptr;
};

// "Pattern {ref}": the share text with Copy, WhatsApp and Show QR.
class PatternInfoWindow : public ChildWindow {
public:
    PatternInfoWindow(PatternDashboard* parent, const PatternRow& pattern);

private:
    void copy();
    void open_link(const std::optional<std::string>& url, const std::string& host, const QString& failure);

    QString m_share;
};

} // namespace zorvik::gui
