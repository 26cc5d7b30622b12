#include "cloud/sync/sync_watermarks.h"

#include "core/datetime.h"

namespace zorvik::cloud {

namespace {
std::optional<std::string> shifted(const std::string& iso, std::chrono::hours by)
{
    auto t = parse_datetime(iso);
    if (!t)
        return std::nullopt;
    return format_iso(to_local(from_local(*t) + by));
}
} // namespace

void ensure_download_marks_table(db::Connection& c)
{
    c.exec("CREATE TABLE IF NOT EXISTS sync_downloads (collection TEXT PRIMARY KEY, began TEXT NOT NULL, "
           "full_began TEXT NOT NULL DEFAULT '')");
}

std::optional<DownloadMarks> download_marks(db::Connection& c, const std::string& collection)
{
    if (!c.has_table("sync_downloads"))
        return std::nullopt;
    auto rows = c.query("SELECT began, full_began FROM sync_downloads WHERE collection = ?1", {collection});
    if (rows.rows.empty())
        return std::nullopt;
    return DownloadMarks{rows.rows[0][0].text(), rows.rows[0][1].text()};
}

void record_download(db::Connection& c, const std::string& collection, const std::string& began, bool full)
{
    ensure_download_marks_table(c);
    // Replaced, not maximised: a start earlier than the one kept only asks
    // for more next time, and a clock put back must be able to move it back.
    c.run("INSERT INTO sync_downloads (collection, began, full_began) VALUES (?1, ?2, CASE WHEN ?3 THEN ?2 ELSE '' END) "
          "ON CONFLICT (collection) DO UPDATE SET began = excluded.began, "
          "full_began = CASE WHEN ?3 THEN excluded.began ELSE full_began END",
          {collection, began, db::Value(static_cast<long long>(full ? 1 : 0))});
}

std::optional<std::string> changes_since(const std::optional<DownloadMarks>& marks, const std::string& now_iso)
{
    if (!marks || marks->began.empty() || marks->full_began.empty())
        return std::nullopt;
    // ISO text of one form orders as the times it names.
    if (now_iso < marks->began)
        return std::nullopt;
    return shifted(marks->began, -kClockMargin);
}

bool full_listing_due(const std::optional<DownloadMarks>& marks, const std::string& now_iso)
{
    if (!marks || marks->full_began.empty())
        return false;
    if (now_iso < marks->full_began)
        return true;
    auto due = shifted(marks->full_began, kFullListingEvery);
    return !due || now_iso >= *due;
}

} // namespace zorvik::cloud
