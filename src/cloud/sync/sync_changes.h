#pragma once
// The sync side of the change marks (core/change_marks.h): what the auto-sync
// pass looks at, how it settles what it looked at, and how a download keeps
// the rows it writes from counting as changes made here.
#include "core/db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik::cloud {

// A document the pass looks at, with the sequence number of its mark as read
// (0: no mark, only a bookkeeping state that needs a pass).
using ReadMark = std::pair<std::string, int64_t>;

// In the caller's snapshot: the marked documents of a collection and those
// whose bookkeeping needs a pass (not found in the cloud, deletion pending,
// create sent without an answer). Both are index reads, never a scan.
std::vector<ReadMark> documents_to_look_at(db::Connection& c, const std::string& collection);

// Clears each mark only when it is still the one read: a save made since gave
// the document a new one, which stays for the next pass.
void clear_read_marks(db::Connection& c, const std::string& collection, const std::vector<ReadMark>& marks);
// The same on a connection of its own; a failure only costs a look next pass.
bool clear_read_marks(const std::string& collection, const std::vector<ReadMark>& marks);

// Used by a download inside its write transaction, around each row it writes:
//   ChangeMarks marks(c, collection);
//   const bool had = marks.has(id);  ... write ...;  if (!had) marks.clear(id);
// A row marked before keeps its mark (the merged row may still need an upload).
class ChangeMarks {
public:
    ChangeMarks(db::Connection& c, const std::string& collection);
    bool has(const std::string& doc_id);
    // The row now holds what the cloud holds: not a change made here.
    void clear(const std::string& doc_id);
    // The row differs from the cloud's version it was settled on: the next pass uploads it.
    void touch(const std::string& doc_id);

private:
    void run(db::Statement& st, const std::string& doc_id);
    std::string m_collection;
    std::optional<db::Statement> m_has, m_clear, m_add;
};

} // namespace zorvik::cloud
