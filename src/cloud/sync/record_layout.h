#pragma once
// The layout of one mirrored kind of record: which local column becomes which
// document field, and how its value travels. One generic converter reads it
// both ways (sync_layouts.h), so a kind is described once and its documents
// stay what the older program reads.
#include "core/datetime.h"
#include "core/db.h"
#include "cloud/rest/values.h"

#include <span>
#include <string>

namespace zorvik::cloud {

// How a value travels. Upwards a missing column takes the column's fallback;
// downwards a missing field does (optional columns are then left out).
enum class ValueKind {
    // The record id: a whole number (missing: 0; null or anything else fails
    // the row). Downwards: the `id` field or, for id-keyed kinds, the document id.
    RecordId,
    // Whole number whose absence or null counts 0 upwards; downwards the
    // value as stored (a quantity keeps its local text when equal).
    Count,
    // Whole number whose absence or null counts 0, both ways.
    Number,
    // Boolean upwards (a non-zero number or a non-empty text is true);
    // downwards a whole number, 0 when missing.
    Flag,
    // The value as stored, whatever its type.
    Carried,
    // Always text upwards (null: empty); downwards as stored.
    Text,
    // A reference to another record: a whole number or null upwards;
    // downwards as stored.
    Reference,
};

// Constant data only: the layouts stay valid while the process exits under
// a background upload, and may be read while the program loads.
struct LayoutColumn {
    const char* column; // the local column
    const char* field;  // the document field
    ValueKind kind;
    // For a missing column (up) or field (down) of a Carried or Text column;
    // the whole-number kinds fall back to 0, a Reference to null.
    const char* fallback = "";
    // Carried only when the document has it: a missing field never resets
    // the local value.
    bool optional = false;
};

enum class KeyKind {
    Id,   // numbered records: the decimal id is the document id
    Name, // records known by a name column (users, departments)
};

struct RecordLayout {
    const char* table;
    const char* what; // in messages: "entry 12", "user ann"
    KeyKind key;
    const char* name_column;               // Name kinds: the key column; the row's label otherwise "id"
    std::span<const LayoutColumn> columns; // in the order the download writes them
    // Fields a kind computes from the whole row (a user's `current_status`).
    void (*computed)(const db::Row& row, const Date& today, FieldMap& doc) = nullptr;
    // A document marked `deleted` is no record any more (accounts).
    bool deletion_marks = false;

    const LayoutColumn* find(const std::string& column) const;
};

} // namespace zorvik::cloud
