#include "cloud/sync/sync_layouts.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cmath>
#include <cstdio>

namespace zorvik::cloud {
namespace {

void append_value(std::string& out, const FieldValue& v)
{
    struct V {
        std::string& o;
        void operator()(std::monostate) const { o += 'n'; }
        void operator()(bool b) const { o += b ? "bt" : "bf"; }
        void operator()(int64_t i) const { o += 'i' + std::to_string(i); }
        void operator()(double d) const
        {
            char buf[40];
            std::snprintf(buf, sizeof buf, "d%.17g", d);
            o += buf;
        }
        void operator()(const std::string& s) const { o += 's' + s; }
    };
    std::visit(V{out}, v);
}

} // namespace

std::optional<int64_t> whole_number(const db::Value& v)
{
    if (v.is_int())
        return std::get<int64_t>(v.raw());
    if (v.is_real()) {
        const double d = std::get<double>(v.raw());
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return std::nullopt;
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
    return name.empty() ? row.get("id").text() : name;
}

std::string fingerprint(const FieldMap& doc)
{
    std::string canon;
    canon.reserve(512);
    std::string status;
    for (const auto& [k, v] : doc) {
        // Bookkeeping fields, not the record: a version differs only by its content.
        if (k == "last_synced" || k == "deleted" || k == "deleted_at" || k == "last_status_sync" ||
            k == "server_time" || k == "origin")
            continue;
        if (k == "current_status") {
            append_value(status, v);
            continue;
        }
        canon += k;
        canon += '\x1f';
        append_value(canon, v);
        canon += '\x1e';
    }
    const QByteArray h = QCryptographicHash::hash(QByteArray(canon.data(), static_cast<qsizetype>(canon.size())),
                                                  QCryptographicHash::Sha256);
    std::string fp = h.toHex().left(32).toStdString();
    if (!status.empty())
        fp += "|" + status;
    return fp;
}

bool same_content(const std::string& a, const std::string& b)
{
    return a.substr(0, a.find('|')) == b.substr(0, b.find('|'));
}

} // namespace zorvik::cloud
