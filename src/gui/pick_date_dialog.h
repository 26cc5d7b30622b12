#pragma once
#include <QString>

class QWidget;

namespace zorvik::gui {

// Modal "Select Date" window over `parent` with a day/month/year picker and
// "OK": the chosen date as "dd/mm/YYYY", or "" when closed any other way.
QString pick_date_dialog(QWidget* parent,
                          const QString& prompt = QStringLiteral("Select date (dd/mm/YYYY)"));

} // namespace zorvik::gui
