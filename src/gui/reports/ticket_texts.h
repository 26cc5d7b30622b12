/*
 * Builds the wording shown around ticket printing: title and button names, the question before
 * printing, and the messages for success and failure. The functions are inline, keep no state and
 * return a fresh QString, so they can be called in any order. Messages that name batches get their
 * numbers from batch_numbers and use the singular wording for exactly one id.
 */
#pragma once
// Texts of "Print Ticket".
#include "gui/batches/batch_texts.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace zorvik::gui::texts {

inline QString print_ticket_title() { return QStringLiteral("Print Ticket"); }
inline QString print_ticket_button() { return QStringLiteral("Print Ticket"); }
inline QString select_batch_for_ticket() { return QStringLiteral("Select a batch to print its ticket."); }

// "#12" or "#12, #15 and #20".
inline QString batch_numbers(const std::vector<int64_t>& ids)
{
    QStringList parts;
    for (int64_t id : ids)
        parts << QStringLiteral("#%1").arg(id);
    // No id gives an empty text and a single id stands alone. Both end here, so takeLast below
    // always has a part to take.
    if (parts.size() < 2)
        return parts.join(QString());
    // With 12 and 15, "#15" is taken off and "#12" remains, so the join adds no comma and the
    // result is "#12 and #15".
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

inline QString print_ticket_question(const std::vector<int64_t>& ids)
{
    if (ids.size() == 1)
        return QStringLiteral("The ticket of batch %1 is ready (A6).").arg(batch_numbers(ids));
    return QStringLiteral("The tickets of batches %1 are ready (A6, one page each).").arg(batch_numbers(ids));
}
inline QString print_ticket_choice_print() { return QStringLiteral("Print..."); }
inline QString print_ticket_choice_save() { return QStringLiteral("Save as PDF..."); }

inline QString tickets_batch_gone(const std::vector<int64_t>& ids)
{
    if (ids.size() == 1)
        return QStringLiteral("Batch %1 no longer exists, so no ticket was printed. The list has been refreshed.")
            .arg(batch_numbers(ids));
    return QStringLiteral("Batches %1 no longer exist, so no ticket was printed. The list has been refreshed.")
        .arg(batch_numbers(ids));
}
inline QString tickets_not_read(const QString& reason)
{
    return QStringLiteral("The batches could not be read, so no ticket was printed.\n") + reason;
}
inline QString ticket_not_saved(const QString& file, const QString& reason)
{
    // Both texts go in with one arg call, so a "%2" inside the file name stays as it is.
    return QStringLiteral("The ticket could not be saved to %1.\n%2").arg(file, reason);
}
inline QString ticket_saved(int count, const QString& file)
{
    return count == 1 ? QStringLiteral("Saved the ticket to %1.").arg(file)
                      : QStringLiteral("Saved %1 tickets to %2.").arg(count).arg(file);
}
inline QString ticket_not_printed(const QString& reason)
{
    return QStringLiteral("The ticket could not be printed.\n") + reason;
}

} // namespace zorvik::gui::texts
