#include "core/paths.h"

#include <cstdlib>
#include <mutex>

namespace zorvik {
namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;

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

void ensure_app_folder() { fs::create_directories(app_folder()); }

std::string path_text(const fs::path& p)
{
    const auto u8 = p.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

} // namespace zorvik
