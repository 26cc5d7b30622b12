#pragma once
#include "core/batches/dashboard.h"
#include "core/record_changes.h"
#include "core/window_gates.h"
#include "gui/batches/batch_actions.h"
#include "gui/child_window.h"
#include "gui/main_actions.h"
#include "gui/services.h"
#include "gui/session_context.h"

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

class QBoxLayout;
class QLayout;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace zorvik::gui {

class LoginWindow;
class EntryListModel;

class Ui;

// What the caller decides about a main window besides who logged in.
struct MainWindowOptions {
    int notification_delay_ms = 25000; // the bars hide themselves after this long
    // Called on an export's writer thread at every progress point, with the rows done.
    std::function<void(size_t rows_done)> export_progress;
};

// The working screen of a logged-in user.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(const Services& services, const QString& username, const QString& role, LoginWindow* login,
               MainWindowOptions options = {});

    // The whole read: list, counters, current-action line and bars (at
    // the start, and when the scope itself changed).
    void update_dashboard(const DashboardFilters& filters = {});
    void refresh() { update_dashboard(); }
    // The list read again for new filters; the counters, the action line
    // and the bars' texts are those kept current, not counted again.
    void search_entries();
    void on_dept_change(const QString& value);

    // A notice of the store's feed: the batches it names are read again
    // and follow in place (list, counters, action line, bars).
    void follow_changes(const RecordChanges& changes);
    // The same for batches named here; `local` changes show the bars again
    // as a refresh did, another workstation's only update the bars shown.
    void follow_rows(std::vector<int64_t> ids, bool local);

    // Asks first; on yes closes this window with its children and shows the login.
    void do_logout();
    QWidget* show_about();
    // Shows the time at once, then every 1000 ms.
    void start_clock();

    enum Bar { PendingBar = 0, ProgressBar = 1, PausedBar = 2 };
    void show_notification(Bar bar, const QString& text);

    // Selected rows in list order, each with its twelve values as shown.
    std::vector<SelectedRow> selected_rows() const;

    // Accessors for tests and for the windows opened from here.
    const WindowGates& gates() const { return m_gates; }
    const SessionInfo& session() const { return m_session; }
    const Services& services() const { return m_services; }
    EntryListModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QPushButton* button(const QString& object_name) const;
    QLabel* counter(const QString& status) const; // a status, or "Total"
    QLabel* action_label() const { return m_action; }
    QLabel* clock_label() const { return m_clock; }
    QFrame* bar(Bar b) const { return m_bars[b]; }
    QLabel* bar_label(Bar b) const { return m_bar_labels[b]; }
    QComboBox* department_filter() const { return m_dept_filter; }
    QPixmap logo() const { return m_session.logo; }

    const MainWindowOptions& options() const { return m_options; }

protected:
    void closeEvent(QCloseEvent* e) override;
    // The boxes of this window go through the UI seam.
    Ui& ui() const;

private:
    void build_user_panel();
    void build_bars();
    void build_dashboard_area();
    void build_search_area();
    void build_list();
    void build_buttons_row();
    void build_form();
    void build_management_row();
    void build_logout_row();
    // Adds the shown buttons of `row` with from_slot <= slot < to_slot; answers how many.
    int add_action_buttons(ActionRow row, QLayout* layout, int from_slot, int to_slot);
    ActionContext action_context();
    void update_clock();
    void close_child_windows();
    void finish_logout();
    void show_list(const DashboardFilters& filters);
    void show_tally(bool reshow_bars);
    // Another program holds the database: says so and calls `again` shortly,
    // unless a newer whole read came meanwhile.
    void retry_when_free(std::function<void()> again);

    const Services& m_services;
    QPointer<LoginWindow> m_login;
    MainWindowOptions m_options;
    WindowGates m_gates;
    SessionInfo m_session; // fixed at login: user, role, department, logo
    bool m_logging_out = false;
    ActionList m_actions;
    bool m_actions_loaded = false;

    QVBoxLayout* m_layout = nullptr;
    ElidedLabel* m_action = nullptr;
    int m_refresh_generation = 0;            // a busy database's retry runs only if no refresh came since
    DashboardFilters m_filters;              // of the list shown
    std::shared_ptr<DashboardTally> m_tally; // counters, action line, bars; null until read
    static constexpr int kBusyListRetryMs = 1000;
    ElidedLabel* m_clock = nullptr;
    QTimer* m_clock_timer = nullptr;
    std::array<QFrame*, 3> m_bars{};
    std::array<QLabel*, 3> m_bar_labels{};
    QWidget* m_band = nullptr; // the bars' band over the list
    std::array<QLabel*, 6> m_counts{};
    QLabel* m_total = nullptr;
    QLineEdit* m_search_article = nullptr;
    QLineEdit* m_search_card = nullptr;
    QComboBox* m_search_print = nullptr;
    QLineEdit* m_search_start = nullptr;
    QLineEdit* m_search_end = nullptr;
    QComboBox* m_dept_filter = nullptr;
    EntryListModel* m_model = nullptr;
    QTableView* m_table = nullptr;
};

// Builds and shows the main window for a logged-in user; returns it. The
// services outlive the window.
QWidget* show_main_ui(const Services& services, const QString& username, const QString& role, LoginWindow* login,
                      MainWindowOptions options = {});

} // namespace zorvik::gui
