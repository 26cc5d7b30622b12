/*
 * Turns a service-account key file into bearer tokens for the cloud services. Loading reads the
 * file, checks the JSON and parses the RSA key into a Credentials object. Its access_token then
 * signs a short-lived assertion with that key, posts it to the token endpoint and caches the token
 * it gets back. The cached token and its two deadlines are shared between threads under one mutex.
 * Loading failures and refused exchanges come back as Result texts, and the copies of the key text
 * held in strings and JSON are wiped after use.
 */
#include "cloud/rest/credentials.h"

#include "core/paths.h"
#include "cloud/rest/client.h"
#include "cloud/rest/http.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorvik::cloud {

using json = nlohmann::json;

namespace {

constexpr const char* kDefaultTokenUri = "https://oauth2.googleapis.com/token";
constexpr std::uintmax_t kMaxKeyFileBytes = 1024 * 1024;

// EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the resize to n drops
// again. One input byte needs 4 * ((1 + 2) / 3) + 1 = 5 bytes of room; n is 4, and removing the
// two '=' leaves 2 characters.
std::string base64url(const std::string& data)
{
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

// clear() alone would leave the bytes in the buffer, and a plain memset just before it could be
// optimised away; OPENSSL_cleanse is not.
void wipe(std::string& s)
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

bool acceptable_token_uri(const std::string& uri)
{
    // The assertion must not travel in clear text except to a local test endpoint.
    return uri.rfind("https://", 0) == 0 || http::is_loopback_http_url(uri);
}

} // namespace

// Sole owner of the OpenSSL key: it is freed together with the Credentials that holds it.
struct Credentials::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key()
    {
        if (pkey)
            EVP_PKEY_free(pkey);
    }
};

Credentials::Credentials() = default;
// Defined here because destroying the owned Key needs its complete type, which exists only in this
// source file.
Credentials::~Credentials() = default;

// Builds header.claims.signature, each part base64url without padding. The signature covers the
// encoded text of the first two parts, so exactly that string must be sent. With now_unix 1000 the
// assertion expires at 4600.
Result<std::string> Credentials::make_assertion(int64_t now_unix) const
{
    if (!key || !key->pkey)
        return Result<std::string>::failure("the service-account key has no usable private key");
    json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    if (!private_key_id.empty())
        header["kid"] = private_key_id;
    json claims = {{"iss", client_email},
                   {"scope", TOKEN_SCOPES},
                   {"aud", token_uri},
                   {"iat", now_unix},
                   {"exp", now_unix + 3600}};
    const std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t sig_len = 0;
    std::string sig;
    // The first EVP_DigestSign has no output buffer and only reports the largest signature size;
    // the second one signs and sets the real length, to which sig is then cut.
    bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey) == 1 &&
              EVP_DigestSign(ctx, nullptr, &sig_len, reinterpret_cast<const unsigned char*>(signing_input.data()),
                             signing_input.size()) == 1;
    if (ok) {
        sig.resize(sig_len);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &sig_len,
                            reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
        sig.resize(sig_len);
    }
    EVP_MD_CTX_free(ctx);
    // OpenSSL's error queue belongs to the thread; entries left behind could be taken for the
    // failure of a later, unrelated call.
    ERR_clear_error();
    if (!ok)
        return Result<std::string>::failure("signing the token request failed");
    return Result<std::string>::success(signing_input + "." + base64url(sig));
}

// The lock is held during the network exchange, so callers arriving meanwhile wait and then find
// the new token instead of each requesting one.
Result<std::string> Credentials::access_token()
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!m_token.empty() && now < m_renew_at)
        return Result<std::string>::success(m_token);
    auto fresh = exchange_token_locked(now);
    if (fresh)
        return fresh;
    // A failed early renewal: the cached token still works until it expires.
    // The next attempt waits a little so that every call does not pay for one.
    if (!m_token.empty() && std::chrono::steady_clock::now() < m_expires_at) {
        // Capped at the expiry because the check at the top looks only at m_renew_at: a later
        // value would hand out an expired token.
        m_renew_at = std::min(m_expires_at, std::chrono::steady_clock::now() + kRenewRetry);
        return Result<std::string>::success(m_token);
    }
    return fresh;
}

