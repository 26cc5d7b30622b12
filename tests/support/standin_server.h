#pragma once
// A loopback stand-in for the three cloud services the program talks to,
// written from their public REST descriptions. One HTTP server on 127.0.0.1
// serves all of them, keeps its data in memory, lets tests seed and inspect
// it, and injects faults on demand.
//
// Routes (the emulator URL forms):
//   POST /token                                             OAuth2 JWT-bearer exchange
//   /v1/projects/{p}/databases/(default)/documents/...      Firestore REST v1
//        PATCH doc (with or without updateMask.fieldPaths), DELETE doc, GET doc,
//        GET collection (pageSize, pageToken; at most 150 a page), POST
//        documents:commit (all writes or none), documents:batchWrite (at
//        most 500 writes, one per document), documents:batchGet,
//        documents:runQuery (see standin_query.h; a query needing a
//        composite index answers 400 FAILED_PRECONDITION)
//
// Where the program depends on it, the answers are those of Google's
// Firestore emulator: a full list page always carries a token (a collection
// of whole pages ends on an empty page); a write that changes nothing keeps
// the document's updateTime; an updateTime precondition on an absent
// document fails with FAILED_PRECONDITION (status 9 in a batch); a PATCH with
// currentDocument.updateTime in its query string is refused for any
// existing document; updateTransforms REQUEST_TIME store the time to the
// millisecond; times are stored and served in the service's form (UTC, 0, 3
// or 6 fraction digits) and read back by document()/documents() normalised
// (cloud::normalise_timestamp).
//   DELETE /emulator/v1/projects/{p}/databases/(default)/documents   clear documents
//   /identitytoolkit.googleapis.com/v1/projects/{p}/accounts[:lookup]  Authentication
//   /{path}.json?ns={name}                                  Realtime Database
//        GET (shallow=true), PUT, PATCH, DELETE; reads give the array form
//        for nodes whose keys are mostly small integers; "X-Firebase-ETag:
//        true" answers an ETag, "if-match" on PUT/DELETE answers 412 with the
//        current value when the location changed; child queries (orderBy,
//        equalTo, startAt, endAt) need an index rule (set_rtdb_index)
//
// Authorization accepted: "Bearer owner" (emulator mode, can be switched
// off) and any unexpired token issued by /token. The token endpoint checks
// the assertion's RS256 signature against the public key set with
// set_token_public_key (or the one of the last write_test_key for it).
//
// Typical use:
//   zorvik::test::StandInCloud cloud;            // project "zorvik-test"
//   ASSERT_TRUE(cloud.start());                  // random free port
//   zorvik::test::EmulatorEnv env(cloud);        // the three *_EMULATOR_HOST variables
//   auto key = zorvik::test::write_test_key(dir, cloud);  // firebase_key.json (+ firebase.json)
//   zorvik::set_firebase_key_path(key.key_file);
//   ... cloud.set_refuse_connections(true) ... cloud.document("entries", "1") ...
//
// Thread-safe: every method may be called while requests are being served.
#include "cloud/rest/values.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zorvik::test {

class RealEmulators;

struct StandInAuthAccount {
    std::string uid;
    std::string email;
    std::string password;
    std::string display_name;
};

class StandInCloud {
public:
    explicit StandInCloud(std::string project_id = "zorvik-test");
    ~StandInCloud();
    StandInCloud(const StandInCloud&) = delete;
    StandInCloud& operator=(const StandInCloud&) = delete;

    // Listens on 127.0.0.1. port 0: a random free port the first time, the
    // same port on every later start (so a stop/start pair looks like an
    // outage of the same service). Returns false when the port is taken.
    bool start(int port = 0);
    // Stops listening: new connections are refused. Data is kept.
    void stop();
    bool running() const;

    int port() const;
    std::string host_port() const; // "127.0.0.1:PORT"
    std::string base_url() const;  // "http://127.0.0.1:PORT"
    std::string token_uri() const; // base_url() + "/token"
    const std::string& project_id() const;

    // Sets FIRESTORE_EMULATOR_HOST, FIREBASE_DATABASE_EMULATOR_HOST and
    // FIREBASE_AUTH_EMULATOR_HOST to host_port() (see EmulatorEnv for RAII).
    void use_as_emulator() const;
    static void clear_emulator_env();

    // --- token endpoint ---
    void set_token_public_key(const std::string& public_key_pem);
    void set_token_lifetime(std::chrono::seconds lifetime); // expires_in; default 3600
    void set_refuse_tokens(bool refuse);                    // answer 400 invalid_grant
    void set_accept_owner(bool accept);                     // "Bearer owner"; default true
    std::size_t tokens_issued() const;
    // Claims of the last accepted assertion (iss, scope, aud, iat, exp).
    nlohmann::json last_assertion_claims() const;

