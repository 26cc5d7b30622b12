/*
 * Gathers the settings from up to three JSON files and the environment and keeps one copy for the
 * whole process, guarded by a mutex. load_settings reads the explicit file and the one beside the
 * program into two separate objects and merges them, then fixes the application folder, because
 * the third file is looked up there. The other environment variables come last and so override the
 * files. Wrong values are collected as readable lines and skipped, and the finished set replaces
 * the shared copy in one step.
 */
#include "core/settings.h"

#include "core/paths.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace zorvik {
namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
Settings g_settings;

// An empty text counts as unset. The type is tested before only_unset, so a wrong type is reported
// even for a key whose value would not be taken.
void take(const nlohmann::json& j, const char* key, std::string& out, bool only_unset, std::vector<std::string>* wrong,
          bool default_set = false)
{
    if (!j.contains(key))
        return;
    if (!j[key].is_string()) {
        if (wrong)
            wrong->push_back(std::string("\"") + key + "\" is not a text");
        return;
    }
    if (only_unset && !out.empty() && !default_set)
        return;
    out = j[key].get<std::string>();
}

bool valid_timeout(int64_t v) { return v >= 1 && v <= 600; }

// The default is a number like any other, so the flag, not the value, tells whether a file has
// given one. A refused value leaves the flag false, and a later file may still supply it.
void take_seconds(const nlohmann::json& j, const char* key, int& out, bool& set, std::vector<std::string>* wrong)
{
    if (!j.contains(key) || set)
        return;
    const auto& v = j[key];
    // Both 20.0 and the text "20" are refused: only a JSON integer passes.
    if (v.is_number_integer() && valid_timeout(v.get<int64_t>())) {
        out = static_cast<int>(v.get<int64_t>());
        set = true;
    } else if (wrong) {
        wrong->push_back(std::string("\"") + key + "\" is not a whole number of seconds from 1 to 600");
    }
}

bool valid_kept_days(int64_t v) { return v >= 14 && v <= 3650; }

// Works as take_seconds does, flag included; 14 and 3650 are still accepted, 13 and 3651 are not.
void take_days(const nlohmann::json& j, const char* key, int& out, bool& set, std::vector<std::string>* wrong)
{
    if (!j.contains(key) || set)
        return;
    const auto& v = j[key];
    if (v.is_number_integer() && valid_kept_days(v.get<int64_t>())) {
        out = static_cast<int>(v.get<int64_t>());
        set = true;
    } else if (wrong) {
        wrong->push_back(std::string("\"") + key + "\" is not a whole number of days from 14 to 3650");
    }
}

// A variable that exists but is empty still counts and blanks the value.
void env(const char* name, std::string& out)
{
    if (const char* v = std::getenv(name); v != nullptr)
        out = v;
}
} // namespace

bool read_settings_file(const fs::path& file, Settings& s, std::string& error, bool only_unset,
                        std::vector<std::string>* wrong_types)
{
    std::error_code ec;
    const fs::file_status st = fs::status(file, ec);
    if (!fs::exists(st))
        return true;
    if (!fs::is_regular_file(st)) {
        error = "not a file: " + path_text(file);
        return false;
    }
    std::string text;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            error = "cannot read " + path_text(file);
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            error = "cannot read " + path_text(file);
            return false;
        }
    } catch (const std::exception&) {
        error = "cannot read " + path_text(file);
        return false;
    }
    // With exceptions switched off, broken or empty text comes back as a discarded value. s is
    // still untouched at this point, so a false return leaves it unchanged.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object: " + path_text(file);
        return false;
    }
    std::vector<std::string> wrong;
    take(j, "super_admin_username", s.super_admin_username, only_unset, &wrong);
    take(j, "super_admin_password", s.super_admin_password, only_unset, &wrong);
    take(j, "probe_address", s.probe_address, only_unset, &wrong);
    take(j, "whatsapp_host", s.whatsapp_host, only_unset, &wrong, true);
    take(j, "qr_host", s.qr_host, only_unset, &wrong, true);
    take(j, "app_folder", s.app_folder, only_unset, &wrong);
    take(j, "firebase_key_path", s.firebase_key_path, only_unset, &wrong);
    take(j, "project_id", s.project_id, only_unset, &wrong);
    take_seconds(j, "startup_timeout_seconds", s.startup_timeout_seconds, s.startup_timeout_set, &wrong);
    take_days(j, "deletion_records_kept_days", s.deletion_records_kept_days, s.deletion_records_kept_set, &wrong);
    if (wrong_types)
        for (const auto& w : wrong)
            wrong_types->push_back(w + " in " + path_text(file) + "; the value is ignored");
    return true;
}

