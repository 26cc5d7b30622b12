#pragma once
// Login checks.
#include "core/datetime.h"
#include "core/text.h"

#include <optional>
#include <string>

namespace zorvik {

struct AuthResult {
    enum class Kind { Ok, Invalid, Failed } kind = Kind::Invalid;
    std::string role;  // when Ok
    std::string error; // when Failed (the database could not be read)
};

// Exact, case-sensitive user name; the stored hash must equal hash_password(password);
// an empty or null role counts as invalid.
AuthResult authenticate_user(const std::string& username, const std::string& password);

// The account gate of the login: the refusal message, or nullopt to let the
// login go on (also when anything fails on the way).
std::optional<std::string> account_gate_message(const std::string& username, const Date& today);

} // namespace zorvik
