// Service-account access: the signed assertion, the token exchange and its
// renewal against the stand-in's token endpoint, and bad key files.
#include "cloud/rest/credentials.h"
#include "client_fixture.h"
#include "support/cloud_state.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <thread>

namespace zorvik::test {
namespace {

using nlohmann::json;

std::string other_private_key_pem()
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    return pem;
}

json key_json(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return json::parse(in);
}

void write_json(const std::filesystem::path& file, const json& j) { std::ofstream(file, std::ios::binary) << j.dump(); }

TEST_F(CloudTokenTest, TokenIsSignedVerifiedByTheServiceAndReused)
{
    make_instance();
    auto c = client();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(c.write("entries", std::to_string(i), {})) << i;
    ASSERT_TRUE(cloud::rtdb_write("transfers/1", 1));
    EXPECT_EQ(cloud.tokens_issued(), 1u);
    EXPECT_EQ(cloud.documents("entries").size(), 5u);

    const json claims = cloud.last_assertion_claims();
    EXPECT_EQ(claims["iss"], key.client_email);
    EXPECT_EQ(claims["aud"], cloud.token_uri());
    EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), 3600);
    const std::string scope = claims["scope"];
    EXPECT_NE(scope.find("https://www.googleapis.com/auth/datastore"), std::string::npos);
    EXPECT_NE(scope.find("https://www.googleapis.com/auth/firebase.database"), std::string::npos);
    EXPECT_NE(scope.find("https://www.googleapis.com/auth/identitytoolkit"), std::string::npos);
    for (const auto& a : cloud.authorizations()) {
        if (!a.empty()) {
            EXPECT_EQ(a.rfind("Bearer standin.", 0), 0u) << a;
        }
    }
}

TEST_F(CloudTokenTest, TokenIsRenewedBeforeItExpires)
{
    cloud.set_token_lifetime(std::chrono::seconds(1));
    make_instance();
    auto c = client();
    ASSERT_TRUE(c.write("entries", "1", {}));
    ASSERT_TRUE(c.write("entries", "2", {}));
    EXPECT_EQ(cloud.tokens_issued(), 1u);
    // Renewal falls due a quarter of the lifetime before expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(850));
    ASSERT_TRUE(c.write("entries", "3", {}));
    EXPECT_EQ(cloud.tokens_issued(), 2u);
    ASSERT_TRUE(c.write("entries", "4", {}));
    EXPECT_EQ(cloud.tokens_issued(), 2u);
}

TEST_F(CloudTokenTest, ManyThreadsExchangeOneToken)
{
    make_instance();
    auto c = std::make_shared<cloud::FirestoreClient>(cloud::get_default_instance());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                if (!c->write("entries", std::to_string(t * 10 + i), {}))
                    ++failures;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(cloud.tokens_issued(), 1u);
}

TEST_F(CloudTokenTest, AKeyTheServiceDoesNotKnowIsRefused)
{
    json k = key_json(key.key_file);
    k["private_key"] = other_private_key_pem();
    write_json(key.key_file, k);
    make_instance();
    auto st = client().write("entries", "1", {});
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.error.find("invalid_grant"), std::string::npos) << st.error;
    EXPECT_FALSE(cloud::is_connection_error(st.error)) << st.error;
    EXPECT_EQ(cloud.tokens_issued(), 0u);
    EXPECT_TRUE(cloud.documents("entries").empty());
}

TEST_F(CloudTokenTest, TokenEndpointFailuresAreReported)
{
    make_instance();
    cloud.set_refuse_tokens(true);
    auto refused = client().write("entries", "1", {});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("token exchange refused"), std::string::npos) << refused.error;
    EXPECT_FALSE(cloud::is_connection_error(refused.error)) << refused.error;

    cloud.clear_faults();
    cloud.set_unavailable_503(true);
    auto busy = client().write("entries", "1", {});
    EXPECT_TRUE(cloud::is_connection_error(busy.error)) << busy.error;

    cloud.clear_faults();
    cloud.set_refuse_connections(true);
    auto gone = client().write("entries", "1", {});
    EXPECT_NE(gone.error.find("token exchange: failed to connect"), std::string::npos) << gone.error;
    EXPECT_TRUE(cloud::is_connection_error(gone.error));

    cloud.clear_faults();
    EXPECT_TRUE(client().write("entries", "1", {}).ok);
}

