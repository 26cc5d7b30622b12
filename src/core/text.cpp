/*
 * Cuts ASCII white space from both ends of a text and counts its code points by skipping UTF-8
 * continuation bytes (10xxxxxx), without validating it.
 */
#include "core/text.h"

namespace zorvik {

std::string trim(const std::string& s)
{
    const char* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::size_t utf8_length(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace zorvik
