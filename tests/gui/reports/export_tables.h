/*
 * Builds export tables without a database: table_of asks a row function for rows 0 to n - 1,
 * stores their texts under the ids 1 to n and turns them into the row source of a
 * gui::ExportTable.
 */
#pragma once
// Tables for the writers: the batch list's column identifiers and rows made
// from a function of the row number.
#include "gui/reports/export_writer.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::test {

inline const std::vector<std::string> kExportIds = {"ID",  "Ref",       "Article", "Card", "Color",  "Size",
                                                    "Qty", "Component", "Print",   "Date", "Status", "User"};

using RowValues = std::array<std::string, ENTRY_COLUMNS>;

inline RowValues sample_row(size_t i)
{
    const std::string n = std::to_string(i + 1);
    // The remainder keeps the reference number between 1000 and 9999, so it has four digits and
    // repeats after 9000 rows: row 0 gives LARKO-AB1000.
    return {std::to_string(48213000000 + i + 1),
            "LARKO-AB" + std::to_string(1000 + i % 9000).substr(0, 4),
            "ART-" + n,
            "0012",
            "Black",
            "42",
            std::to_string(i % 500),
            "Sole",
            i % 2 ? "Yes" : "No",
            "2024-03-05 02:15:07 PM",
            "In Progress",
            "operator" + n};
}

inline gui::ExportTable table_of(size_t n, const std::function<RowValues(size_t)>& row = sample_row)
{
    gui::ExportTable t;
    t.columns = kExportIds;
    EntryRows rows;
    for (size_t i = 0; i < n; ++i) {
        // Owns the strings that the views below point into, so it has to live until append
        // returns.
        const RowValues v = row(i);
        std::array<std::string_view, ENTRY_COLUMNS> views;
        for (size_t c = 0; c < views.size(); ++c)
            views[c] = v[c];
        rows.append(static_cast<int64_t>(i + 1), views);
    }
    t.rows = gui::export_rows_of(std::move(rows));
    return t;
}

} // namespace zorvik::test
