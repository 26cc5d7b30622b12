#pragma once
// The Add Batch form of the main window and its "Save Batch".
#include "gui/batches/batch_actions.h"

#include <QGroupBox>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zorvik::gui {

class BatchForm : public QGroupBox {
    Q_OBJECT
public:
    BatchForm(QWidget* parent, const Services& services, const SessionInfo& session, Refresh refresh);

    // "Save Batch": store, upload in the background, confirm, reset, refresh.
    void save_entry();

    QLineEdit* article_field() const { return m_article; }
    QComboBox* department_menu() const { return m_department; } // null unless offered

private:
    void reset_form();

    Ui& m_ui;
    const Store& m_store;
    SessionInfo m_session;
    Refresh m_refresh;
    QLineEdit* m_article = nullptr;
    QLineEdit* m_card = nullptr;
    QLineEdit* m_color = nullptr;
    QLineEdit* m_size = nullptr;
    QLineEdit* m_qty = nullptr;
    QLineEdit* m_component = nullptr;
    QComboBox* m_print = nullptr;
    QComboBox* m_department = nullptr;
    QComboBox* m_status = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace zorvik::gui
