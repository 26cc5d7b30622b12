// Connection and readiness: the internet probe, init_firebase's candidate
// database URLs and fallbacks, the published client and the online flag.
#include "core/console.h"
#include "client_fixture.h"
#include "support/cloud_state.h"

#include <fstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zorvik::test {
namespace {

using nlohmann::json;

// Drives init_firebase end to end against the fixture's local server and checks what it leaves
// behind: the namespaces probed, the default instance's URL, the published client, the online flag
// and the console lines. A test usually writes firebase.json, chooses which database names the
// server knows, calls init_firebase and then reads those results back. Instance, client and flag
// are shared process state, so a test that starts over within its own body has to reset them
// first. Other tests call init_firebase again on purpose, to see what a later call keeps and what
// it replaces.
class FirebaseConfigTest : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        Settings s = settings();
        // The probe aims at the fixture's own server, so set_refuse_connections cuts off the
        // internet probe and the Firebase requests together, and no result depends on a real
        // network.
        s.probe_address = cloud.host_port();
        set_settings(s);
    }

    // Replaces the whole file, so nothing of an earlier case's config remains. The temporary
    // stream is closed at the end of the statement, which puts the text on disk before the
    // init_firebase call that follows.
    void write_firebase_json(const std::string& text)
    {
        std::ofstream(program / "firebase.json", std::ios::binary | std::ios::trunc) << text;
    }

    // Keeps two states apart that would otherwise look alike: no instance at all gives the marker
    // text, while an instance made without a database gives "".
    std::string instance_url() const
    {
        auto app = cloud::get_default_instance();
        return app ? app->database_url() : "<no instance>";
    }

    ConsoleCapture console;
};

// Compared as a whole vector, so both the order and the repeated name count. The repeat is right:
// the third and fourth URLs differ only in host and region and carry the same namespace.
const std::vector<std::string> kAllCandidates = {
    "custom-db",                // databaseURL
    "zorvik-test",              // https://{p}.firebaseio.com
    "zorvik-test-default-rtdb", // https://{p}-default-rtdb.firebaseio.com
    "zorvik-test-default-rtdb", // https://{p}-default-rtdb.europe-west1.firebasedatabase.app
    "firebase_key",             // from the key file's name
};

TEST_F(FirebaseConfigTest, MissingKeyFileIsReportedOnEveryCallAndLeavesTheFlag)
{
    const auto absent = program / "elsewhere" / "firebase_key.json";
    set_firebase_key_path(absent);
    // Raised by hand, so that finding it still up afterwards shows that neither failing call
    // lowered it. A key file that exists but cannot be used does lower it, see
    // UnusableKeyIsAnInitialisationError.
    cloud::set_online(true);
    EXPECT_FALSE(cloud::init_firebase());
    EXPECT_FALSE(cloud::init_firebase());
    const std::string line = "[Firebase] Credentials file not found: " + path_text(absent);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{line, line}));
    EXPECT_TRUE(cloud::is_online());
    EXPECT_FALSE(cloud::is_firebase_ready());
    EXPECT_EQ(cloud.requests(), 0u);
}

TEST_F(FirebaseConfigTest, UnavailableClientDoesNothing)
{
    // Both parts are switched off here. The call fails without a console line and before an
    // instance is made.
    zorvik::test::set_cloud_availability(false, false);
    EXPECT_FALSE(cloud::init_firebase());
    EXPECT_TRUE(console.lines().empty());
    EXPECT_FALSE(cloud::instance_exists());
}

