#pragma once
// Operations on the three cloud services of one project, over their REST
// APIs. Every call returns a Status/Result; none throws to its caller.
//
// Contract used by synchronisation, workers, account and transfer code.
#include "cloud/rest/values.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvik::cloud {

struct Credentials; // service-account key (credentials.h)
class CloudApp;     // the default application instance

// --- Instance (at most one per process; creation, probing and deletion serialised) ---
bool instance_exists();
std::shared_ptr<CloudApp> get_default_instance();
Result<std::shared_ptr<Credentials>> load_credentials(const std::filesystem::path& key_file);
// Fails when an instance already exists.
Status create_default_instance(std::shared_ptr<Credentials> creds, const std::string& database_url);
void delete_default_instance();

// --- Firestore (documents of the default database) ---
class FirestoreClient {
public:
    explicit FirestoreClient(std::shared_ptr<CloudApp> app);
    ~FirestoreClient();

    // Create or replace the whole document: fields absent from the map disappear.
    Status write(const std::string& collection, const std::string& doc_id, const FieldMap& fields);
    // Only the named fields change; an absent document is created with them.
    Status merge(const std::string& collection, const std::string& doc_id, const FieldMap& fields);
    // Deleting an absent document succeeds.
    Status remove(const std::string& collection, const std::string& doc_id);
    // Every document of the collection once (pages followed). Only a listing
    // whose every page is well-formed counts: an answer that is no JSON
    // object, a document without its name or update time, a repeated token,
    // or empty pages handed out without end fail the whole listing. An empty
    // last page (no token) after a full one is the end: the service answers
    // a collection of a whole number of pages that way.
    Result<std::vector<Document>> stream(const std::string& collection);
    // The same listing, each page handed to on_page as it arrives (only one
    // page held at a time; empty pages are not handed over). on_page
    // returning false ends the listing with the failure "stopped". Answers
    // the number of documents handed over.
    using PageSink = std::function<bool(std::vector<Document>&&)>;
    Result<size_t> stream_pages(const std::string& collection, const PageSink& on_page);
    // Documents whose `field` holds a value of at_least's type that is at
    // least at_least (others, and those without the field, are not served),
    // in order of the field then the document name, page_size per request,
    // each page to on_page as in stream_pages. Served by the single-field
    // index the service keeps by itself. Every page must continue strictly
    // after the previous one: an answer that repeats or goes back fails the
    // call instead of looping. at_least may not be null or NaN. read_time,
    // when given, receives the service's time of the first answer (when the
    // query began), normalised as normalise_timestamp does.
    Result<size_t> query_pages(const std::string& collection, const std::string& field, const FieldValue& at_least,
                               int page_size, const PageSink& on_page, std::string* read_time = nullptr);
    // The same over a field that holds service times (timestampValue):
    // documents whose `field` is a time at or after at_least_utc (RFC 3339),
    // in order of that time then the document name. Texts, numbers and
    // documents without the field are not served; times are compared as
    // times, whatever form the service writes them in.
    Result<size_t> query_pages_after_time(const std::string& collection, const std::string& field,
                                          const std::string& at_least_utc, int page_size, const PageSink& on_page,
                                          std::string* read_time = nullptr);
    // The service's current time (normalised), at the cost of one billed
    // read: the read time of a query that finds nothing.
    Result<std::string> service_time();
    // Several documents in one request (or one per 100 different names),
    // answered in the order asked; nullopt where the service says a document
    // does not exist. Every name asked must be answered exactly once, found
    // or missing, else the whole call fails. Names may repeat.
    Result<std::vector<std::optional<Document>>> read_many(
        const std::vector<std::pair<std::string, std::string>>& collection_and_ids);
    // One document; nullopt when the service says it does not exist.
    Result<std::optional<Document>> read(const std::string& collection, const std::string& doc_id);
    // The same within the given time-outs (a window waiting for the answer).
    Result<std::optional<Document>> read(const std::string& collection, const std::string& doc_id,
                                         std::chrono::milliseconds connect_timeout,
                                         std::chrono::milliseconds total_timeout);

