#pragma once
// Where the program keeps its files.
//
// The application folder is "ZorvikProduction" in the per-user application-data folder:
// %APPDATA% on Windows, elsewhere $XDG_DATA_HOME (or ~/.local/share). The
// installation settings or ZORVIK_APP_FOLDER may name another folder, which is
// how tests and portable installs keep their data apart.
#include <filesystem>
#include <string>

namespace zorvik {

inline constexpr const char* APP_FOLDER_NAME = "ZorvikProduction";
inline constexpr const char* DB_FILE_NAME = "database.db";

std::filesystem::path app_folder();        // the application folder
std::filesystem::path db_name();           // the database file in it
std::filesystem::path program_folder();    // folder of the program's own files
std::filesystem::path firebase_key_path(); // the service-account key file

// The default per-user folder, without any override.
std::filesystem::path default_app_folder();

// Set once at start-up from the program's location.
void set_program_folder(const std::filesystem::path& folder);
// Overrides the application folder for the rest of the run (tests, settings).
void set_app_folder(const std::filesystem::path& folder);
// Overrides the key file (tests, settings); empty restores the default.
void set_firebase_key_path(const std::filesystem::path& path);

// Creates the application folder with its parents; throws std::filesystem::filesystem_error.
// On systems with file modes a folder it creates is the user's alone (0700).
void ensure_app_folder();

// Creates the database file empty when missing and, on systems with file modes, makes
// it readable by its owner only (0600): it holds the users' password hashes.
// Failures are left to the database open that follows.
void ensure_private_database_file();

// UTF-8 text of a path, for messages and console lines.
std::string path_text(const std::filesystem::path& p);

} // namespace zorvik
