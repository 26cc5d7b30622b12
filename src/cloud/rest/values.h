#pragma once
// Field values and results passed to and from the cloud services.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace zorvik::cloud {

// null, boolean, whole number, real, text. A whole number travels to
// Firestore as integerValue. A time the service stored (timestampValue)
// reads back as text in the one form of normalise_timestamp.
using FieldValue = std::variant<std::monostate, bool, int64_t, double, std::string>;
using FieldMap = std::map<std::string, FieldValue>;

struct Document {
    std::string id;
    FieldMap fields;
    // The service's time of the document's last write, exactly as it answered
    // it (RFC 3339, Z-normalised); the precondition of a later conditional write.
    std::string update_time = {};
    std::string create_time = {}; // of its creation; equal to update_time while never changed
};

// Success, or a failure with a readable text. Connection-type failures
// (refused, unreachable, time-out, TLS, HTTP 503) have texts that contain one
// of "timeout", "failed to connect", "503", "connection" or "handshaker".
struct Status {
    bool ok = true;
    std::string error;
    static Status success() { return {}; }
    static Status failure(std::string e) { return {false, std::move(e)}; }
    explicit operator bool() const { return ok; }
};

template <class T>
struct Result {
    bool ok = false;
    T value{};
    std::string error;
    static Result success(T v) { return {true, std::move(v), {}}; }
    static Result failure(std::string e) { return {false, T{}, std::move(e)}; }
    explicit operator bool() const { return ok; }
};

// An RFC 3339 time as "YYYY-MM-DDTHH:MM:SS.ffffffZ": UTC, always six
// fraction digits (finer ones cut, as the service stores them), so two such
// texts compare as the times they name. A text that is no such time comes
// back unchanged.
std::string normalise_timestamp(const std::string& text);
// True when normalise_timestamp can read the text as a time.
bool is_timestamp(const std::string& text);

// True when an error text is one of a lost connection (the uploads' rule).
bool is_connection_error(const std::string& error_text);

} // namespace zorvik::cloud
