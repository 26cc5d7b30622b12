#include "cloud/sync/sync_layouts.h"

#include <QCryptographicHash>
#include <QByteArray>

#include <cmath>
#include <cstdio>

namespace zorvik::cloud {
namespace {

FieldValue text_or_default(const db::Row& row, const char* col, const char* def = "")
{
    if (!row.has(col))
        return std::string(def);
    return to_field(row.get(col));
}

std::string shown(const db::Value& v)
{
    return v.is_null() ? std::string("None") : "'" + v.text() + "'";
}

// Whole number for a layout field. A missing column gives `def`; a null gives
// `null_value` when one is allowed, otherwise the row fails.
Result<int64_t> whole_field(const db::Row& row, const char* col, int64_t def,
                            std::optional<int64_t> null_value, const std::string& what)
{
    if (!row.has(col))
        return Result<int64_t>::success(def);
    const db::Value& v = row.get(col);
    if (v.is_null() && null_value)
        return Result<int64_t>::success(*null_value);
    if (auto w = whole_number(v))
        return Result<int64_t>::success(*w);
    return Result<int64_t>::failure(std::string(col) + " of " + what + " is not a whole number: " +
                                    shown(v));
}

std::string row_label(const char* kind, const db::Row& row)
{
    return std::string(kind) + " " + row.get("id").text("None");
}

const FieldValue* find(const FieldMap& m, const char* key)
{
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
}

db::Value column_from(const FieldMap& m, const char* key, const db::Value& def = db::Value(""))
{
    const FieldValue* f = find(m, key);
    return f ? to_db_value(*f) : def;
}

std::string field_shown(const FieldValue& v)
{
    if (std::holds_alternative<std::monostate>(v))
        return "None";
    if (auto s = std::get_if<std::string>(&v))
        return "'" + *s + "'";
    if (auto b = std::get_if<bool>(&v))
        return *b ? "True" : "False";
    return to_db_value(v).text();
}

template <class T>
using DocResult = Result<std::optional<T>>;

DocResult<DownloadedRow> fail_doc(const std::string& e) { return DocResult<DownloadedRow>::failure(e); }

// The record id of a batch or shortage document: its `id` field, or the
// document id when the field is absent.
Result<int64_t> record_id_of(const Document& doc)
{
    if (const FieldValue* f = find(doc.fields, "id")) {
        if (auto w = whole_number(*f))
            return Result<int64_t>::success(*w);
        return Result<int64_t>::failure("document " + doc.id + ": id is not a whole number: " +
                                        field_shown(*f));
    }
    if (auto w = whole_number(FieldValue(doc.id)))
        return Result<int64_t>::success(*w);
    return Result<int64_t>::failure("document id is not a whole number: '" + doc.id + "'");
}

bool marked_deleted(const FieldMap& m)
{
    const FieldValue* f = find(m, "deleted");
    if (!f)
        return false;
    if (auto b = std::get_if<bool>(f))
        return *b;
    auto w = whole_number(*f);
    return w && *w != 0;
}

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

// --- uploads ---

Result<FieldMap> entry_document(const db::Row& row)
{
    const std::string what = row_label("entry", row);
    auto id = whole_field(row, "id", 0, std::nullopt, what);
    if (!id)
        return Result<FieldMap>::failure(id.error);
    // A batch recorded without a quantity (machine pause) counts as 0; text
    // that is no number fails this row only.
    auto qty = whole_field(row, "qty", 0, 0, what);
    if (!qty)
        return Result<FieldMap>::failure(qty.error);
    FieldMap d;
    d["id"] = id.value;
    for (const char* c : {"article", "card", "color", "size", "component", "print_opt", "date",
                          "user", "department", "ref", "completed_at"})
        d[c] = text_or_default(row, c);
    d["qty"] = qty.value;
    d["status"] = text_or_default(row, "status", "New");
    bool locked = false;
    if (row.has("ref_locked")) {
        const db::Value& v = row.get("ref_locked");
        if (auto w = whole_number(v))
            locked = *w != 0;
        else
            locked = v.is_text() && !v.text().empty();
    }
    d["ref_locked"] = locked;
    return Result<FieldMap>::success(std::move(d));
}

Result<FieldMap> shortage_document(const db::Row& row)
{
    const std::string what = row_label("shortage", row);
    auto id = whole_field(row, "id", 0, std::nullopt, what);
    if (!id)
        return Result<FieldMap>::failure(id.error);
    auto qty = whole_field(row, "qty", 0, 0, what);
    if (!qty)
        return Result<FieldMap>::failure(qty.error);
    FieldMap d;
    d["id"] = id.value;
    for (const char* c : {"article", "card", "component", "size", "notes", "date_added",
                          "resolved_date", "color", "department", "ref"})
        d[c] = text_or_default(row, c);
    d["qty"] = qty.value;
    d["status"] = text_or_default(row, "status", "Active");
    return Result<FieldMap>::success(std::move(d));
}

std::string user_current_status(const db::Row& row, const Date& today)
{
    if (row.has("suspended")) {
        auto s = whole_number(row.get("suspended"));
        if (s && *s != 0)
            return "suspended";
    }
    const std::string a = row.get("leave_start").text(), b = row.get("leave_end").text();
    if (!a.empty() && !b.empty()) {
        auto da = parse_date(a), dbd = parse_date(b);
        if (da && dbd && *da <= today && today <= *dbd)
            return "on_leave";
    }
    return "active";
}

Result<FieldMap> user_document(const db::Row& row, const Date& today)
{
    const std::string what = "user " + row.get("username").text("None");
    auto id = whole_field(row, "id", 0, std::nullopt, what);
    if (!id)
        return Result<FieldMap>::failure(id.error);
    auto cap = whole_field(row, "can_access_patterns", 0, 0, what);
    if (!cap)
        return Result<FieldMap>::failure(cap.error);
    auto sus = whole_field(row, "suspended", 0, 0, what);
    if (!sus)
        return Result<FieldMap>::failure(sus.error);
    FieldMap d;
    d["id"] = id.value;
    for (const char* c : {"username", "password", "fullname", "mobile", "email", "department",
                          "leave_start", "leave_end"})
        d[c] = text_or_default(row, c);
    d["role"] = text_or_default(row, "role", "user");
    d["can_access_patterns"] = cap.value;
    d["suspended"] = sus.value;
    d["current_status"] = user_current_status(row, today);
    return Result<FieldMap>::success(std::move(d));
}

FieldMap department_document(const std::string& name)
{
    return FieldMap{{"name", name}};
}

Result<FieldMap> pattern_document(const db::Row& row)
{
    const std::string what = row_label("pattern", row);
    auto id = whole_field(row, "id", 0, std::nullopt, what);
    if (!id)
        return Result<FieldMap>::failure(id.error);
    auto locked = whole_field(row, "locked", 0, 0, what);
    if (!locked)
        return Result<FieldMap>::failure(locked.error);
    FieldMap d;
    d["id"] = id.value;
    for (const char* c : {"ref", "mould", "article", "size", "name", "note", "created_by",
                          "created_at", "date", "department", "delivered_by", "delivered_at"})
        d[c] = text_or_default(row, c);
    d["status"] = text_or_default(row, "status", "Waiting");
    d["locked"] = locked.value;
    return Result<FieldMap>::success(std::move(d));
}

Result<FieldMap> transfer_log_document(const db::Row& row)
{
    FieldMap d;
    for (const char* c : {"origin_id", "new_id"}) {
        const db::Value& v = row.get(c);
        if (v.is_null()) {
            d[c] = std::monostate{};
        } else if (auto w = whole_number(v)) {
            d[c] = *w;
        } else {
            return Result<FieldMap>::failure(std::string(c) + " of transfer_log " +
                                             row.get("id").text("None") +
                                             " is not a whole number: " + shown(v));
        }
    }
    for (const char* c : {"from_dept", "to_dept", "ref", "transfer_type", "created_by", "created_at"})
        d[c] = row.get(c).text();
    return Result<FieldMap>::success(std::move(d));
}

Result<FieldMap> document_for_table(const std::string& table, const db::Row& row, const Date& today)
{
    if (table == "entries")
        return entry_document(row);
    if (table == "shortage")
        return shortage_document(row);
    if (table == "users")
        return user_document(row, today);
    if (table == "patterns")
        return pattern_document(row);
    if (table == "transfer_log")
        return transfer_log_document(row);
    return Result<FieldMap>::failure("no document layout for table " + table);
}

std::string row_document_id(const db::Row& row)
{
    return row.get("id").text();
}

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
    const QByteArray h = QCryptographicHash::hash(
        QByteArray(canon.data(), static_cast<qsizetype>(canon.size())), QCryptographicHash::Sha256);
    std::string fp = h.toHex().left(32).toStdString();
    if (!status.empty())
        fp += "|" + status;
    return fp;
}

bool same_content(const std::string& a, const std::string& b)
{
    return a.substr(0, a.find('|')) == b.substr(0, b.find('|'));
}

// --- download ---

Result<std::optional<DownloadedRow>> entry_row_from_document(const Document& doc)
{
    using R = DocResult<DownloadedRow>;
    if (doc.fields.empty())
        return R::success(std::nullopt);
    const FieldMap& f = doc.fields;
    auto id = record_id_of(doc);
    if (!id)
        return fail_doc(id.error);
    DownloadedRow r;
    r.id = id.value;
    auto& c = r.columns;
    c.emplace_back("id", db::Value(static_cast<long long>(id.value)));
    for (const char* k : {"article", "card", "color", "size"})
        c.emplace_back(k, column_from(f, k));
    c.emplace_back("qty", column_from(f, "qty", db::Value(0)));
    for (const char* k : {"component", "print_opt", "date"})
        c.emplace_back(k, column_from(f, k));
    c.emplace_back("status", column_from(f, "status", db::Value("New")));
    for (const char* k : {"user", "ref", "department"})
        c.emplace_back(k, column_from(f, k));
    int64_t locked = 0;
    if (const FieldValue* v = find(f, "ref_locked")) {
        auto w = whole_number(*v);
        if (!w)
            return fail_doc("document " + doc.id + ": ref_locked cannot be converted to an integer: " +
                            field_shown(*v));
        locked = *w;
    }
    c.emplace_back("ref_locked", db::Value(static_cast<long long>(locked)));
    if (find(f, "completed_at"))
        c.emplace_back("completed_at", column_from(f, "completed_at"));
    return R::success(std::move(r));
}

Result<std::optional<DownloadedRow>> shortage_row_from_document(const Document& doc)
{
    using R = DocResult<DownloadedRow>;
    if (doc.fields.empty())
        return R::success(std::nullopt);
    const FieldMap& f = doc.fields;
    auto id = record_id_of(doc);
    if (!id)
        return fail_doc(id.error);
    DownloadedRow r;
    r.id = id.value;
    auto& c = r.columns;
    c.emplace_back("id", db::Value(static_cast<long long>(id.value)));
    for (const char* k : {"article", "card", "component", "size"})
        c.emplace_back(k, column_from(f, k));
    c.emplace_back("qty", column_from(f, "qty", db::Value(0)));
    for (const char* k : {"notes", "date_added"})
        c.emplace_back(k, column_from(f, k));
    c.emplace_back("status", column_from(f, "status", db::Value("Active")));
    for (const char* k : {"color", "ref", "department"})
        c.emplace_back(k, column_from(f, k));
    if (find(f, "resolved_date"))
        c.emplace_back("resolved_date", column_from(f, "resolved_date"));
    return R::success(std::move(r));
}

Result<std::optional<DownloadedRow>> user_row_from_document(const Document& doc)
{
    using R = DocResult<DownloadedRow>;
    const FieldMap& f = doc.fields;
    if (f.empty())
        return R::success(std::nullopt);
    const FieldValue* name = find(f, "username");
    const std::string username = name ? to_db_value(*name).text() : std::string();
    // Accounts removed on some workstation stay removed: the mark is the
    // only trace of the removal the cloud keeps.
    if (username.empty() || marked_deleted(f))
        return R::success(std::nullopt);
    DownloadedRow r;
    r.username = username;
    if (const FieldValue* v = find(f, "id")) {
        auto w = whole_number(*v);
        if (!w)
            return fail_doc("user " + username + ": id is not a whole number: " + field_shown(*v));
        r.id = *w;
    }
    auto whole_or_zero = [&](const char* k) -> Result<int64_t> {
        const FieldValue* v = find(f, k);
        if (!v || std::holds_alternative<std::monostate>(*v))
            return Result<int64_t>::success(0);
        if (auto w = whole_number(*v))
            return Result<int64_t>::success(*w);
        return Result<int64_t>::failure("user " + username + ": " + k +
                                        " is not a whole number: " + field_shown(*v));
    };
    auto sus = whole_or_zero("suspended");
    if (!sus)
        return fail_doc(sus.error);
    auto& c = r.columns;
    c.emplace_back("id", db::Value(static_cast<long long>(r.id)));
    c.emplace_back("username", db::Value(username));
    c.emplace_back("password", column_from(f, "password"));
    c.emplace_back("role", column_from(f, "role", db::Value("user")));
    for (const char* k : {"fullname", "mobile", "email", "department"})
        c.emplace_back(k, column_from(f, k));
    c.emplace_back("suspended", db::Value(static_cast<long long>(sus.value)));
    for (const char* k : {"leave_start", "leave_end"})
        c.emplace_back(k, column_from(f, k));
    if (find(f, "can_access_patterns")) {
        auto cap = whole_or_zero("can_access_patterns");
        if (!cap)
            return fail_doc(cap.error);
        c.emplace_back("can_access_patterns", db::Value(static_cast<long long>(cap.value)));
    }
    return R::success(std::move(r));
}

bool is_optional_carried_column(const std::string& table, const std::string& column)
{
    return (table == "entries" && column == "completed_at") ||
           (table == "shortage" && column == "resolved_date") ||
           (table == "users" && column == "can_access_patterns");
}

} // namespace zorvik::cloud
