/*
 * Builds the data of printed tickets and resolves a scanned code back to its batch. Printing goes
 * from read_entry through ticket_of to ticket_code; scanning goes from parse_ticket_code to
 * match_ticket, which reads the row again and compares references. The two reading functions turn
 * a std::exception into an error text in their result.
 */
#include "core/batches/ticket.h"

#include "core/batches/entries.h"
#include "core/db.h"

#include <cctype>
#include <charconv>

namespace zorvik {
namespace {

bool same_ascii_case_blind(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
    // be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

Ticket ticket_of(const StoredEntry& e)
{
    Ticket t;
    t.id = e.id;
    t.ref = e.ref;
    t.article = e.article;
    t.card = e.card;
    t.color = e.color;
    t.size = e.size;
    t.qty = e.qty;
    t.component = e.component;
    t.print_opt = e.print_opt;
    t.department = e.department;
    t.status = e.status;
    t.date = e.date;
    t.code = ticket_code(e.id, e.ref);
    return t;
}

} // namespace

std::string ticket_code(int64_t id, std::string_view ref)
{
    std::string out(kTicketCodePrefix);
    out += std::to_string(id);
    out += ':';
    out += ref;
    return out;
}

std::optional<TicketCode> parse_ticket_code(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    // The last prefix followed by an id and a colon: a reference is not
    // expected to hold the prefix, and text typed before a scan may.
    for (size_t at = text.size(); at-- > 0;) {
        // The scan runs backwards, so the last usable prefix wins. "ab ZRV:12:X" matches at 3 and
        // gives id 12, ref "X" and start 3.
        if (text.size() - at < kTicketCodePrefix.size() ||
            !same_ascii_case_blind(text.substr(at, kTicketCodePrefix.size()), kTicketCodePrefix))
            continue;
        const std::string_view rest = text.substr(at + kTicketCodePrefix.size());
        const size_t colon = rest.find(':');
        if (colon == 0 || colon == std::string_view::npos)
            continue;
        int64_t id = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + colon, id);
        // The number must fill everything up to the colon: "12a", a value too big for int64_t,
        // zero and negatives all send the search on to an earlier prefix.
        if (ec != std::errc() || end != rest.data() + colon || id <= 0)
            continue;
        return TicketCode{id, std::string(rest.substr(colon + 1)), at};
    }
    return std::nullopt;
}

TicketRead read_tickets(const std::vector<int64_t>& ids)
{
    TicketRead out;
    try {
        for (int64_t id : ids) {
            if (auto e = read_entry(id))
                out.tickets.push_back(ticket_of(*e));
            else
                out.missing.push_back(id);
        }
    } catch (const std::exception& e) {
        // Drops the tickets gathered before the failure, so a caller never takes a partial list
        // for a full one.
        out = TicketRead{};
        out.error = e.what();
    }
    return out;
}

TicketMatch match_ticket(const TicketCode& code)
{
    TicketMatch m;
    try {
        const auto e = read_entry(code.id);
        if (!e) {
            m.kind = TicketMatch::Kind::Missing;
        } else if (!code.ref.empty() && !same_ascii_case_blind(code.ref, e->ref)) {
            m.kind = TicketMatch::Kind::OtherRef;
            m.ref = e->ref;
        } else {
            m.kind = TicketMatch::Kind::Found;
            m.ref = e->ref;
        }
    } catch (const std::exception& e) {
        m.kind = TicketMatch::Kind::DbError;
        m.error = e.what();
    }
    return m;
}

} // namespace zorvik