// The caller must hold m_mutex. The token fields change only after every check has passed, so a
// failed exchange leaves the cached token usable.
Result<std::string> Credentials::exchange_token_locked(std::chrono::steady_clock::time_point started)
{
    // The token service checks real time, so the assertion uses the system
    // clock, never the program's (test-adjustable) clock.
    const int64_t now_unix =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto assertion = make_assertion(now_unix);
    if (!assertion)
        return Result<std::string>::failure("token exchange: " + assertion.error);

    http::Request req;
    req.method = "POST";
    req.url = token_uri;
    req.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
    req.body = "grant_type=" + http::percent_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
               "&assertion=" + http::percent_encode(assertion.value);
    http::Response res = http::perform(req);
    wipe(req.body);
    if (!res.transport_ok)
        return Result<std::string>::failure("token exchange: " + res.error);

    // Parsed before the status is looked at, since refusals carry JSON too. With exceptions off, a
    // body that is no JSON becomes a discarded value, for which is_object() is false.
    json body = json::parse(res.body, nullptr, false);
    if (res.status != 200) {
        std::string text = "token exchange refused (HTTP " + std::to_string(res.status) +
                           (res.status == 503 ? " UNAVAILABLE" : "") + ")";
        std::string detail;
        if (body.is_object()) {
            if (body.contains("error") && body["error"].is_string())
                detail = body["error"].get<std::string>();
            if (body.contains("error_description") && body["error_description"].is_string())
                detail += (detail.empty() ? "" : ": ") + body["error_description"].get<std::string>();
        }
        // A refusal must not read like a lost connection.
        if (!detail.empty() && (res.status == 503 || !is_connection_error(detail)))
            text += ": " + detail;
        return Result<std::string>::failure(text);
    }
    std::string token;
    int64_t expires_in = 0;
    if (body.is_object()) {
        if (body.contains("access_token") && body["access_token"].is_string())
            token = body["access_token"].get<std::string>();
        // The lifetime is accepted as an integer, a fraction or text: "3600" gives 3600, while
        // text without leading digits gives 0 and is refused below.
        const json& e = body.contains("expires_in") ? body["expires_in"] : json();
        if (e.is_number_integer())
            expires_in = e.get<int64_t>();
        else if (e.is_number())
            expires_in = static_cast<int64_t>(e.get<double>());
        else if (e.is_string())
            expires_in = std::strtoll(e.get<std::string>().c_str(), nullptr, 10);
    }
    if (token.empty() || expires_in <= 0)
        return Result<std::string>::failure("token exchange: the answer carries no access_token or expires_in");

    // Renew a little before expiry: five minutes, or a quarter of a short lifetime.
    const auto lifetime = std::chrono::milliseconds(expires_in * 1000);
    // A lifetime of 3600 s gives min(300, 900) = 300, so renewal starts at 3300 s; one of 600 s
    // gives min(300, 150) = 150, so at 450 s.
    const auto margin = std::min<std::chrono::milliseconds>(std::chrono::minutes(5), lifetime / 4);
    m_token = token;
    // Counted from before the request was sent, so the time spent on the exchange makes the
    // deadlines early rather than late.
    m_renew_at = started + lifetime - margin;
    m_expires_at = started + lifetime;
    return Result<std::string>::success(token);
}

// Compares first, so that a caller reporting an old token does not discard one another thread has
// just fetched. Once cleared, the token is also no fallback when the next exchange fails.
void Credentials::invalidate_token(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    if (m_token == token)
        m_token.clear();
}

namespace {
// OpenSSL asks this for the passphrase of an encrypted key. Without it,
// OpenSSL would prompt on the terminal and the start-up would wait for ever.
int refuse_passphrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return 0;
}

// The parsed key text holds the private key too: wiped before it is freed.
struct WipeKeyJson {
    // A reference, so the guard must be declared after the JSON value: it is then destroyed first,
    // on every return path, while the value still exists.
    json& j;
    ~WipeKeyJson() { wipe_private_key(j); }
};
} // namespace

