#include "cloud/rest/values.h"

#include <algorithm>
#include <cctype>

namespace zorvik::cloud {

bool is_connection_error(const std::string& error_text)
{
    std::string t = error_text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* k : {"timeout", "failed to connect", "503", "connection", "handshaker"})
        if (t.find(k) != std::string::npos)
            return true;
    return false;
}

} // namespace zorvik::cloud
