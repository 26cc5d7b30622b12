/*
 * Seals short secrets into printable text and opens them again, with AES-256-GCM through OpenSSL.
 * Sealing and opening both take a copy of the key from current_key, which locks the cache in the
 * cloud state and lets get_key_locked find the key there, read it from its file or create it. The
 * platform branches differ in how the key is wrapped on disk and how its file is created; the
 * sealed format is the same. Key copies held by the seal and open calls are wiped on their way
 * out, whereas the cached key stays in memory.
 */
#include "cloud/secret_store.h"

#include "core/console.h"
#include "core/paths.h"
#include "cloud/cloud_services.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// wincrypt.h needs the types windows.h declares first.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zorvik::cloud {
namespace fs = std::filesystem;

namespace {

// Key, nonce and tag lengths in bytes for AES-256-GCM. Nonce and tag lengths are part of the
// sealed format, so changing either makes texts already stored unreadable.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a sealed text to its use: a blob copied into another field does not open.
constexpr const char* kAad = "zorvik:pending_user_ops:password";

using Key = std::array<unsigned char, kKeySize>;

using State = CloudServices::SecretKeys;
// The cache type is declared elsewhere; this stops the build if its key array no longer matches
// kKeySize.
static_assert(std::is_same_v<decltype(State::keys)::mapped_type, Key>);

// A plain memset on a buffer about to die may be optimised away; OPENSSL_cleanse is not.
void wipe(void* p, size_t n) { OPENSSL_cleanse(p, n); }

// --- base64 (standard alphabet, padded) ---
const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns three bytes into four characters and pads the tail: 28 bytes make nine full groups and one
// byte over, so 40 characters ending in "==".
std::string b64_encode(const std::vector<unsigned char>& in)
{
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = in[i] << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Strict decoder: the length must be a multiple of four, and line breaks, spaces or misplaced
// padding give nullopt. An empty text decodes to an empty vector.
std::optional<std::vector<unsigned char>> b64_decode(const std::string& in)
{
    if (in.size() % 4 != 0)
        return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<unsigned char> out;
    out.reserve(in.size() / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + static_cast<size_t>(k)];
            // Padding counts only in the last two places of the last group; an '=' elsewhere
            // reaches val and is refused.
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                // Refuses a character after padding, as in "QQ=A".
                if (pad > 0)
                    return std::nullopt;
                v[k] = val(c);
                if (v[k] < 0)
                    return std::nullopt;
            }
        }
        const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<unsigned char>((n >> 16) & 0xFF));
        // Each '=' drops one output byte: "QQ==" gives n = 0x410000, of which only 0x41 is kept.
        if (pad < 2)
            out.push_back(static_cast<unsigned char>((n >> 8) & 0xFF));
        if (pad < 1)
            out.push_back(static_cast<unsigned char>(n & 0xFF));
    }
    return out;
}

// Returns nullopt when the file cannot be opened or read, but an empty vector for an empty file;
// get_key_locked treats the two differently.
std::optional<std::vector<unsigned char>> read_file_bytes(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    if (!f)
        return std::nullopt;
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad())
        return std::nullopt;
    return data;
}

#ifdef _WIN32

// Extra entropy that DPAPI wants again, byte for byte, when unwrapping. Changing the text makes
// existing key files unusable. The array is static, so the returned pointer stays valid.
DATA_BLOB entropy_blob()
{
    static const char kEntropy[] = "ZorvikProduction secret key";
    DATA_BLOB b;
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
    b.cbData = static_cast<DWORD>(sizeof(kEntropy) - 1);
    return b;
}

std::optional<std::vector<unsigned char>> dpapi_protect(const Key& key, std::string& error)
{
    DATA_BLOB in{static_cast<DWORD>(key.size()), const_cast<BYTE*>(key.data())};
    DATA_BLOB ent = entropy_blob();
    DATA_BLOB out{};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails instead of showing a prompt, so a background
    // thread cannot hang on a dialog.
    if (!CryptProtectData(&in, L"ZorvikProduction", &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = "CryptProtectData failed (" + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    std::vector<unsigned char> blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return blob;
}

std::optional<Key> dpapi_unprotect(const std::vector<unsigned char>& blob, std::string& error)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB ent = entropy_blob();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        error = "CryptUnprotectData failed (" + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    std::optional<Key> key;
    // A blob that unwraps properly can still hold something other than a key, so the length is
    // checked before copying.
    if (out.cbData == kKeySize) {
        key.emplace();
        std::copy(out.pbData, out.pbData + kKeySize, key->begin());
    } else {
        error = "protected key has the wrong size";
    }
    // The buffer holds the bare key, so it is cleared before LocalFree gives the memory back.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return key;
}

// Creates the file only when absent, so that two writers never replace each other's key.
bool create_new_file(const fs::path& p, const std::vector<unsigned char>& data, bool& existed, std::string& error)
{
    existed = false;
    // CREATE_NEW makes the existence check and the creation one step. Share mode 0 keeps others
    // from opening the file while it is half written.
    HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, because later calls may overwrite the thread's last error.
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) {
            existed = true;
            return false;
        }
        error = "cannot create " + path_text(p) + " (" + std::to_string(err) + ")";
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    FlushFileBuffers(h);
    CloseHandle(h);
    // A partly written file is deleted, or the next attempt would take it for an existing key.
    if (!ok || written != data.size()) {
        DeleteFileW(p.wstring().c_str());
        error = "cannot write " + path_text(p);
        return false;
    }
    return true;
}