    // Compare-and-set writes: create only (the document must not exist), or
    // only while the document is unchanged since the update time given.
    struct Precondition {
        enum class Kind { none, must_not_exist, update_time };
        Kind kind = Kind::none;
        std::string update_time;
        static Precondition create_only() { return {Kind::must_not_exist, {}}; }
        static Precondition unchanged_since(std::string t) { return {Kind::update_time, std::move(t)}; }
    };
    struct WriteOutcome {
        bool ok = false;
        bool precondition_failed = false; // the document exists / changed / is gone
        std::string update_time;          // of the written document (writes only)
        std::string error;
        // The service's time stored in the first server-time field, normalised
        // (empty when none was asked).
        std::string server_time = {};
        explicit operator bool() const { return ok; }
    };
    // The precondition travels in the body of a one-write commit: the
    // emulator misreads currentDocument.updateTime in a PATCH query string.
    // Each of server_time_fields is set by the service to its time of the
    // request (a timestampValue), whatever the map holds under that name.
    WriteOutcome write_checked(const std::string& collection, const std::string& doc_id, const FieldMap& fields,
                               const Precondition& pre, const std::vector<std::string>& server_time_fields = {});

    // Independent writes in as few requests as allowed; one result per
    // write, in order. A write counts as done only when the answer's status
    // list has an entry for it saying so.
    struct Write {
        std::string collection;
        std::string doc_id;
        FieldMap fields;
        Precondition pre = {};
        bool remove = false; // a delete instead of a whole-document write
        // Set by the service to its time of the request (not for a delete).
        std::vector<std::string> server_time_fields = {};
        // Fields whose text (RFC 3339, UTC) is sent as a time (timestampValue):
        // a service time read earlier, written back as it was.
        std::vector<std::string> timestamp_fields = {};
    };
    // One write of any form above, as a one-write commit.
    WriteOutcome write_checked(const Write& w);
    std::vector<WriteOutcome> write_many_checked(const std::vector<Write>& writes);
    std::vector<Status> write_many(const std::vector<Write>& writes);

    std::shared_ptr<CloudApp> app() const { return m_app; }

private:
    std::shared_ptr<CloudApp> m_app;
};

// --- Realtime Database (through the default instance's database URL) ---
// Absent values read as JSON null.
Result<nlohmann::json> rtdb_read(const std::string& path, bool shallow = false);
Status rtdb_write(const std::string& path, const nlohmann::json& value);
Status rtdb_update(const std::string& path, const nlohmann::json& children);
Status rtdb_delete(const std::string& path);

// The same with per-call time-outs (the transfer windows wait a bounded time).
struct RtdbCallOptions {
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::chrono::milliseconds> total_timeout;
};
Result<nlohmann::json> rtdb_read(const std::string& path, const RtdbCallOptions& options);
Status rtdb_write(const std::string& path, const nlohmann::json& value, const RtdbCallOptions& options);

// Compare-and-set: a read that also answers the location's ETag, and a
// write or delete carried out only while the location still has that ETag.
struct TaggedValue {
    nlohmann::json value; // null when absent
    std::string etag;
};
enum class ConditionalOutcome { Done, Changed }; // Changed: 412, another writer came first
Result<TaggedValue> rtdb_read_tagged(const std::string& path, const RtdbCallOptions& options = {});
Result<ConditionalOutcome> rtdb_write_if_match(const std::string& path, const nlohmann::json& value,
                                               const std::string& etag, const RtdbCallOptions& options = {});
Result<ConditionalOutcome> rtdb_delete_if_match(const std::string& path, const std::string& etag,
                                                const RtdbCallOptions& options = {});

// A query (orderBy, equalTo, startAt, endAt, limitTo...; values as JSON
// text, e.g. {"orderBy", "\"verified\""}). http_status tells a refusal (400:
// no index rule) from a lost connection (0).
struct RtdbQueryResult {
    bool ok = false;
    nlohmann::json value;
    std::string error;
    long http_status = 0;
};
RtdbQueryResult rtdb_query(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
                           const RtdbCallOptions& options = {});

// --- Authentication ---
struct AuthAccount {
    std::string uid;
    std::string email;
    std::string display_name;
};
// Failure (text containing the service's code, e.g. "USER_NOT_FOUND") when none exists.
Result<AuthAccount> auth_get_user_by_email(const std::string& email);
// Failure texts carry the service's code: "EMAIL_EXISTS", "WEAK_PASSWORD", "INVALID_EMAIL", ...
Result<AuthAccount> auth_create_user(const std::string& email, const std::string& password,
                                     const std::string& display_name);

} // namespace zorvik::cloud
