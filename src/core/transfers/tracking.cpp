/*
 * Answers the tracking windows' questions with SELECTs on entries, transfer_log and users, each
 * query function on a connection of its own. A search turns the filled filter fields into bound
 * conditions; a result row can become a line that begins with its id, which track_line_id reads
 * back. The timeline gathers the batches that share a ref, or article and card when there is no
 * ref, adds their transfer times and hides times from users whose department has no part in the
 * chain. A batch that does not exist gives nullopt, not an exception.
 */
#include "core/transfers/tracking.h"

#include "core/db.h"
#include "core/transfers/transfer_store.h"

#include <charconv>
#include <map>
#include <regex>

namespace zorvik {

namespace {

db::Connection open_for_tracking() { return db::Connection::open(); }

// `column` is joined into the SQL as it stands, so it must be a fixed column name from the code,
// never typed text.
std::vector<std::string> distinct_of(db::Connection& c, const char* column)
{
    std::vector<std::string> out;
    for (const auto& r : c.query(std::string("SELECT DISTINCT ") + column +
                                 " FROM entries WHERE status IN "
                                 "('Completed', 'New') AND " +
                                 column + " IS NOT NULL AND " + column + " <> '' ORDER BY " + column))
        out.push_back(r[0].text());
    return out;
}

// LIKE pattern that finds `text` as typed: % _ and the escape are plain characters.
std::string contains_pattern(const std::string& text)
{
    // The text 50%_a becomes %50\%\_a%; the query's ESCAPE clause must name the same backslash, or
    // the marked characters would not match as typed.
    std::string p = "%";
    for (char ch : text) {
        if (ch == '%' || ch == '_' || ch == '\\')
            p += '\\';
        p += ch;
    }
    return p + "%";
}

// Has the same signature as zorvik::trim of core/text.h, so including that header here would make
// the call below ambiguous. This one leaves form feed and vertical tab in place.
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

TrackChoices track_choices()
{
    db::Connection c = open_for_tracking();
    return {distinct_of(c, "ref"), distinct_of(c, "article"), distinct_of(c, "card")};
}

std::vector<TrackRow> track_search(const TrackFilter& f)
{
    db::Connection c = open_for_tracking();
    // Only fixed fragments are joined; every value is bound.
    std::string sql = "SELECT id, ref, article, card, department, status, date FROM entries WHERE status IN "
                      "('Completed', 'New')";
    std::vector<db::Value> params;
    // Stores the value and returns its placeholder: the first filled field gets ?1, the next ?2.
    // The numbers match positions in `params`, so values must be added only through here.
    auto bind = [&](const std::string& v) {
        params.emplace_back(v);
        return "?" + std::to_string(params.size());
    };
    if (!f.ref.empty())
        sql += " AND COALESCE(ref, '') = " + bind(f.ref);
    if (!f.article.empty())
        sql += " AND article = " + bind(f.article);
    if (!f.card.empty())
        sql += " AND card = " + bind(f.card);
    if (!f.free_text.empty()) {
        // One placeholder serves all three LIKE conditions, so the pattern is stored and bound
        // once.
        const std::string p = bind(contains_pattern(f.free_text));
        sql += " AND (COALESCE(ref, '') LIKE " + p + " ESCAPE '\\' OR article LIKE " + p +
               " ESCAPE '\\' OR card LIKE " + p + " ESCAPE '\\')";
    }
    sql += " ORDER BY date DESC";
    std::vector<TrackRow> out;
    auto st = c.prepare(sql);
    st.bind_all(params);
    while (st.step())
        out.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6)});
    return out;
}

std::string track_line(const TrackRow& r)
{
    return std::to_string(r.id) + " | ref:" + r.ref + " | " + r.article + " | card:" + r.card +
           " | dept:" + r.department + " | " + r.status + " | " + r.date;
}

std::optional<int64_t> track_line_id(const std::string& line)
{
    const std::string head = trim(line.substr(0, line.find('|')));
    int64_t v = 0;
    auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), v);
    // from_chars stops at the first character that is no digit: "12a" yields 12 but ends early and
    // is refused, as is a number too large for int64_t.
    if (head.empty() || ec != std::errc() || p != head.data() + head.size())
        return std::nullopt;
    return v;
}