#else

bool create_new_file(const fs::path& p, const std::vector<unsigned char>& data, bool& existed, std::string& error)
{
    existed = false;
    // O_EXCL makes the call fail if the path exists, and mode 0600 applies from creation on, so
    // the key is never briefly readable by others.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            existed = true;
            return false;
        }
        error = "cannot create " + path_text(p) + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what was done.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is built before close and unlink, which can change errno.
            error = "cannot write " + path_text(p) + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(p.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    return true;
}

// A key file that others can read is narrowed to the user before use.
void restrict_to_user(const fs::path& p)
{
    struct stat st {};
    // 077 covers the group and other bits: mode 0644 leaves 044 and is narrowed, 0600 leaves 0 and
    // is not touched.
    if (::stat(p.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(p.c_str(), 0600);
}

#endif

// Gives the bytes to store on disk. Outside Windows these are the bare key, so the file mode is
// its protection.
std::optional<std::vector<unsigned char>> wrap_key(const Key& key, std::string& error)
{
#ifdef _WIN32
    return dpapi_protect(key, error);
#else
    (void)error;
    return std::vector<unsigned char>(key.begin(), key.end());
#endif
}

std::optional<Key> unwrap_key(const std::vector<unsigned char>& stored, std::string& error)
{
#ifdef _WIN32
    return dpapi_unprotect(stored, error);
#else
    if (stored.size() != kKeySize) {
        error = "key file has the wrong size";
        return std::nullopt;
    }
    Key k;
    std::copy(stored.begin(), stored.end(), k.begin());
    return k;
#endif
}

// Reads and sets a flag in the shared state, so it must run under the state mutex, as it does from
// get_key_locked.
void print_note_once(State& s, const fs::path& p)
{
#ifndef _WIN32
    if (!s.note_printed) {
        s.note_printed = true;
        console_line("[Firebase] No credential store in use; the key for queued passwords is kept in " + path_text(p) +
                     " (readable by this user only)");
    }
#else
    (void)s;
    (void)p;
#endif
}

// Loads the key, making it on first use. Caller holds the state mutex.
Result<Key> get_key_locked(State& s)
{
    // The cache is looked up by path, so a changed application folder gets its own key rather than
    // the one loaded earlier.
    const fs::path p = secret_key_path();
    if (auto it = s.keys.find(p); it != s.keys.end())
        return Result<Key>::success(it->second);

    std::error_code ec;
    // A failure here is not reported at once; it shows when the key file cannot be created.
    fs::create_directories(p.parent_path(), ec);

    // A round returns, removes an unusable file, or loses the creation to another process; the
    // last two look again. The limit keeps a file that cannot be removed from looping forever.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string error;
        if (fs::exists(p, ec)) {
#ifndef _WIN32
            restrict_to_user(p);
#endif
            auto stored = read_file_bytes(p);
            if (!stored)
                return Result<Key>::failure("key unavailable: cannot read " + path_text(p));
            if (auto key = unwrap_key(*stored, error)) {
                s.keys[p] = *key;
                print_note_once(s, p);
                return Result<Key>::success(*key);
            }
#ifdef _WIN32
            // DPAPI may refuse for reasons that pass (profile not loaded yet):
            // only a file left empty by an interrupted creation is replaced.
            if (!stored->empty())
                return Result<Key>::failure("key unavailable: " + error);
#endif
            // A short file is a creation cut short and can never be used.
            console_line("[Firebase] Key file for queued passwords cannot be used (" + error +
                         "); a new key is made: " + path_text(p));
            // create_new_file refuses an existing path, so the unusable file must go before the
            // next round can make a key.
            fs::remove(p, ec);
            continue;
        }
        Key key;
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
            return Result<Key>::failure("key unavailable: no random source");
        auto stored = wrap_key(key, error);
        if (!stored) {
            wipe(key.data(), key.size());
            return Result<Key>::failure("key unavailable: " + error);
        }
        bool existed = false;
        if (create_new_file(p, *stored, existed, error)) {
            // Cached only once the file is written; otherwise secrets could be sealed under a key
            // that is lost at exit.
            s.keys[p] = key;
            print_note_once(s, p);
            wipe(key.data(), key.size());
            return Result<Key>::success(s.keys[p]);
        }
        // Also reached when another process won the creation: this key was never stored, so it is
        // dropped and the next round reads the winner's.
        wipe(key.data(), key.size());
        if (!existed)
            return Result<Key>::failure("key unavailable: " + error);
        // Another process made it first: read that one.
    }
    return Result<Key>::failure("key unavailable: " + path_text(p));
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

} // namespace

fs::path secret_key_path() { return app_folder() / SECRET_KEY_FILE_NAME; }

std::string secret_key_store_kind()
{
#ifdef _WIN32
    return "dpapi";
#else
    return "key-file";
#endif
}

// Relies on the wording of get_key_locked, whose failures all start with this phrase; change the
// two together.
bool is_key_unavailable_error(const std::string& error_text)
{
    return error_text.find("key unavailable") != std::string::npos;
}

namespace {

// A copy of the key, taken under the key cache's lock.
Result<Key> current_key()
{
    const auto cloud = current_cloud();
    State& s = cloud->secret_keys;
    // Held during file access as well, so two threads cannot load or create the key at the same
    // time.
    std::lock_guard lock(s.mutex);
    return get_key_locked(s);
}

} // namespace

Result<std::string> seal_secret(const std::string& plain)
{
    auto k = current_key();
    if (!k)
        return Result<std::string>::failure(k.error);
    // The copy inside the result is wiped straight away, which leaves one local copy for the paths
    // below to clear.
    Key key = k.value;
    wipe(k.value.data(), k.value.size());
    // Laid out as nonce, ciphertext, tag. GCM ciphertext is as long as the plain text: 8
    // characters give 12 + 8 + 16 = 36 bytes, 48 in base64, 51 with the prefix.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    auto fail = [&](const char* what) {
        wipe(key.data(), key.size());
        return Result<std::string>::failure(std::string("cannot seal the secret: ") + what);
    };
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under one key. It
    // is no secret and travels in front of the ciphertext.
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1)
        return fail("no random source");
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: cipher first, then nonce length, then key and nonce. The null output
    // buffer marks kAad as data that is authenticated but not stored.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), out.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                          static_cast<int>(std::strlen(kAad))) != 1)
        return fail("cipher set-up failed");
    int clen = 0;
    // An empty secret skips this step and still gets a tag, so it seals to nonce and tag alone.
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &clen,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1)
        return fail("encryption failed");
    int flen = 0;
    // The tag exists only after the final step, which is why it is fetched last.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + clen, &flen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + plain.size()) != 1)
        return fail("encryption failed");
    wipe(key.data(), key.size());
    return Result<std::string>::success(std::string(SEALED_PREFIX) + b64_encode(out));
}

