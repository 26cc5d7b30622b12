/*
 * Works out where the program's folders, database and key file lie, and creates the folder and the
 * database file with narrow modes. Lookups try a path set at run time first, then an environment
 * variable where there is one, then a default. The set paths sit in one struct behind g_mutex, so
 * setters and lookups may run on different threads. Results are not cached, so a later override
 * moves db_name() and both ensure functions with it.
 */
#include "core/paths.h"

#include <cstdlib>
#include <mutex>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zorvik {
namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;

// An empty path means "not set", which is why setting an empty one brings the fallback back.
struct Folders {
    fs::path app_folder, program_folder, key_path;
};
// Never destroyed: a background upload still running when the process exits
// may read them while static destructors run.
Folders& folders()
{
    static Folders* f = new Folders;
    return *f;
}

// An unset variable and one set to an empty text both give an empty path, so callers need a single
// empty() test.
fs::path env_path(const char* name)
{
#ifdef _WIN32
    // Wide variant keeps non-ASCII user names intact.
    std::wstring wname(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wname.c_str());
    return v && *v ? fs::path(v) : fs::path();
#else
    const char* v = std::getenv(name);
    return v && *v ? fs::path(v) : fs::path();
#endif
}
} // namespace

fs::path default_app_folder()
{
#ifdef _WIN32
    fs::path base = env_path("APPDATA");
    if (base.empty())
        base = env_path("USERPROFILE") / "AppData" / "Roaming";
#else
    fs::path base = env_path("XDG_DATA_HOME");
    if (base.empty()) {
        fs::path home = env_path("HOME");
        base = (home.empty() ? fs::current_path() : home) / ".local" / "share";
    }
#endif
    return base / APP_FOLDER_NAME;
}

fs::path app_folder()
{
    std::lock_guard lock(g_mutex);
    if (!folders().app_folder.empty())
        return folders().app_folder;
    fs::path env = env_path("ZORVIK_APP_FOLDER");
    if (!env.empty())
        return env;
    return default_app_folder();
}

fs::path db_name() { return app_folder() / DB_FILE_NAME; }

fs::path program_folder()
{
    std::lock_guard lock(g_mutex);
    return folders().program_folder.empty() ? fs::current_path() : folders().program_folder;
}

fs::path firebase_key_path()
{
    {
        // The lock ends with this block because program_folder() below takes the same mutex, and
        // std::mutex must not be locked twice by one thread.
        std::lock_guard lock(g_mutex);
        if (!folders().key_path.empty())
            return folders().key_path;
    }
    fs::path env = env_path("ZORVIK_FIREBASE_KEY_PATH");
    if (!env.empty())
        return env;
    return program_folder() / "firebase_key.json";
}

void set_program_folder(const fs::path& folder)
{
    std::lock_guard lock(g_mutex);
    folders().program_folder = folder;
}

void set_app_folder(const fs::path& folder)
{
    std::lock_guard lock(g_mutex);
    folders().app_folder = folder;
}

void set_firebase_key_path(const fs::path& path)
{
    std::lock_guard lock(g_mutex);
    folders().key_path = path;
}

void ensure_app_folder()
{
    const fs::path folder = app_folder();
#ifdef _WIN32
    // %APPDATA% is the user's own already; NTFS rights are inherited from it.
    fs::create_directories(folder);
#else
    std::error_code ec;
    // Asked before create_directories, since afterwards the folder exists either way.
    const bool existed = fs::exists(folder, ec);
    fs::create_directories(folder);
    // A folder the user already had keeps the modes the user gave it.
    if (!existed)
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
#endif
}

void ensure_private_database_file()
{
#ifndef _WIN32
    const fs::path file = db_name();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        // Created with the mode at once, so it is never readable by others.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Only group and other bits are taken away, the owner's stay: 0644 becomes 0600 and 0755
    // becomes 0700.
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    const fs::file_status st = fs::status(file, ec);
    if (!ec && fs::is_regular_file(st) && (st.permissions() & others) != fs::perms::none)
        fs::permissions(file, others, fs::perm_options::remove, ec);
#endif
}

std::string path_text(const fs::path& p)
{
    // u8string() holds char8_t from C++20 on, so the bytes are copied through a cast, which suits
    // plain char too.
    const auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

} // namespace zorvik