std::optional<Timeline> build_timeline(int64_t entry_id, const std::string& username, const std::string& role)
{
    db::Connection c = open_for_tracking();
    const db::Rows batch = c.query("SELECT ref, article, card FROM entries WHERE id = ?1", {entry_id});
    if (batch.empty())
        return std::nullopt;
    const std::string ref = batch[0][0].text();
    Timeline t;
    db::Rows chain;
    if (!ref.empty()) {
        t.title = "Track: " + ref;
        chain = c.query("SELECT id, department, status, date FROM entries WHERE ref = ?1 ORDER BY date, id", {ref});
    } else {
        t.title = "Track: " + batch[0][1].text() + " / " + batch[0][2].text();
        // IS also matches null with null, where = would not, so a batch without an article or card
        // still finds itself in its chain.
        chain = c.query("SELECT id, department, status, date FROM entries WHERE article IS ?1 AND card IS ?2 "
                        "ORDER BY date, id",
                        {batch[0][1], batch[0][2]});
    }
    // Events of the chain's batches only, in stored order: the last one of each kind wins.
    std::map<int64_t, std::string> in_at, out_at, out_type;
    std::string ids;
    std::vector<db::Value> params;
    for (const auto& r : chain) {
        // Three batches give "?1, ?2, ?3". Both IN lists below repeat the same numbers, so each id
        // is bound once.
        params.push_back(r[0]);
        ids += (ids.empty() ? "?" : ", ?") + std::to_string(params.size());
    }
    if (!params.empty()) {
        auto st =
            c.prepare("SELECT origin_id, new_id, transfer_type, created_at FROM transfer_log WHERE origin_id IN (" +
                      ids + ") OR new_id IN (" + ids + ") ORDER BY rowid");
        st.bind_all(params);
        while (st.step()) {
            // One log row can serve two batches: with origin 7 and new id 12 it sets the
            // transfer-out of 7 and the transfer-in of 12. A null id is skipped.
            if (!st.is_null(0)) {
                out_at[st.integer(0)] = st.text(3);
                out_type[st.integer(0)] = st.text(2);
            }
            if (!st.is_null(1))
                in_at[st.integer(1)] = st.text(3);
        }
    }
    const std::string my_dept = c.scalar("SELECT department FROM users WHERE username = ?1", {username}).text();
    t.full_view = role == "admin" || role == "super_admin";
    // A single batch of the chain in the user's department opens the times of the whole chain, not
    // just of that batch.
    if (!t.full_view && !my_dept.empty())
        for (const auto& r : chain)
            if (r[1].text() == my_dept)
                t.full_view = true;
    for (const auto& r : chain) {
        TimelineRow row;
        row.entry_id = r[0].to_int();
        row.department = r[1].text();
        row.status = r[2].text();
        row.created = r[3].text();
        row.transfer_in = in_at.count(row.entry_id) ? in_at[row.entry_id] : "";
        row.transfer_out = out_at.count(row.entry_id) ? out_at[row.entry_id] : "";
        row.transfer_type = out_type.count(row.entry_id) ? out_type[row.entry_id] : "";
        // Only the three times are masked; department, status and transfer type stay visible, and
        // a row without a department keeps its times.
        if (!t.full_view && !row.department.empty() && row.department != my_dept)
            row.created = row.transfer_in = row.transfer_out = "Hidden";
        t.rows.push_back(std::move(row));
    }
    return t;
}

std::string transfer_log_time(const std::string& created_at)
{
    // The whole text must match: "2024-05-01T09:30" becomes "2024-05-01 09:30:00", a bare date
    // gets 00:00:00 and fractions are dropped. A text with a zone suffix such as Z is returned
    // unchanged. Only the digits' layout is checked, not their ranges.
    static const std::regex iso(R"((\d{4}-\d{2}-\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,6})?)?)?)");
    std::smatch m;
    if (!std::regex_match(created_at, m, iso))
        return created_at;
    auto part = [&](int i) { return m[i].matched ? m[i].str() : std::string("00"); };
    return m[1].str() + " " + part(2) + ":" + part(3) + ":" + part(4);
}

std::vector<TransferLogRow> read_transfer_log()
{
    db::Connection c = open_for_tracking();
    std::vector<TransferLogRow> out;
    // The order comes from created_at as stored, before transfer_log_time rewrites it for display.
    auto st = c.prepare("SELECT id, created_at, transfer_type, ref, origin_id, new_id, from_dept, to_dept, created_by "
                        "FROM transfer_log ORDER BY created_at DESC");
    while (st.step())
        out.push_back({st.text(0), transfer_log_time(st.text(1)), st.text(2), st.text(3), st.text(4), st.text(5),
                       st.text(6), st.text(7), st.text(8)});
    return out;
}

std::optional<std::vector<std::string>> entry_info_values(int64_t entry_id)
{
    db::Connection c = db::Connection::open();
    // The answer carries no column names, so the order of this SELECT list is what gives each
    // value its meaning to the caller.
    const db::Rows rows = c.query("SELECT id, ref, article, card, color, size, qty, component, print_opt, date, status "
                                  "FROM entries WHERE id = ?1",
                                  {entry_id});
    if (rows.empty())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : rows[0].values)
        out.push_back(v.text());
    return out;
}

} // namespace zorvik