Result<std::string> open_secret(const std::string& sealed)
{
    const std::string prefix = SEALED_PREFIX;
    if (sealed.compare(0, prefix.size(), prefix) != 0)
        return Result<std::string>::failure("sealed secret cannot be opened: unknown format");
    auto raw = b64_decode(sealed.substr(prefix.size()));
    // At least 28 bytes are needed for nonce and tag, so the subtraction for clen cannot wrap
    // below zero. Exactly 28 is a sealed empty text.
    if (!raw || raw->size() < kNonceSize + kTagSize)
        return Result<std::string>::failure("sealed secret cannot be opened: damaged text");

    // Fetched after the format checks, so a damaged text does not cause a key to be created. The
    // key's own error is passed on unchanged for is_key_unavailable_error to recognise.
    auto k = current_key();
    if (!k)
        return Result<std::string>::failure(k.error);
    Key key = k.value;
    wipe(k.value.data(), k.value.size());
    const size_t clen = raw->size() - kNonceSize - kTagSize;
    std::string plain(clen, '\0');
    // Clears the plain text too, because decryption writes it before the tag has been checked.
    auto fail = [&]() {
        wipe(key.data(), key.size());
        wipe(plain.data(), plain.size());
        return Result<std::string>::failure("sealed secret cannot be opened: damaged or sealed under another key");
    };
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Mirrors the set-up in seal_secret, with the nonce taken from the first 12 bytes. A different
    // kAad is not noticed here but makes the final step fail.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), raw->data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
                          static_cast<int>(std::strlen(kAad))) != 1)
        return fail();
    int plen = 0;
    if (clen > 0 && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &plen,
                                      raw->data() + kNonceSize, static_cast<int>(clen)) != 1)
        return fail();
    // The expected tag must be set before the final step, which compares against it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            raw->data() + kNonceSize + clen) != 1)
        return fail();
    int flen = 0;
    // Here the tag is verified: a wrong key or a changed nonce, ciphertext or tag ends in failure,
    // and plain is not handed out before this succeeds.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + plen, &flen) != 1)
        return fail();
    wipe(key.data(), key.size());
    return Result<std::string>::success(std::move(plain));
}

} // namespace zorvik::cloud