    // --- Firestore ---
    std::optional<cloud::FieldMap> document(const std::string& collection, const std::string& id) const;
    std::map<std::string, cloud::FieldMap> documents(const std::string& collection) const;
    // The stored "fields" object as the client sent it, times in the
    // service's form (null when absent).
    nlohmann::json document_json(const std::string& collection, const std::string& id) const;
    void put_document(const std::string& collection, const std::string& id, const cloud::FieldMap& fields);
    // A document as an earlier read saw it: with the update time it had then
    // (a listing that began before a later write or deletion).
    void put_document_as_of(const std::string& collection, const std::string& id, const cloud::FieldMap& fields,
                            const std::string& update_time);
    // Seeds a document from Firestore-encoded fields ({"t": {"timestampValue":
    // "..."}}), for values a FieldMap cannot name.
    void put_document_json(const std::string& collection, const std::string& id, const nlohmann::json& fields);
    void remove_document(const std::string& collection, const std::string& id);
    void clear_documents();
    // Documents written (PATCH, and each write of a batch or an applied
    // commit; also writes that changed nothing), deleted.
    std::size_t document_writes() const;
    std::size_t document_deletes() const;
    // The stored updateTime of a document ("" when absent). Every write that
    // changes the document gets a fresh, strictly increasing one (all writes
    // of one commit the same).
    std::string update_time(const std::string& collection, const std::string& id) const;
    // Writes refused by their precondition (currentDocument.exists /
    // currentDocument.updateTime), PATCH, commit and batch writes together.
    std::size_t precondition_failures() const;
    // Largest page a list answers (a smaller pageSize still wins); default
    // 150, as the emulator.
    void set_max_page_size(int n);
    std::size_t list_requests() const; // collection GETs (one per page)
    // Document reads as the service bills them: a GET of a document 1, a list
    // page or a query one per document returned and at least 1 each, a
    // batchGet one per document found.
    std::size_t document_reads() const;
    std::size_t query_requests() const; // runQuery requests received

    // --- Realtime Database (paths like "transfers/12"; "" or "/" is the root) ---
    nlohmann::json rtdb_value(const std::string& path) const; // null when absent
    void rtdb_put(const std::string& path, const nlohmann::json& value);
    // Only these ns names (first DNS label of a database URL) exist; others
    // answer 404. Empty set (default): every name exists.
    void set_rtdb_namespaces(const std::set<std::string>& names);
    // ns values seen, in order (for candidate-probe tests).
    std::vector<std::string> rtdb_namespaces_seen() const;
    std::size_t rtdb_writes() const; // PUT, PATCH, DELETE
    // Query index rule (".indexOn") of a node; an empty set removes it. A child
    // query (orderBy="child") on a node without its rule answers 400
    // "Index not defined, ...", as the service does; orderBy="$key" needs none.
    void set_rtdb_index(const std::string& path, const std::set<std::string>& children);
    // The next `readers` GETs of exactly `path` wait for each other before
    // being answered (races made certain); 0 turns it off.
    void set_rtdb_read_barrier(const std::string& path, int readers);
    std::string rtdb_etag_of(const std::string& path) const; // what a tagged read answers
    std::size_t rtdb_bytes_served() const;                   // answer bodies of database requests
    std::size_t rtdb_conditional_refusals() const;           // 412 answers

    // --- Authentication ---
    std::string add_auth_account(const std::string& email, const std::string& password,
                                 const std::string& display_name = {});
    std::optional<StandInAuthAccount> auth_account(const std::string& email) const;
    std::size_t auth_account_count() const;

    // --- traffic ---
    std::size_t requests() const;                 // every request answered or stalled
    std::vector<std::string> request_log() const; // "METHOD /path?query", in order
    // Authorization header values seen, in order.
    std::vector<std::string> authorizations() const;
    void reset_counters();

