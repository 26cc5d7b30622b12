#pragma once
// Start-up preparation of the local database: its migrations (core/migrations.h)
// and the seeding of the first account.
#include "core/db.h"

#include <string>

namespace zorvik {

// Lowercase hexadecimal SHA-256 of the UTF-8 bytes.
std::string hash_password(const std::string& password);

struct InitDbResult {
    bool ok = false;     // false: the database could not be opened or written
    std::string error;   // readable reason when !ok
    bool seeded = false; // a super-admin account was inserted
    // No super_admin exists and none could be seeded from the settings
    // (settings missing, or the configured name belongs to another account):
    // the first start must ask for the first administrator.
    bool needs_first_admin = false;
    std::string seed_conflict_role; // role of the account holding the configured name
    // The file holds a layout above the one this build knows: nothing was
    // written, `error` says so.
    bool newer_version = false;
};

// Migrations and seeding, on one connection.
InitDbResult init_db();

// Creates the first super-admin account (first-start window). Returns an
// empty text on success, else the reason (e.g. the name is taken).
std::string create_first_super_admin(const std::string& username, const std::string& password);

} // namespace zorvik
