/*
 * Keeps one row of download times per collection in sync_downloads and turns it into the bounds
 * for the next download. A finished download stores its start times through record_download.
 * Later, download_marks reads them back, and the remaining functions derive from them where to
 * resume, whether a full listing is due and which deletions may have gone unseen. Local times and
 * service times are kept apart, each compared only with its own kind.
 */
#include "cloud/sync/sync_watermarks.h"

#include "core/datetime.h"
#include "core/settings.h"
#include "cloud/sync/sync_state.h"

#include <QDateTime>
#include <QString>

#include <algorithm>

namespace zorvik::cloud {

namespace {
// Adds the hours to the instant rather than to the wall clock, so a daylight-saving change in
// between does not alter the elapsed time. Text that cannot be parsed gives nullopt.
std::optional<std::string> shifted(const std::string& iso, std::chrono::hours by)
{
    auto t = parse_datetime(iso);
    if (!t)
        return std::nullopt;
    return format_iso(to_local(from_local(*t) + by));
}
} // namespace

void note_blind_writer(db::Connection& c, const std::string& collection, const std::string& now_iso)
{
    // Only an existing row is updated; a collection without a recorded download stays without
    // marks.
    c.run("UPDATE sync_downloads SET blind_seen = ?2 WHERE collection = ?1", {collection, now_iso});
}

std::optional<DownloadMarks> download_marks(db::Connection& c, const std::string& collection)
{
    auto rows = c.query("SELECT began, full_began, service_began, blind_seen FROM sync_downloads WHERE collection = ?1",
                        {collection});
    if (rows.rows.empty())
        return std::nullopt;
    return DownloadMarks{rows.rows[0][0].text(), rows.rows[0][1].text(), rows.rows[0][2].text(),
                         rows.rows[0][3].text()};
}

// If the first download recorded is not a full one, full_began stays empty and changes_since keeps
// answering nullopt. blind_seen is left alone: it loses its effect once a later full_began passes
// it.
void record_download(db::Connection& c, const std::string& collection, const std::string& began, bool full,
                     const std::string& service_began)
{
    // Replaced, not maximised: a start earlier than the one kept only asks
    // for more next time, and a clock put back must be able to move it back.
    // The service's time stays when this download could not learn it.
    c.run("INSERT INTO sync_downloads (collection, began, full_began, service_began) "
          "VALUES (?1, ?2, CASE WHEN ?3 THEN ?2 ELSE '' END, ?4) "
          "ON CONFLICT (collection) DO UPDATE SET began = excluded.began, "
          "full_began = CASE WHEN ?3 THEN excluded.began ELSE full_began END, "
          "service_began = CASE WHEN ?4 = '' THEN service_began ELSE ?4 END",
          {collection, began, db::Value(static_cast<long long>(full ? 1 : 0)), service_began});
}

std::chrono::hours deletion_records_kept()
{
    const int days = std::clamp(settings().deletion_records_kept_days, 14, 3650);
    return std::chrono::hours(24 * days);
}

std::string service_time_less(const std::string& t, std::chrono::hours by)
{
    QDateTime q = QDateTime::fromString(QString::fromStdString(t), Qt::ISODateWithMs);
    if (!q.isValid())
        return {};
    q = q.toUTC().addSecs(-std::chrono::duration_cast<std::chrono::seconds>(by).count());
    return q.toString(Qt::ISODateWithMs).toStdString();
}

// The later of the two cutoffs counts. With 30 days kept, a service time of 31 March gives 1
// March; a published 10 March replaces it. A download begun on 5 March then gets 10 March back,
// one begun on 12 March gets "".
std::string unseen_deletions_before(const std::optional<DownloadMarks>& marks, const std::string& service_now,
                                    const std::string& published)
{
    std::string cutoff = service_now.empty() ? std::string() : service_time_less(service_now, deletion_records_kept());
    if (!published.empty() && (cutoff.empty() || update_time_key(published) > update_time_key(cutoff)))
        cutoff = published;
    if (cutoff.empty())
        return {};
    const auto since = service_changes_since(marks);
    // Without a service time of its own the workstation can only go by a prune it has seen.
    if (!since)
        return published;
    return update_time_key(cutoff) > update_time_key(*since) ? cutoff : std::string();
}

bool deletion_may_be_pruned(const std::string& unseen_before, const std::string& update_time)
{
    // An empty cutoff or update time answers false, as does a time equal to the cutoff.
    return !unseen_before.empty() && !update_time.empty() &&
           update_time_key(update_time) < update_time_key(unseen_before);
}

std::optional<std::string> service_changes_since(const std::optional<DownloadMarks>& marks)
{
    if (!marks || marks->service_began.empty())
        return std::nullopt;
    QDateTime t = QDateTime::fromString(QString::fromStdString(marks->service_began), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    t = t.toUTC().addSecs(-std::chrono::duration_cast<std::chrono::seconds>(kServiceMargin).count());
    return t.toString(Qt::ISODateWithMs).toStdString();
}

std::optional<std::string> changes_since(const std::optional<DownloadMarks>& marks, const std::string& now_iso)
{
    // A query by time builds on an earlier full listing, so began alone is not enough.
    if (!marks || marks->began.empty() || marks->full_began.empty())
        return std::nullopt;
    // ISO text of one form orders as the times it names.
    if (now_iso < marks->began)
        return std::nullopt;
    return shifted(marks->began, -kClockMargin);
}

bool full_listing_due(const std::optional<DownloadMarks>& marks, const std::string& now_iso)
{
    // Nothing is due here because changes_since already returns nullopt for these marks.
    if (!marks || marks->full_began.empty())
        return false;
    if (now_iso < marks->full_began)
        return true;
    // With a full listing begun at 08:00 and a blind writer seen at 08:30, the next is due from
    // 09:00 instead of a week later.
    if (!marks->blind_seen.empty() && marks->blind_seen >= marks->full_began) {
        auto soon = shifted(marks->full_began, kFullListingBesideBlindWriters);
        if (!soon || now_iso >= *soon)
            return true;
    }
    auto due = shifted(marks->full_began, kFullListingEvery);
    // An unreadable full_began counts as due.
    return !due || now_iso >= *due;
}

} // namespace zorvik::cloud