    // --- faults ---
    // true: stop listening (connections refused); false: listen again on the same port.
    void set_refuse_connections(bool refuse);
    void set_unavailable_503(bool on);           // every request (token too) answers 503
    void set_stall(std::chrono::milliseconds d); // wait this long before answering; 0 = off
    // A slow line: every request (all services, the token too) waits this
    // long before being served, apart from any stall; 0 = off (default).
    // clear_faults leaves it as it is.
    void set_latency(std::chrono::milliseconds delay);
    // Writes (and deletes) of this one document answer `http_status` with
    // the service's error body; in a batch only that write fails.
    void fail_document(const std::string& collection, const std::string& id, int http_status);
    // Any request whose path (after the service prefix: "entries/5",
    // "transfers/3", "accounts") starts with prefix answers http_status.
    void reject_path_prefix(const std::string& prefix, int http_status);
    // Every collection listing answers an empty page with a new nextPageToken.
    void set_endless_empty_pages(bool on);
    void clear_faults(); // all of the above off (listens again)

    // Malformed or failed Firestore answers, one request each:
    //   unavailable_503      answers 503 before doing anything
    //   stall                waits (the random faults' stall time) before answering
    //   empty_answer         does the work, then answers 200 with an empty body
    //   page_without_token   a list page loses its nextPageToken
    //   batch_without_status a :batchWrite is applied, its answer has no status list
    //   query_ignores_cursor a runQuery is answered as if it had no startAt
    //                        (injected only, never drawn at random)
    //   batch_get_leaves_one_out  a :batchGet answer lacks its last document
    //   batch_get_repeats_one     a :batchGet answer names its first document twice
    //                        (both injected only)
    // and lost answers of Realtime Database writes (PUT, PATCH, DELETE),
    // injected only, each met by the next write that succeeds:
    //   rtdb_write_cut_answer  the write is applied, its answer breaks off
    //                          after the headers and the first bytes
    //   rtdb_write_no_answer   the write is applied, the connection is
    //                          closed before a byte of the answer
    enum class Fault {
        unavailable_503,
        stall,
        empty_answer,
        page_without_token,
        batch_without_status,
        query_ignores_cursor,
        batch_get_leaves_one_out,
        batch_get_repeats_one,
        rtdb_write_cut_answer,
        rtdb_write_no_answer
    };
    // The next `count` Firestore requests the fault applies to meet it (a
    // database fault: the next `count` database writes).
    void inject_fault(Fault f, int count = 1);
    // Every Firestore request meets one of the faults that apply to it with
    // the given probability, drawn from a generator seeded with `seed`;
    // probability 0 switches this off (clear_faults too).
    void set_random_faults(unsigned long long seed, double probability,
                           std::chrono::milliseconds stall = std::chrono::milliseconds(30));
    std::size_t faults_injected() const;

    // --- Google's emulators (support/real_emulators.h) ---
    // From here on the Firestore and Authentication methods above seed and
    // inspect the real emulators, use_as_emulator points those two services
    // there, and the counters and faults that only this server can answer
    // fail the test, naming themselves. The token endpoint and the Realtime
    // Database stay here. Call once, before requests are served.
    void use_real_emulators(std::shared_ptr<RealEmulators> real);
    std::shared_ptr<const RealEmulators> real_emulators() const; // null on the stand-in alone

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Sets the three emulator variables to a stand-in for its lifetime.
class EmulatorEnv {
public:
    explicit EmulatorEnv(const StandInCloud& cloud);
    ~EmulatorEnv();
    EmulatorEnv(const EmulatorEnv&) = delete;
    EmulatorEnv& operator=(const EmulatorEnv&) = delete;
};

// A throw-away RSA key (2048 bits, made once per process).
struct TestRsaKey {
    std::string private_pem; // PKCS#8
    std::string public_pem;  // SubjectPublicKeyInfo
};
const TestRsaKey& test_rsa_key();

struct TestKeyOptions {
    bool write_firebase_json = true;
    // Web-app configuration written to firebase.json (when written). Default:
    // {"projectId": <project>, "databaseURL": "https://<project>-default-rtdb.firebaseio.com"}.
    std::optional<nlohmann::json> firebase_json;
    bool include_private_key = true;
    std::string key_file_name = "firebase_key.json";
    // Installs the key's public half as the stand-in's token-verification key.
    bool register_with_server = true;
};

struct TestKeyFiles {
    std::filesystem::path key_file;
    std::filesystem::path firebase_json; // empty when not written
    std::string client_email;
    std::string project_id;
};

// Writes a service-account key (token_uri pointing at the stand-in) and
// optionally firebase.json into folder (created when missing).
TestKeyFiles write_test_key(const std::filesystem::path& folder, StandInCloud& cloud,
                            const TestKeyOptions& options = {});

// Firestore field map from a JSON object of plain values (tests' shorthand):
// {"a": 1, "b": "x", "c": true, "d": null, "e": 1.5}.
cloud::FieldMap fields_from_json(const nlohmann::json& object);

} // namespace zorvik::test