void wipe_private_key(nlohmann::json& j)
{
    if (!j.is_object())
        return;
    auto it = j.find("private_key");
    // get_ref reaches the string inside the JSON value; get would wipe only a copy.
    if (it != j.end() && it->is_string())
        wipe(it->get_ref<std::string&>());
}

Result<std::shared_ptr<Credentials>> credentials_from_json(const std::string& text, const std::string& source)
{
    using R = Result<std::shared_ptr<Credentials>>;
    json j = json::parse(text, nullptr, false);
    WipeKeyJson wipe_on_exit{j};
    // Parser messages quote the text near the fault: never let key bytes out.
    if (j.is_discarded() || !j.is_object())
        return R::failure("the service-account key file " + source + " is not a JSON object");
    // A missing field and one that is not a string both read as empty, so the emptiness checks
    // below cover both.
    auto text_of = [&](const char* name) -> std::string {
        auto it = j.find(name);
        return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
    };
    const std::string type = text_of("type");
    // A key without a type is accepted; a type that is present but not a string reads as empty and
    // is refused.
    if (j.contains("type") && type != "service_account")
        return R::failure("the key file " + source + " is not a service-account key");
    // A second copy of the key, which wipe_on_exit does not reach: each later return has to wipe
    // it itself.
    std::string pem = text_of("private_key");
    if (pem.empty())
        return R::failure("the service-account key " + source + " has no private_key");
    auto creds = std::make_shared<Credentials>();
    creds->client_email = text_of("client_email");
    if (creds->client_email.empty()) {
        wipe(pem);
        return R::failure("the service-account key " + source + " has no client_email");
    }
    creds->project_id = text_of("project_id");
    creds->private_key_id = text_of("private_key_id");
    creds->token_uri = text_of("token_uri");
    if (creds->token_uri.empty())
        creds->token_uri = kDefaultTokenUri;
    if (!acceptable_token_uri(creds->token_uri)) {
        wipe(pem);
        return R::failure("the service-account key " + source + " has a token_uri that is not https");
    }

    // The BIO reads pem's memory without copying it, so pem may be wiped only after parsing has
    // ended.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Set by the callback through its last argument; it tells an encrypted key from an unreadable
    // one.
    bool passphrase_asked = false;
    EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, &refuse_passphrase, &passphrase_asked) : nullptr;
    if (bio)
        BIO_free(bio);
    wipe(pem);
    ERR_clear_error();
    if (!pkey && passphrase_asked)
        return R::failure("the private_key of the service-account key " + source +
                          " is protected by a passphrase and cannot be used");
    if (!pkey)
        return R::failure("the private_key of the service-account key " + source + " cannot be read");
    // RS256 signatures need an RSA key. Nothing owns pkey yet, so this path frees it by hand.
    if (EVP_PKEY_base_id(pkey) != EVP_PKEY_RSA) {
        EVP_PKEY_free(pkey);
        return R::failure("the private_key of the service-account key " + source + " is not an RSA key");
    }
    creds->key = std::make_unique<Credentials::Key>();
    creds->key->pkey = pkey;
    return R::success(std::move(creds));
}

Result<std::shared_ptr<Credentials>> load_credentials(const std::filesystem::path& key_file)
{
    using R = Result<std::shared_ptr<Credentials>>;
    const std::string name = path_text(key_file);
    std::error_code ec;
    // With an error code the test does not throw; a directory or a failed lookup also ends here.
    if (!std::filesystem::is_regular_file(key_file, ec))
        return R::failure("the service-account key file " + name + " does not exist");
    const auto size = std::filesystem::file_size(key_file, ec);
    if (ec || size > kMaxKeyFileBytes)
        return R::failure("the service-account key file " + name + " cannot be read");
    std::ifstream in(key_file, std::ios::binary);
    if (!in)
        return R::failure("the service-account key file " + name + " cannot be read");
    std::ostringstream ss;
    ss << in.rdbuf();
    // Only a real read error counts. An empty file passes and is then refused as not being a JSON
    // object.
    if (in.bad())
        return R::failure("the service-account key file " + name + " cannot be read");
    std::string text = ss.str();
    auto r = credentials_from_json(text, name);
    wipe(text);
    return r;
}

} // namespace zorvik::cloud
