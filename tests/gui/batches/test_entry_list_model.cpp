/*
 * Loads 9000 batches twice, once whole as the reference and once as ids with pages read on demand,
 * and checks that the list model gives the same cells either way.
 */
#include "core/batches/dashboard.h"
#include "gui/batches/entry_list_model.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <random>

using namespace zorvik;

// More pages than the model keeps, visited out of order: every cell still
// shows what the whole read shows, and ids come without reading any page.
class EntryListModelPages : public test::TestEnv {};

TEST_F(EntryListModelPages, CellsMatchTheWholeListAcrossEvictedPages)
{
    {
        auto c = conn();
        c.run("INSERT INTO users (username, password, role, department) VALUES ('boss', 'x', 'admin', '')");
        // One transaction around all inserts spares a separate commit for each of the 9000 rows.
        c.begin();
        for (int i = 0; i < 9000; ++i)
            c.run("INSERT INTO entries (article, card, status, department, date) VALUES (?1, ?2, 'New', 'X', "
                  "'2024-03-01')",
                  {"A" + std::to_string(i), std::to_string(i * 7)});
        c.commit();
    }
    DashboardData whole = update_dashboard("boss", "admin");
    DashboardData lazy = update_dashboard("boss", "admin", {}, ListFetch::Ids);
    gui::EntryListModel model(true);
    // Ids and page source are moved into the model, so `lazy` must not be read after this.
    model.set_ids(std::move(lazy.ids), std::move(lazy.pages));
    ASSERT_EQ(model.rowCount(), 9000);
    EXPECT_EQ(model.id_at(8999), whole.rows.id(8999));

    // The fixed seed gives the same 400 row numbers on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int k = 0; k < 400; ++k) {
        const int row = static_cast<int>(rng() % 9000u);
        const QStringList values = model.row_values(row);
        ASSERT_EQ(values.size(), ENTRY_COLUMNS);
        for (int c = 0; c < ENTRY_COLUMNS; ++c)
            ASSERT_EQ(values[c].toStdString(), std::string(whole.rows.value(static_cast<size_t>(row), c)))
                << "row " << row << " column " << c;
    }
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
}
