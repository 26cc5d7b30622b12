#pragma once
// Small pieces shared by the batch form and the batch dialogs.
#include "core/entries.h"
#include "gui/batch_actions.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zorvik::gui {

// Positions of the twelve values of a list row.
enum RowColumn {
    kColId = 0, kColRef, kColArticle, kColCard, kColColor, kColSize, kColQty,
    kColComponent, kColPrint, kColDate, kColStatus, kColUser, kRowColumnCount
};

inline QString row_value(const SelectedRow& row, int column)
{
    return column < row.values.size() ? row.values.at(column) : QString();
}

inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString qs(const std::string& s) { return QString::fromStdString(s); }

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

// Adds the logo to `layout` when there is one.
inline void add_logo(QWidget* parent, QLayout* layout, const QPixmap& logo)
{
    if (logo.isNull())
        return;
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("logoLabel"));
    label->setPixmap(logo);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

} // namespace zorvik::gui
