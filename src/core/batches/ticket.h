#pragma once
// A batch's printed job ticket as data: the values it shows and the text of
// its QR code. A barcode scanner types that text back (followed by Enter)
// into the main window's search box, which finds the batch by it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// The QR text is "ZRV:{id}:{ref}" ("ZRV:12:" for a batch without reference).
inline constexpr std::string_view kTicketCodePrefix = "ZRV:";

struct Ticket {
    int64_t id = 0;
    // As stored (null as ''), the texts the list shows.
    std::string ref, article, card, color, size, qty, component, print_opt, department, status, date;
    std::string code; // the QR text
};

std::string ticket_code(int64_t id, std::string_view ref);

// A ticket's code found at the end of a search field's text.
struct TicketCode {
    int64_t id = 0;
    std::string ref;
    size_t start = 0; // where the code begins: what was typed before it stays in the field
};

// The code that ends `text` (blanks after it ignored), or nullopt when the
// text does not end in one. The prefix is matched whatever its case: a
// scanner typing with Caps Lock on turns it.
std::optional<TicketCode> parse_ticket_code(std::string_view text);

struct TicketRead {
    std::vector<Ticket> tickets;  // in the order asked, those that exist
    std::vector<int64_t> missing; // ids that no longer exist
    std::string error;            // the database could not be read; nothing else is filled
};

// The batches' tickets, read afresh from the database.
TicketRead read_tickets(const std::vector<int64_t>& ids);

struct TicketMatch {
    enum class Kind {
        Found,    // the batch exists and holds the ticket's reference (or the ticket had none)
        Missing,  // the batch no longer exists
        OtherRef, // the id now belongs to a batch with another reference
        DbError,
    };
    Kind kind = Kind::DbError;
    std::string ref; // the batch's reference now (OtherRef)
    std::string error;
};

// Whether the batch a scanned ticket names is still the one printed. A ticket
// printed before the batch had a reference names it by id alone; references
// compare without regard to case, as the code's prefix does.
TicketMatch match_ticket(const TicketCode& code);

} // namespace zorvik
