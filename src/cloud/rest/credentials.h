#pragma once
// Service-account credentials: the key file, the signed assertion and the
// cached access token. Nothing here ever prints or returns the private key;
// the token leaves only through access_token() for an Authorization header.
#include "cloud/rest/values.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace zorvik::cloud {

// One token for every service the program uses.
inline constexpr const char* TOKEN_SCOPES = "https://www.googleapis.com/auth/cloud-platform "
                                            "https://www.googleapis.com/auth/datastore "
                                            "https://www.googleapis.com/auth/firebase.database "
                                            "https://www.googleapis.com/auth/userinfo.email "
                                            "https://www.googleapis.com/auth/identitytoolkit";

struct Credentials {
    std::string project_id; // may be empty when settings or the environment name the project
    std::string client_email;
    std::string private_key_id;
    std::string token_uri;

    Credentials();
    ~Credentials();
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;

    // A valid access token, exchanged or renewed when missing or near its
    // expiry. Safe from many threads; one exchange at a time.
    Result<std::string> access_token();
    // Forgets the cached token when it is this one (the service refused it).
    void invalidate_token(const std::string& token);

    // The signed JWT assertion for `now_unix` (seconds since 1970).
    Result<std::string> make_assertion(int64_t now_unix) const;

    struct Key; // the parsed private key (opaque)
    std::unique_ptr<Key> key;

private:
    // Wait after a failed renewal before the next try, while the token lasts.
    static constexpr std::chrono::seconds kRenewRetry{30};
    Result<std::string> exchange_token_locked(std::chrono::steady_clock::time_point started);

    std::mutex m_mutex;
    std::string m_token;
    std::chrono::steady_clock::time_point m_renew_at{};
    std::chrono::steady_clock::time_point m_expires_at{};
};

// Overwrites the private_key text of a parsed key in place (before it is freed).
void wipe_private_key(nlohmann::json& j);

// Parses a key file's JSON text (exposed for tests); `source` names it in errors.
// An encrypted private key is refused at once (no passphrase prompt).
Result<std::shared_ptr<Credentials>> credentials_from_json(const std::string& text, const std::string& source);

} // namespace zorvik::cloud
