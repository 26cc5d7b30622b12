#pragma once
// Store operations on material shortages (table `shortage`): references,
// the completed article/card pairs the add window offers, adding, resolving,
// editing, deleting and the visible list. No widgets here; each operation
// answers an outcome and the windows turn it into the message. Changes reach
// the cloud through the record port after the local commit.
#include "core/batches/entries.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

struct Store;

inline constexpr const char* SHORTAGE_REF_PREFIX = "LARKO-";
inline constexpr int SHORTAGE_REF_MIN = 1000;
inline constexpr int SHORTAGE_REF_MAX = 9999;
inline constexpr int SHORTAGE_REF_DRAWS = 100;
inline constexpr const char* SHORTAGE_ACTIVE = "Active";
inline constexpr const char* SHORTAGE_RESOLVED = "Resolved";

// admin, super_admin, super_viewer: every department's shortages.
bool sees_all_shortages(const std::string& role);
// admin, super_admin: edit and delete, and the department menu when adding.
bool is_shortage_admin(const std::string& role);

// Installs the source of reference draws (a uniform index below the bound);
// an empty function restores the default generator. Thread-safe.
void set_shortage_ref_random_source(RandomIndex source);

// A reference no local shortage holds, or nullopt after SHORTAGE_REF_DRAWS
// taken draws (or when the database cannot be read).
std::optional<std::string> generate_shortage_ref();

struct ArticleCard {
    std::string article, card;
    bool operator==(const ArticleCard&) const = default;
};

// Distinct (article, card) of completed batches, by article then card; only
// the user's department for roles other than the three that see everything
// when the user has one. Empty on failure.
std::vector<ArticleCard> get_completed_article_cards(const std::string& username, const std::string& role);

// The same pairs as the add window reads them, a few at a time through the
// completed batches' indexes, so that opening it costs the same whatever the
// table holds. The scope is the department rule above, decided once.
struct CompletedPairScope {
    std::optional<std::string> department; // none: every department
};
CompletedPairScope completed_pair_scope(const std::string& username, const std::string& role);
// Distinct articles of the pairs whose text starts with `prefix` (Latin
// letters in either case), ordered by their text in that sense, at most `limit`.
std::vector<std::string> completed_articles(const CompletedPairScope& scope, const std::string& prefix, int limit);
// The cards of the pairs of exactly that article, ordered; empty when the
// article has none (it is then no choice of the menu).
std::vector<std::string> completed_cards(const CompletedPairScope& scope, const std::string& article);
// Their statements (parameters: the folded start, its upper bound when
// `bounded`, the department when `one_department`, the limit; the article,
// the department), for a look at their query plans.
std::string completed_articles_sql(bool bounded, bool one_department);
std::string completed_cards_sql(bool one_department);

// The list's rows: per row the id and the texts of the other eleven columns
// (null reads as ''), all texts in one buffer, so that a long list costs no
// allocation per row or cell.
class ShortageRows {
public:
    enum Field { Article, Card, Component, Size, Qty, Notes, DateAdded, Status, Color, Ref, Department, FieldCount };

    size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    int64_t id(size_t row) const { return m_rows[row].id; }
    // Valid while the rows live unchanged.
    std::string_view field(size_t row, Field f) const
    {
        const Row& r = m_rows[row];
        const uint32_t begin = f == 0 ? 0 : r.end[f - 1];
        return std::string_view(m_text).substr(r.begin + begin, r.end[f] - begin);
    }
    std::string text(size_t row, Field f) const { return std::string(field(row, f)); }

    void append(int64_t id, const std::array<std::string_view, FieldCount>& fields);
    // Puts row order[i] at place i; `order` is a permutation of the rows.
    void reorder(const std::vector<uint32_t>& order);
    void clear();

private:
    struct Row {
        int64_t id = 0;
        size_t begin = 0;                       // first byte in m_text
        std::array<uint32_t, FieldCount> end{}; // end of each field, from begin
    };
    std::string m_text;
    std::vector<Row> m_rows;
};

struct ShortageList {
    bool ok = true;
    std::string error; // database error text when !ok
    ShortageRows rows;
};

// The shortages the user may see, newest first by the date and time that
// date_added holds (as parse_datetime reads it: the stored 12-hour form, the
// 24-hour and ISO forms, a bare date as midnight); rows whose date_added
// cannot be read come last; equal times, and the unreadable ones among
// themselves, newest id first. A non-empty `search` keeps rows whose ref, article
// or card contains it (LIKE: case-insensitive for Latin letters, "%" and "_"
// act as wildcards).
ShortageList get_shortage_entries(const std::string& username, const std::string& role, const std::string& search = {});

struct NewShortage {
    std::string article, card, component, size;
    int64_t qty = 0;
    std::string notes, color;
    // The department menu's value; honoured for admin and super_admin only.
    std::optional<std::string> admin_department;
};

struct AddShortageOutcome {
    enum class Kind { Added, Inactive, Failed };
    Kind kind = Kind::Failed;
    int64_t id = 0;
    std::string ref;   // '' when every draw was taken
    std::string error; // database error text when Failed
};

// Adds the shortage for `username` (the logged-in user): refused (nothing stored) when
// the account is suspended or on leave; reference, 12-hour date_added,
// status "Active", department; committed whole or not at all.
AddShortageOutcome add_shortage_entry(const Store& store, const NewShortage& s, const std::string& username,
                                      const std::string& role);

// Outcome of resolving, editing and deleting one shortage by id.
struct ShortageChange {
    enum class Kind { Done, Missing, Failed };
    Kind kind = Kind::Failed;
    std::string error;
};

// "Resolved" and resolved_date = now, also for a shortage resolved already.
ShortageChange close_shortage_entry(const Store& store, int64_t id);

struct ShortageEdit {
    std::string article, card, component, size;
    int64_t qty = 0;
    std::string notes, status, department;
};

// Writes the edit window's fields; colour, ref and both dates stay.
ShortageChange update_shortage_entry(const Store& store, int64_t id, const ShortageEdit& e);

ShortageChange delete_shortage_entry(const Store& store, int64_t id);

// The stored department ('' for none); nullopt when the shortage does not
// exist or cannot be read.
std::optional<std::string> read_shortage_department(int64_t id);

// A whole decimal number with blanks around it allowed ("12", " -3 ", "+5");
// nullopt for anything else, including values beyond 64 bits.
std::optional<int64_t> parse_whole_number(const std::string& text);

} // namespace zorvik