TEST_F(FirebaseConfigTest, CandidatesAreTriedInOrderThenTheInstanceHasNoDatabase)
{
    write_firebase_json(R"({"databaseURL": "https://custom-db.firebaseio.com", "projectId": "zorvik-test"})");
    // The server knows none of the candidate names, so each probe is refused and the list is
    // walked to its end.
    cloud.set_rtdb_namespaces({"no-such-database"});
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_EQ(cloud.rtdb_namespaces_seen(), kAllCandidates);
    // Finding no database is not an initialisation error. Firestore is announced and usable, and
    // only the rtdb write below fails.
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[Firebase] Successfully initialized Firestore"});
    EXPECT_EQ(instance_url(), "");
    EXPECT_TRUE(cloud::is_firebase_ready());
    EXPECT_TRUE(cloud::db_client()->write("entries", "1", {}).ok);
    EXPECT_FALSE(cloud::rtdb_write("transfers/1", 1).ok);
    // The database answered "no such database": nothing to wait for.
    EXPECT_FALSE(cloud::database_url_pending());
}

TEST_F(FirebaseConfigTest, FirstCandidateWhoseProbeSucceedsIsKept)
{
    // The rows cover an exact databaseURL, a fall through to the second project URL, an empty
    // databaseURL that gives way to the databaseUrl spelling, and a config without projectId,
    // where the key file's name comes directly after the wrong URL.
    struct Case {
        const char* config;
        const char* database; // the one that exists
        std::vector<std::string> probed;
        const char* url;
    } cases[] = {
        {R"({"databaseURL": "https://zorvik-test-default-rtdb.firebaseio.com", "projectId": "zorvik-test"})",
         "zorvik-test-default-rtdb",
         {"zorvik-test-default-rtdb"},
         "https://zorvik-test-default-rtdb.firebaseio.com"},
        {R"({"projectId": "zorvik-test"})",
         "zorvik-test-default-rtdb",
         {"zorvik-test", "zorvik-test-default-rtdb"},
         "https://zorvik-test-default-rtdb.firebaseio.com"},
        {R"({"databaseURL": "", "databaseUrl": "https://second-spelling.firebaseio.com"})",
         "second-spelling",
         {"second-spelling"},
         "https://second-spelling.firebaseio.com"},
        {R"({"databaseURL": "https://wrong.firebaseio.com"})",
         "firebase_key",
         {"wrong", "firebase_key"},
         "https://firebase_key.firebaseio.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // Needed before each row: init_firebase reuses an existing instance, so without the reset
        // the second row would still see the first row's URL. The counters go too, or the
        // namespaces of earlier rows would add up.
        zorvik::test::reset_cloud_state();
        cloud.reset_counters();
        write_firebase_json(c.config);
        cloud.set_rtdb_namespaces({c.database});
        ASSERT_TRUE(cloud::init_firebase());
        EXPECT_EQ(cloud.rtdb_namespaces_seen(), c.probed);
        EXPECT_EQ(instance_url(), c.url);
        EXPECT_TRUE(cloud::rtdb_write("transfers/1", 1).ok);
    }
}

TEST_F(FirebaseConfigTest, MissingOrUnreadableWebConfig)
{
    // Without the file there is neither a URL nor a project id, which leaves the key file's name
    // as the one candidate.
    std::filesystem::remove(program / "firebase.json");
    cloud.set_rtdb_namespaces({"no-such-database"});
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_EQ(cloud.rtdb_namespaces_seen(), std::vector<std::string>{"firebase_key"});
    EXPECT_EQ(instance_url(), "");

    // Unparsable: no candidates at all, the instance is made without a database URL.
    zorvik::test::reset_cloud_state();
    cloud.reset_counters();
    write_firebase_json("{\"databaseURL\": ");
    ASSERT_TRUE(cloud::init_firebase());
    // Stricter than the missing file above: a config that does not parse rules out even the key
    // file's name, so nothing is probed.
    EXPECT_TRUE(cloud.rtdb_namespaces_seen().empty());
    EXPECT_EQ(instance_url(), "");
    EXPECT_TRUE(cloud::db_client()->write("entries", "1", {}).ok);
}

TEST_F(FirebaseConfigTest, CandidateThatCannotBeAnInstanceIsSkipped)
{
    // A clear-text URL would carry the token unprotected: not even tried.
    write_firebase_json(R"({"databaseURL": "http://plain.example.com", "projectId": "bad/project"})");
    // The slash in "bad/project" rules out the URLs built from the project id as well, so only the
    // key file's name reaches the server.
    cloud.set_rtdb_namespaces({"firebase_key"});
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_EQ(cloud.rtdb_namespaces_seen(), std::vector<std::string>{"firebase_key"});
    EXPECT_EQ(instance_url(), "https://firebase_key.firebaseio.com");
}

TEST_F(FirebaseConfigTest, WithoutTheDatabasePartTheFirstCandidateIsTakenUnprobed)
{
    zorvik::test::set_cloud_availability(true, false);
    write_firebase_json(R"({"databaseURL": "", "projectId": "zorvik-test"})");
    ASSERT_TRUE(cloud::init_firebase());
    // With no database part there is nothing to probe with, so the URL is taken on trust. The
    // empty databaseURL is passed over, which makes the project's firebaseio.com address the first
    // candidate.
    EXPECT_EQ(cloud.requests(), 0u);
    EXPECT_EQ(instance_url(), "https://zorvik-test.firebaseio.com");
}

// A second initialisation reuses the instance and only makes a new client.
// While the probe fails it announces nothing and leaves the flag down: an
// offline save must not print a success that its upload then belies.
TEST_F(FirebaseConfigTest, SecondInitReusesTheInstanceAndClaimsNothingWhileTheProbeFails)
{
    ASSERT_TRUE(cloud::init_firebase());
    auto first_app = cloud::get_default_instance();
    auto first_client = cloud::db_client();
    cloud.reset_counters();
    // Lowered so that the flag seen after the second call must have been raised by that call.
    cloud::set_online(false);
    console.clear();

    EXPECT_TRUE(cloud::init_firebase());
    EXPECT_TRUE(cloud::is_online());
    EXPECT_EQ(cloud::get_default_instance(), first_app);
    EXPECT_NE(cloud::db_client(), first_client);
    EXPECT_EQ(cloud::db_client()->app(), first_app);
    // The database URL is not looked for again, and the internet probe's bare connection does not
    // count as a request.
    EXPECT_EQ(cloud.requests(), 0u);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"[Firebase] Successfully initialized Firestore"});

    // Kept to show that a failed call leaves the published client in place instead of swapping or
    // clearing it.
    const auto second_client = cloud::db_client();
    cloud.set_refuse_connections(true);
    cloud::set_online(false);
    console.clear();
    EXPECT_FALSE(cloud::init_firebase());
    EXPECT_FALSE(cloud::is_online());
    EXPECT_EQ(cloud::db_client(), second_client);
    EXPECT_EQ(cloud::get_default_instance(), first_app);
    EXPECT_TRUE(console.lines().empty());
}

TEST_F(FirebaseConfigTest, UnusableKeyIsAnInitialisationError)
{
    // Read before the loop, because each row overwrites this very file. The second row is a copy
    // of the good key less one member, so its failure can come only from the missing private_key.
    const json good = json::parse(std::ifstream(key.key_file));
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"malformed", "{ this is not json"},
        {"no private_key",
         [&] {
             json k = good;
             k.erase("private_key");
             return k.dump();
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        std::ofstream(key.key_file, std::ios::binary | std::ios::trunc) << c.text;
        cloud::set_online(true);
        EXPECT_FALSE(cloud::init_firebase());
        EXPECT_FALSE(cloud::is_online());
        EXPECT_FALSE(cloud::instance_exists());
        // Fatal on purpose, since the next statement indexes the first line.
        ASSERT_EQ(console.lines().size(), 1u);
        const std::string line = console.lines()[0];
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // rest of the message is free, except that it must not quote key material.
        EXPECT_EQ(line.rfind("[Firebase] Error initializing Firestore: ", 0), 0u) << line;
        EXPECT_EQ(line.find("PRIVATE KEY"), std::string::npos) << line;
    }
    // Both keys are turned down locally, before anything is sent.
    EXPECT_EQ(cloud.requests(), 0u);
}

TEST_F(FirebaseConfigTest, InstanceMadeOfflineGetsItsDatabaseOnceTheNetworkIsBack)
{
    // An interval of zero lets every later init_firebase call look for the database again.
    // RetryOfTheDatabaseUrlIsRateLimited covers the opposite setting.
    zorvik::test::set_database_url_retry_interval(std::chrono::milliseconds(0));
    cloud.set_rtdb_namespaces({"zorvik-test-default-rtdb"});
    cloud.set_refuse_connections(true);
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_EQ(instance_url(), "");
    // A refused connection is no answer about the database, so the URL stays pending. A "no such
    // database" answer would have settled it, as in CandidatesAreTriedInOrder.
    EXPECT_TRUE(cloud::database_url_pending());

    // Still offline: no success is claimed and nothing changes.
    EXPECT_FALSE(cloud::init_firebase());
    EXPECT_EQ(instance_url(), "");
    EXPECT_TRUE(cloud::database_url_pending());

    cloud.set_refuse_connections(false);
    // The network's return changes nothing by itself; it takes another init_firebase call to give
    // the instance its URL.
    EXPECT_FALSE(cloud::rtdb_write("transfers/1", 1).ok);
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_EQ(instance_url(), "https://zorvik-test-default-rtdb.firebaseio.com");
    EXPECT_FALSE(cloud::database_url_pending());
    EXPECT_TRUE(cloud::rtdb_write("transfers/1", 1).ok);
    EXPECT_TRUE(cloud::db_client()->write("entries", "1", {}).ok);
}

TEST_F(FirebaseConfigTest, RetryOfTheDatabaseUrlIsRateLimited)
{
    zorvik::test::set_database_url_retry_interval(std::chrono::hours(1));
    cloud.set_refuse_connections(true);
    ASSERT_TRUE(cloud::init_firebase());
    ASSERT_TRUE(cloud::database_url_pending());
    // The network is back, so only the one-hour interval can hold the retry off. The call still
    // succeeds, but sends nothing and leaves the URL empty.
    cloud.set_refuse_connections(false);
    cloud.reset_counters();
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_EQ(cloud.requests(), 0u);
    EXPECT_EQ(instance_url(), "");
}

#ifndef _WIN32
// With more than 1024 descriptors open, the probe's socket gets a number that
// select() cannot take; poll() can.
TEST_F(FirebaseConfigTest, InternetProbeWorksWithHighDescriptorNumbers)
{
    std::vector<int> held;
    // A new descriptor takes the lowest free number, so 1100 open ones reach at least number 1099,
    // past the 1024 that select() can hold.
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0)
            break;
        held.push_back(fd);
    }
    // Because the lowest free number is handed out first, a last number of 1024 or more means that
    // all lower ones are taken, and the probe's socket must land above them. If the process limit
    // stopped the loop earlier, the test would prove nothing and is skipped.
    if (held.empty() || held.back() < 1024) {
        for (int fd : held)
            ::close(fd);
        GTEST_SKIP() << "cannot open enough descriptors here";
    }
    // Both results are stored first, so the descriptors are given back before anything is
    // reported.
    const bool reachable = cloud::check_internet();
    cloud.set_refuse_connections(true);
    const bool refused = cloud::check_internet();
    for (int fd : held)
        ::close(fd);
    EXPECT_TRUE(reachable);
    EXPECT_FALSE(refused);
}
#endif

