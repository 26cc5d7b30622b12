/*
 * Tests the bytes of a name alone, with no lookup.
 */
#include "core/document_names.h"

namespace zorvik {

bool is_writable_document_id(const std::string& id)
{
    if (id.empty() || id == "." || id == ".." || id.size() > 1500 || id.find('/') != std::string::npos)
        return false;
    // The length test lets "___" through, where both pairs would overlap; "____" is refused.
    if (id.size() >= 4 && id.rfind("__", 0) == 0 && id.compare(id.size() - 2, 2, "__") == 0)
        return false;
    return true;
}

} // namespace zorvik
