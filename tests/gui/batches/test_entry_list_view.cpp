/*
 * Checks that the id column is 60 pixels wide for short ids, widens for an eleven-digit one and
 * shrinks back once the list is empty.
 */
#include "core/batches/dashboard.h"
#include "gui/batches/entry_list_model.h"

#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

using namespace zorvik;

namespace {
EntryRows rows_with_ids(std::initializer_list<int64_t> ids)
{
    EntryRows rows;
    for (int64_t id : ids) {
        const std::string text = std::to_string(id);
        // These views point into `text`, which ends with this pass of the loop, so append() must
        // take the characters before then.
        std::array<std::string_view, ENTRY_COLUMNS> values{};
        values[0] = text;
        rows.append(id, values);
    }
    return rows;
}
} // namespace

TEST(EntryListView, IdColumnKeepsItsWidthForShortIdsAndFitsWorkstationIds)
{
    gui::EntryListModel model(true);
    QTableView view;
    view.setModel(&model);
    gui::configure_entry_view(&view, true);

    model.set_rows(rows_with_ids({1, 2, 350}));
    EXPECT_EQ(view.horizontalHeader()->sectionSize(0), 60);

    model.set_rows(rows_with_ids({7, 48213000003}));
    const int needed = view.fontMetrics().horizontalAdvance(QStringLiteral("48213000003"));
    // Strictly greater, because a cell needs some margin around its text.
    EXPECT_GT(view.horizontalHeader()->sectionSize(0), needed);

    model.set_rows(rows_with_ids({}));
    EXPECT_EQ(view.horizontalHeader()->sectionSize(0), 60);
}
