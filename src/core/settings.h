#pragma once
// Installation settings.
//
// Read from "zorvik_settings.json" beside the program and then from the same
// file in the application folder (values found beside the program win). Each value may be
// overridden by an environment variable, for tests and portable installs:
//   ZORVIK_SETTINGS_FILE           another settings file, read first
//   ZORVIK_APP_FOLDER              app_folder
//   ZORVIK_SUPER_ADMIN_USERNAME    super_admin_username
//   ZORVIK_SUPER_ADMIN_PASSWORD    super_admin_password
//   ZORVIK_PROBE_ADDRESS           probe_address ("host" or "host:port")
//   ZORVIK_WHATSAPP_HOST           whatsapp_host
//   ZORVIK_QR_HOST                 qr_host
//   ZORVIK_FIREBASE_KEY_PATH       firebase_key_path
//   GOOGLE_CLOUD_PROJECT           project_id
//   ZORVIK_STARTUP_TIMEOUT         startup_timeout_seconds (whole seconds, 1..600)
//   ZORVIK_DELETION_RECORDS_KEPT_DAYS  deletion_records_kept_days (whole days, 14..3650)
// The program ships no password: without super-admin settings the first start
// asks for the first administrator.
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik {

inline constexpr const char* SETTINGS_FILE_NAME = "zorvik_settings.json";

struct Settings {
    std::string super_admin_username;
    std::string super_admin_password;
    std::string probe_address; // empty: the workstation counts as offline
    std::string whatsapp_host = "wa.me";
    std::string qr_host = "api.qrserver.com";
    std::string app_folder; // empty: the per-user default
    std::string firebase_key_path;
    std::string project_id;
    // Longest wait for the cloud start-up before the login window; after it
    // the program goes on offline and the connectivity monitor takes over.
    int startup_timeout_seconds = 20;
    bool startup_timeout_set = false; // read from a file (the first file wins)
    // How long the cloud keeps a record of each deletion, by the service's
    // clock: longer than any workstation stays offline (a workstation away
    // longer lists everything and keeps what it cannot tell, see
    // docs/architecture/sync.md), short enough that the full listings do not
    // read years of deletions. 90 days covers holidays and a repair.
    int deletion_records_kept_days = 90;
    bool deletion_records_kept_set = false;

    bool has_super_admin() const { return !super_admin_username.empty() && !super_admin_password.empty(); }
};

// Loads the settings (files, then environment) and applies app_folder and
// firebase_key_path to the path helpers. Problems reading a file are returned
// as readable lines; loading never fails.
std::vector<std::string> load_settings();

// A copy: worker threads read settings while tests may replace them.
Settings settings();
// Replaces the settings (tests).
void set_settings(const Settings& s);

// Parses one settings file into `s` (keys present in the file only).
// Returns false with `error` set when the file exists but cannot be read
// (also when it is a folder). A key whose value is not a text is ignored and
// named in `wrong_types`, one readable line each.
bool read_settings_file(const std::filesystem::path& file, Settings& s, std::string& error, bool only_unset = false,
                        std::vector<std::string>* wrong_types = nullptr);

} // namespace zorvik
