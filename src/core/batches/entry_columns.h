#pragma once
// The columns of the batch list, in list order: the stored field, the heading
// and the list's width and minimum width in pixels. The query, the list, the
// selected rows and the exports all index by these positions.
#include <array>

namespace zorvik {

enum EntryColumn : int {
    kColId = 0,
    kColRef,
    kColArticle,
    kColCard,
    kColColor,
    kColSize,
    kColQty,
    kColComponent,
    kColPrint,
    kColDate,
    kColStatus,
    kColUser
};

inline constexpr int ENTRY_COLUMNS = kColUser + 1;

struct EntryColumnSpec {
    const char* field;
    const char* heading;
    int width;
    int minimum;
};

inline constexpr std::array<EntryColumnSpec, ENTRY_COLUMNS> ENTRY_COLUMN_TABLE = {{
    {"id", "ID", 60, 40},
    {"ref", "Ref", 100, 60},
    {"article", "Article", 140, 80},
    {"card", "Card", 110, 60},
    {"color", "Color", 100, 60},
    {"size", "Size", 100, 60},
    {"qty", "Qty", 100, 60},
    {"component", "Component", 100, 60},
    {"print_opt", "Print", 100, 60},
    {"date", "Date", 100, 60},
    {"status", "Status", 100, 60},
    {"user", "User", 140, 80},
}};

} // namespace zorvik
