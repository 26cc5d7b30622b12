// Sealing of queued passwords: round trip, a key that is not the one used,
// damaged texts, and the key file kept to its user.
#include "core/console.h"
#include "core/paths.h"
#include "cloud/secret_store.h"
#include "support/cloud_state.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zorvik::test {
namespace {
namespace fs = std::filesystem;
using namespace zorvik::cloud;

class SecretStoreTest : public TestEnv {
protected:
    void SetUp() override
    {
        run_init_db = false;
        TestEnv::SetUp();
        zorvik::test::reset_secret_store();
    }
    void TearDown() override
    {
        zorvik::test::reset_secret_store();
        TestEnv::TearDown();
    }
};

TEST_F(SecretStoreTest, SealedTextOpensToTheSameSecretAndHidesIt)
{
    for (const std::string& secret :
         {std::string("Abc123!x"), std::string(""), std::string("pässwört ünïcode ✓"), std::string(300, 'z')}) {
        auto sealed = seal_secret(secret);
        ASSERT_TRUE(sealed) << sealed.error;
        EXPECT_EQ(sealed.value.rfind(SEALED_PREFIX, 0), 0u);
        if (secret.size() >= 4) {
            EXPECT_EQ(sealed.value.find(secret), std::string::npos);
        }
        auto opened = open_secret(sealed.value);
        ASSERT_TRUE(opened) << opened.error;
        EXPECT_EQ(opened.value, secret);
    }
    // A fresh nonce each time: the same secret never seals to the same text.
    EXPECT_NE(seal_secret("same").value, seal_secret("same").value);
}

TEST_F(SecretStoreTest, KeySurvivesARestartAndAnotherKeyCannotOpen)
{
    auto sealed = seal_secret("Secret#77");
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(fs::exists(secret_key_path()));

    zorvik::test::reset_secret_store(); // a new run reads the same key file
    auto again = open_secret(sealed.value);
    ASSERT_TRUE(again) << again.error;
    EXPECT_EQ(again.value, "Secret#77");

    // The key file is lost: a new key is made and the old text no longer opens,
    // reported as damaged for good, not as a key out of reach.
    fs::remove(secret_key_path());
    zorvik::test::reset_secret_store();
    auto lost = open_secret(sealed.value);
    ASSERT_FALSE(lost);
    EXPECT_FALSE(is_key_unavailable_error(lost.error)) << lost.error;
}

TEST_F(SecretStoreTest, DamagedTextsAreRefused)
{
    auto sealed = seal_secret("Secret#77");
    ASSERT_TRUE(sealed);
    std::string flipped = sealed.value;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {flipped, std::string("v1:"), std::string("v1:!!!!"), std::string("Secret#77"), sealed.value.substr(0, 10)}) {
        auto r = open_secret(bad);
        EXPECT_FALSE(r) << bad;
        EXPECT_FALSE(is_key_unavailable_error(r.error));
    }
}

TEST_F(SecretStoreTest, NoWritableFolderMeansNoKeyAndNothingSealed)
{
    // The application folder under a plain file: no key can be made.
    const fs::path blocker = folder / "blocker";
    std::ofstream(blocker) << "x";
    set_app_folder(blocker / "ZorvikProduction");
    auto r = seal_secret("Secret#77");
    set_app_folder(folder);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_key_unavailable_error(r.error)) << r.error;
}

#ifndef _WIN32
TEST_F(SecretStoreTest, KeyFileIsReadableByTheUserAloneAndAnnouncedOnce)
{
    ConsoleCapture cap;
    ASSERT_TRUE(seal_secret("one"));
    ASSERT_TRUE(seal_secret("two"));
    const auto perms = fs::status(secret_key_path()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    int notes = 0;
    for (const auto& l : cap.lines())
        if (l.rfind("[Firebase] No credential store in use;", 0) == 0)
            ++notes;
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(secret_key_store_kind(), "key-file");

    // A key file widened by hand is narrowed again before use.
    fs::permissions(secret_key_path(), fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    zorvik::test::reset_secret_store();
    ASSERT_TRUE(seal_secret("three"));
    EXPECT_EQ(fs::status(secret_key_path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}
#endif

} // namespace
} // namespace zorvik::test