TEST_F(FirebaseConfigTest, InternetProbe)
{
    // The localhost row uses the port that really listens, so its false can come only from the
    // name not being looked up. Port 99999 lies above the highest port, 65535.
    struct Case {
        std::string address;
        bool reachable;
    } cases[] = {
        {"", false},
        {cloud.host_port(), true},
        {"127.0.0.1:1", false},
        {"localhost:" + std::to_string(cloud.port()), false}, // names are never looked up
        {"[::1]:1", false},
        {"not an address", false},
        {"127.0.0.1:99999", false},
    };
    for (const auto& c : cases) {
        Settings s = settings();
        s.probe_address = c.address;
        set_settings(s);
        EXPECT_EQ(cloud::check_internet(), c.reachable) << c.address;
    }
    // The loop leaves an unusable address behind. The good one has to be put back, or the final
    // false would not be due to the refused connection.
    Settings s = settings();
    s.probe_address = cloud.host_port();
    set_settings(s);
    cloud.set_refuse_connections(true);
    EXPECT_FALSE(cloud::check_internet());
}

TEST_F(FirebaseConfigTest, ReadinessNeedsClientAndOnlineFlag)
{
    EXPECT_FALSE(cloud::is_firebase_ready());
    // The flag alone is not enough while no client is published. Further down the reverse holds:
    // the client stays published, but a lowered flag ends readiness.
    cloud::set_online(true);
    EXPECT_FALSE(cloud::is_firebase_ready());
    ASSERT_TRUE(cloud::init_firebase());
    EXPECT_TRUE(cloud::is_firebase_ready());
    cloud::set_online(false);
    EXPECT_FALSE(cloud::is_firebase_ready());
    EXPECT_NE(cloud::db_client(), nullptr);
}

TEST_F(FirebaseConfigTest, ConcurrentInitialisationsMakeOneInstance)
{
    cloud.set_rtdb_namespaces({"zorvik-test-default-rtdb"});
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    std::atomic<bool> stop{false};
    // Reads the client all through the start-up, to set its publication against concurrent use. A
    // null client is expected until the first one is published, and the local copy keeps the
    // client alive during the call.
    std::thread reader([&] {
        while (!stop)
            if (auto c = cloud::db_client())
                (void)c->app();
    });
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (cloud::init_firebase())
                ++ok;
        });
    for (auto& t : threads)
        t.join();
    // Set only after all eight callers are done, so the reader overlaps the whole start-up.
    // Without it the reader would loop for good and its join would not return.
    stop = true;
    reader.join();
    EXPECT_EQ(ok.load(), 8);
    // Eight successful calls but a single probe: one call looked for the database and the others
    // used the instance it made.
    EXPECT_EQ(cloud.rtdb_namespaces_seen().size(), 1u);
    EXPECT_EQ(instance_url(), "https://zorvik-test-default-rtdb.firebaseio.com");
}

} // namespace
} // namespace zorvik::test