TEST_F(CloudTokenTest, BadKeyFilesGiveClearFailures)
{
    const json good = key_json(key.key_file);
    struct Case {
        const char* name;
        std::function<std::string()> text;
        const char* fragment;
    };
    const Case cases[] = {
        {"not json", [] { return std::string("{\"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIE"); },
         "not a JSON object"},
        {"array", [] { return std::string("[1, 2]"); }, "not a JSON object"},
        {"empty", [] { return std::string(); }, "not a JSON object"},
        {"no private_key",
         [&] {
             json k = good;
             k.erase("private_key");
             return k.dump();
         },
         "no private_key"},
        {"garbage private_key",
         [&] {
             json k = good;
             k["private_key"] = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
             return k.dump();
         },
         "cannot be read"},
        {"no client_email",
         [&] {
             json k = good;
             k.erase("client_email");
             return k.dump();
         },
         "no client_email"},
        {"other type",
         [&] {
             json k = good;
             k["type"] = "authorized_user";
             return k.dump();
         },
         "not a service-account key"},
        {"clear-text token_uri",
         [&] {
             json k = good;
             k["token_uri"] = "http://example.com/token";
             return k.dump();
         },
         "not https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(key.key_file, std::ios::binary | std::ios::trunc) << c.text();
        auto r = cloud::load_credentials(key.key_file);
        ASSERT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find("BEGIN"), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find("MII"), std::string::npos) << r.error;
    }
    auto missing = cloud::load_credentials(program / "absent.json");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("does not exist"), std::string::npos);
    EXPECT_EQ(cloud.requests(), 0u);
}

TEST_F(CloudTokenTest, TestBaseUrlAcceptsOnlyLoopback)
{
    EXPECT_FALSE(zorvik::test::set_service_base_url("https://firestore.googleapis.com"));
    EXPECT_FALSE(zorvik::test::set_service_base_url("http://127.0.0.1:80@example.com"));
    EXPECT_FALSE(zorvik::test::set_service_base_url("http://10.0.0.1:80"));
    EXPECT_TRUE(zorvik::test::set_service_base_url(cloud.base_url()));
    EXPECT_FALSE(cloud::create_default_instance(credentials(), "https://evil.example.com/").ok);
    EXPECT_FALSE(cloud::create_default_instance(credentials(), "http://zorvik-test.firebaseio.com").ok);
}

} // namespace
} // namespace zorvik::test

namespace zorvik::test {
namespace {

// The token exchange fails while renewal is due early: the cached token is
// still valid and keeps serving until it expires.
TEST_F(CloudTokenTest, FailedEarlyRenewalKeepsUsingTheValidToken)
{
    cloud.set_token_lifetime(std::chrono::seconds(4));
    make_instance();
    auto c = client();
    ASSERT_TRUE(c.write("entries", "1", {}));
    EXPECT_EQ(cloud.tokens_issued(), 1u);
    // Renewal falls due one second before expiry.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    cloud.set_refuse_tokens(true);
    EXPECT_TRUE(c.write("entries", "2", {}));
    EXPECT_TRUE(c.write("entries", "3", {}));
    EXPECT_EQ(cloud.tokens_issued(), 1u);
}

// An encrypted key is refused at once with the reason, no prompt.
TEST(CloudKeyFile, PassphraseProtectedKeyIsRefusedWithoutAPrompt)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
    EVP_PKEY_keygen(ctx, &pkey);
    EVP_PKEY_CTX_free(ctx);
    BIO* bio = BIO_new(BIO_s_mem());
    char pass[] = "secret-pass";
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, pkey, EVP_aes_256_cbc(), pass, static_cast<int>(sizeof pass - 1),
                                            nullptr, nullptr),
              1);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    const std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    ASSERT_NE(pem.find("ENCRYPTED"), std::string::npos);

    json k = {{"type", "service_account"}, {"project_id", "p"}, {"client_email", "a@p.iam"}, {"private_key", pem}};
    const auto r = cloud::credentials_from_json(k.dump(), "firebase_key.json");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error.find("protected by a passphrase"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("PRIVATE KEY"), std::string::npos);
}

TEST(CloudKeyFile, ParsedPrivateKeyTextIsWipedInPlace)
{
    json k = {{"private_key", "-----BEGIN PRIVATE KEY-----\nabc\n"}, {"client_email", "x"}};
    const std::string* text = &k["private_key"].get_ref<const std::string&>();
    cloud::wipe_private_key(k);
    EXPECT_TRUE(text->empty());
    EXPECT_EQ(k["client_email"], "x");
}

} // namespace
} // namespace zorvik::test
