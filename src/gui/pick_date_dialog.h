#pragma once
#include "gui/child_window.h"

#include <QString>

class QDateEdit;
class QWidget;

namespace zorvik::gui {

// Modal "Select Date" window over `parent` with a day/month/year picker,
// today preselected, and "OK". It is part of the desktop seam itself, so it
// shows no boxes and takes no services.
class PickDateDialog : public QDialog {
    Q_OBJECT
public:
    explicit PickDateDialog(QWidget* parent, const QString& prompt = QStringLiteral("Select date (dd/mm/YYYY)"));

    // The chosen date as "dd/mm/YYYY".
    QString chosen() const;

private:
    QDateEdit* m_edit = nullptr;
};

// Runs a PickDateDialog: the chosen date, or "" when closed any other way than "OK".
QString pick_date_dialog(QWidget* parent, const QString& prompt = QStringLiteral("Select date (dd/mm/YYYY)"));

} // namespace zorvik::gui
