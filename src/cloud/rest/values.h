#pragma once
// Field values and results passed to and from the cloud services.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace zorvik::cloud {

// null, boolean, whole number, real, text. A whole number travels to
// Firestore as integerValue.
using FieldValue = std::variant<std::monostate, bool, int64_t, double, std::string>;
using FieldMap = std::map<std::string, FieldValue>;

struct Document {
    std::string id;
    FieldMap fields;
    // The service's time of the document's last write, exactly as it answered
    // it (RFC 3339, Z-normalised); the precondition of a later conditional write.
    std::string update_time = {};
    std::string create_time = {};   // of its creation; equal to update_time while never changed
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

// True when an error text is one of a lost connection (the uploads' rule).
bool is_connection_error(const std::string& error_text);

} // namespace zorvik::cloud
