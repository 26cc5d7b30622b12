#pragma once
// Google's own Firestore emulator and the Firebase Authentication emulator
// as the tests' cloud, instead of the stand-in's copies of those services.
//
// scripts/emulators.sh starts both on loopback and writes their addresses to
// an env file; a test process reads it when ZORVIK_TEST_CLOUD=emulators and
// ZORVIK_EMULATORS_ENV names that file (ctest's test_emulator label sets
// both). Each test process works in a project of its own ("zorvik-t<pid>"),
// so one pair of emulators serves a whole parallel run.
//
// The stand-in still serves the token endpoint and the Realtime Database
// (there is no database emulator here), and it alone can inject faults and
// count requests. StandInCloud::use_real_emulators hands its Firestore and
// Authentication seeding and inspection methods to a RealEmulators object,
// which reaches the emulators over their REST surfaces; what only the
// stand-in can answer fails the test, naming the method.
#include "cloud/rest/values.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

class StandInCloud;
struct StandInAuthAccount;

// ZORVIK_TEST_CLOUD=emulators.
bool real_emulators_wanted();

// The project of this process's test cloud: "zorvik-test" on the stand-in,
// "zorvik-t<pid>" against the real emulators.
std::string test_cloud_project();

class RealEmulators {
public:
    // Reads the hosts from the env file and checks that both emulators
    // answer; nullptr with the reason in *error otherwise.
    static std::shared_ptr<RealEmulators> connect(const std::string& project, std::string* error);

    const std::string& project() const { return m_project; }
    const std::string& firestore_host() const { return m_firestore; } // "127.0.0.1:PORT"
    const std::string& auth_host() const { return m_auth; }

    // Empties the project in both emulators; false (with a test failure) when refused.
    bool clear_project() const;

    // --- Firestore (collection paths may name subcollections: "entries/1/sizes") ---
    std::optional<cloud::FieldMap> document(const std::string& collection, const std::string& id) const;
    std::map<std::string, cloud::FieldMap> documents(const std::string& collection) const;
    nlohmann::json document_json(const std::string& collection, const std::string& id) const;
    void put_document(const std::string& collection, const std::string& id, const cloud::FieldMap& fields) const;
    void put_document_json(const std::string& collection, const std::string& id, const nlohmann::json& fields) const;
    void remove_document(const std::string& collection, const std::string& id) const;
    void clear_documents() const;
    std::string update_time(const std::string& collection, const std::string& id) const;
    // The update time of every document of the project's top-level
    // collections, by "collection/id". The emulators count no writes; a
    // write shows as a new entry or a new time here (one that changed
    // nothing keeps its time, as at the service).
    std::map<std::string, std::string> update_times() const;

    // --- Authentication ---
    std::string add_auth_account(const std::string& email, const std::string& password,
                                 const std::string& display_name) const;
    std::optional<StandInAuthAccount> auth_account(const std::string& email) const;
    size_t auth_account_count() const;

    // A StandInCloud method the real emulators cannot answer was called: the
    // test fails, naming it.
    void stand_in_only(const char* method) const;

private:
    RealEmulators(std::string project, std::string firestore, std::string auth);
    struct Answer {
        int status = 0; // 0: no answer
        std::string body;
        std::string error; // transport failure
    };
    Answer call(const std::string& host, const std::string& method, const std::string& path,
                const std::string& body = {}) const;
    // The answer as JSON when its status is wanted (a test failure otherwise).
    std::optional<nlohmann::json> expect(const Answer& a, const std::string& what, int wanted = 200) const;
    std::string documents_path() const;
    std::string document_path(const std::string& collection, const std::string& id) const;
    std::string auth_path(const std::string& rest) const;
    // Every document of a collection as the emulator answers it.
    std::vector<nlohmann::json> list(const std::string& collection) const;

    std::string m_project, m_firestore, m_auth;
};

// In a test's SetUp, after cloud.start(): with ZORVIK_TEST_CLOUD=emulators,
// connects the stand-in to the real emulators and empties this process's
// project there. Returns false (the test failed with the reason) when the
// emulators are wanted but cannot be reached; true otherwise.
bool use_real_emulators_when_asked(StandInCloud& cloud);

} // namespace zorvik::test
