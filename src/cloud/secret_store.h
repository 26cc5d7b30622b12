#pragma once
// Sealing of secrets that must wait in the local database (the password of a
// queued account creation). AES-256-GCM under a per-user key:
//   Windows: the key lies in the application folder protected by DPAPI (CryptProtectData),
//            so only the same Windows user can unwrap it.
//   elsewhere: no credential store is used; the key lies in a file in
//            the application folder readable by the user alone (0600), announced once on
//            the console.
#include "cloud/rest/values.h"

#include <filesystem>
#include <string>

namespace zorvik::cloud {

// Prefix of a sealed text: "v1:" + base64(nonce | ciphertext | tag).
inline constexpr const char* SEALED_PREFIX = "v1:";
inline constexpr const char* SECRET_KEY_FILE_NAME = "secret.key";

// Fails only when no key can be had (folder not writable, DPAPI refused).
Result<std::string> seal_secret(const std::string& plain);

// Errors carry "key unavailable" when the key cannot be loaded (a retry may
// succeed later) and "cannot be opened" when the text is damaged or was sealed
// under another key (a retry never succeeds).
Result<std::string> open_secret(const std::string& sealed);
bool is_key_unavailable_error(const std::string& error_text);

// "dpapi" or "key-file".
std::string secret_key_store_kind();
std::filesystem::path secret_key_path();

// The key, once loaded, and the one-time console note are kept in the
// installed cloud state (cloud_services.h).

} // namespace zorvik::cloud
