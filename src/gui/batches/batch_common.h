#pragma once
// Small pieces shared by the batch form and the batch dialogs.
#include "core/batches/entries.h"
#include "core/batches/entry_columns.h"
#include "gui/batches/batch_actions.h"
#include "gui/child_window.h"
#include "gui/qt_text.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zorvik::gui {

// A list row's values are indexed by EntryColumn (core/entry_columns.h);
// its names are spelled here too (gui::kColArticle).
using enum zorvik::EntryColumn;
inline QString row_value(const SelectedRow& row, int column)
{
    return column < row.values.size() ? row.values.at(column) : QString();
}


// Batch fields keep text whole (gui::keep_text_whole) and take the one limit
// every window has; the store refuses a longer text with the same message.
static_assert(kMaxBatchFieldChars == kMaxFieldChars);

// A drop-down with the six statuses in display order, `current` preselected
// (the first status when `current` is not one of them).
inline QComboBox* make_status_combo(QWidget* parent, const QString& current)
{
    auto* combo = new QComboBox(parent);
    for (const auto& s : batch_statuses())
        combo->addItem(qs(s));
    const int i = combo->findText(current);
    if (i >= 0)
        combo->setCurrentIndex(i);
    return combo;
}

} // namespace zorvik::gui
