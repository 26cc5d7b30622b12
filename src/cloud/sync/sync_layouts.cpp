/*
 * Converts values between database rows and cloud documents, picks document ids for rows, and
 * reduces a document to a text fingerprint for comparing versions. Both whole_number overloads
 * share one set of rules, since the field version goes through to_db_value. Fingerprints keep
 * current_status outside the hash, so same_content can tell a change of status alone from a change
 * of content.
 */
#include "cloud/sync/sync_layouts.h"

#include <openssl/sha.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zorvik::cloud {
namespace {

// The leading letter keeps types apart: integer 1 gives "i1", text "1" gives "s1" and true gives
// "bt".
void append_value(std::string& out, const FieldValue& v)
{
    if (std::holds_alternative<std::monostate>(v)) {
        out += 'n';
    } else if (const bool* b = std::get_if<bool>(&v)) {
        out += *b ? "bt" : "bf";
    } else if (const int64_t* i = std::get_if<int64_t>(&v)) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, *i);
        out += 'i';
        out.append(buf, r.ptr);
    } else if (const double* d = std::get_if<double>(&v)) {
        char buf[40];
        // Seventeen significant digits are enough to tell any two different finite doubles apart.
        std::snprintf(buf, sizeof buf, "d%.17g", *d);
        out += buf;
    } else {
        out += 's';
        out += std::get<std::string>(v);
    }
}

} // namespace

std::optional<int64_t> whole_number(const db::Value& v)
{
    if (v.is_int())
        return std::get<int64_t>(v.raw());
    if (v.is_real()) {
        const double d = std::get<double>(v.raw());
        // The bound sits just under 2^63, about 9.223e18; casting a double beyond the int64_t
        // range is undefined behaviour.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
        // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(std::trunc(d));
    }
    if (v.is_text())
        return v.int_if_whole();
    return std::nullopt;
}

std::optional<int64_t> whole_number(const FieldValue& v)
{
    if (auto b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    return whole_number(to_db_value(v));
}

FieldValue to_field(const db::Value& v)
{
    if (v.is_int())
        return std::get<int64_t>(v.raw());
    if (v.is_real())
        return std::get<double>(v.raw());
    if (v.is_text())
        return std::get<std::string>(v.raw());
    return std::monostate{};
}

db::Value to_db_value(const FieldValue& v)
{
    // The database side gets 1 or 0, so a bool that returns through to_field is an integer and
    // fingerprints differently.
    if (auto b = std::get_if<bool>(&v))
        return db::Value(static_cast<int64_t>(*b ? 1 : 0));
    if (auto i = std::get_if<int64_t>(&v))
        return db::Value(static_cast<long long>(*i));
    if (auto d = std::get_if<double>(&v))
        return db::Value(*d);
    if (auto s = std::get_if<std::string>(&v))
        return db::Value(*s);
    return db::Value();
}

std::string row_document_id(const db::Row& row) { return row.get("id").text(); }

std::string user_document_id(const db::Row& row)
{
    const std::string name = row.get("username").text();
    // A user without a username falls back to the row's id.
    return name.empty() ? row.get("id").text() : name;
}

std::string fingerprint(const FieldMap& doc)
{
    // Every download fingerprints each document it reads: the text is built
    // in a buffer kept by the thread.
    thread_local std::string canon;
    canon.clear();
    std::string status;
    for (const auto& [k, v] : doc) {
        // Bookkeeping fields, not the record: a version differs only by its content.
        if (k == "last_synced" || k == "deleted" || k == "deleted_at" || k == "last_status_sync" ||
            k == "server_time" || k == "origin")
            continue;
        if (k == "current_status") {
            // Set aside with its type letter, so a null status still leaves "n" while a missing
            // field leaves nothing.
            append_value(status, v);
            continue;
        }
        canon += k;
        canon += '\x1f';
        append_value(canon, v);
        canon += '\x1e';
    }
    // SHA-256, the first half in hex.
    unsigned char h[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(canon.data()), canon.size(), h);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string fp;
    fp.reserve(status.empty() ? 32 : 33 + status.size());
    for (int i = 0; i < 16; ++i) {
        const unsigned char byte = h[i];
        fp += kHex[byte >> 4];
        fp += kHex[byte & 0x0F];
    }
    // Hex digits never contain '|', so the first one always ends the hash, even if the status text
    // has its own.
    if (!status.empty())
        fp += "|" + status;
    return fp;
}

bool same_content(const std::string& a, const std::string& b)
{
    // Without a '|', find returns npos and substr keeps the whole text, so a fingerprint lacking a
    // status still compares by its hash.
    return a.substr(0, a.find('|')) == b.substr(0, b.find('|'));
}

} // namespace zorvik::cloud
