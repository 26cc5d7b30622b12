#pragma once
// Small text helpers shared by the store operations and the cloud layer.
#include <cstddef>
#include <string>

namespace zorvik {

// Leading and trailing white space removed (the login's and the user forms' rule).
std::string trim(const std::string& s);

// Characters (code points) of a UTF-8 text, as a password's length is counted.
std::size_t utf8_length(const std::string& s);

} // namespace zorvik