std::vector<std::string> load_settings()
{
    std::vector<std::string> problems;
    Settings s;
    std::string err;
    if (const char* f = std::getenv("ZORVIK_SETTINGS_FILE"); f && *f)
        if (!read_settings_file(fs::path(f), s, err, false, &problems))
            problems.push_back(err);
    // Read into its own object, as the flags and values already in s decide below what may be
    // taken from it.
    Settings beside;
    if (!read_settings_file(program_folder() / SETTINGS_FILE_NAME, beside, err, false, &problems))
        problems.push_back(err);
    // The explicit file wins over the one beside the program.
    auto merge = [](std::string& into, const std::string& from) {
        if (into.empty())
            into = from;
    };
    merge(s.super_admin_username, beside.super_admin_username);
    merge(s.super_admin_password, beside.super_admin_password);
    merge(s.probe_address, beside.probe_address);
    merge(s.app_folder, beside.app_folder);
    merge(s.firebase_key_path, beside.firebase_key_path);
    merge(s.project_id, beside.project_id);
    if (!s.startup_timeout_set && beside.startup_timeout_set) {
        s.startup_timeout_seconds = beside.startup_timeout_seconds;
        s.startup_timeout_set = true;
    }
    if (!s.deletion_records_kept_set && beside.deletion_records_kept_set) {
        s.deletion_records_kept_days = beside.deletion_records_kept_days;
        s.deletion_records_kept_set = true;
    }
    // The hosts start with a default instead of an empty text, so equality with the default stands
    // for unset.
    if (s.whatsapp_host == Settings{}.whatsapp_host)
        s.whatsapp_host = beside.whatsapp_host;
    if (s.qr_host == Settings{}.qr_host)
        s.qr_host = beside.qr_host;

    // The folder has to be fixed before app_folder() is used for the third file, so its variable
    // is read ahead of the others.
    env("ZORVIK_APP_FOLDER", s.app_folder);
    if (!s.app_folder.empty())
        set_app_folder(fs::u8path(s.app_folder));
    // A settings file inside the application folder fills what is still unset.
    if (!read_settings_file(app_folder() / SETTINGS_FILE_NAME, s, err, true, &problems))
        problems.push_back(err);

    env("ZORVIK_SUPER_ADMIN_USERNAME", s.super_admin_username);
    env("ZORVIK_SUPER_ADMIN_PASSWORD", s.super_admin_password);
    env("ZORVIK_PROBE_ADDRESS", s.probe_address);
    env("ZORVIK_WHATSAPP_HOST", s.whatsapp_host);
    env("ZORVIK_QR_HOST", s.qr_host);
    env("ZORVIK_FIREBASE_KEY_PATH", s.firebase_key_path);
    env("GOOGLE_CLOUD_PROJECT", s.project_id);
    if (const char* t = std::getenv("ZORVIK_STARTUP_TIMEOUT"); t && *t) {
        char* end = nullptr;
        const long v = std::strtol(t, &end, 10);
        // strtol stops at the first character it cannot use: for "30s" that is the s, not the end,
        // so the text is refused. Overflow gives the largest or smallest long, which the range
        // refuses.
        if (end && *end == '\0' && valid_timeout(v))
            s.startup_timeout_seconds = static_cast<int>(v);
        else
            problems.push_back("ZORVIK_STARTUP_TIMEOUT is not a whole number of seconds from 1 to 600");
    }
    if (const char* t = std::getenv("ZORVIK_DELETION_RECORDS_KEPT_DAYS"); t && *t) {
        char* end = nullptr;
        const long v = std::strtol(t, &end, 10);
        if (end && *end == '\0' && valid_kept_days(v))
            s.deletion_records_kept_days = static_cast<int>(v);
        else
            problems.push_back("ZORVIK_DELETION_RECORDS_KEPT_DAYS is not a whole number of days from 14 to 3650");
    }
    // Applied after the variables, so that an overriding path is the one passed on.
    if (!s.firebase_key_path.empty())
        set_firebase_key_path(fs::u8path(s.firebase_key_path));
    set_settings(s);
    return problems;
}

Settings settings()
{
    // The copy is finished before the lock is released.
    std::lock_guard lock(g_mutex);
    return g_settings;
}

void set_settings(const Settings& s)
{
    std::lock_guard lock(g_mutex);
    g_settings = s;
}

} // namespace zorvik
