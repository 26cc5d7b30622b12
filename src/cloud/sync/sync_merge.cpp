/*
 * Compares and merges the local, base and cloud versions of a document field by field, and stores
 * them as text. The base is the version both sides last agreed on; encode_base writes it and
 * decode_content reads it back, so the merge can tell which side changed a field. Stamps and
 * origin tokens ride along as bookkeeping, used to recognise whose write a cloud document is and
 * whether it bypassed the merge, but they are not merged themselves. Conflicts end in the
 * sync_conflicts table and on the console, and those of entries also in the batch history.
 */
#include "cloud/sync/sync_merge.h"

#include "core/batches/entry_history.h"
#include "core/console.h"
#include "core/datetime.h"
#include "cloud/sync/record_kind.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

namespace zorvik::cloud {

using json = nlohmann::json;

// Names not listed here count as content, so a new bookkeeping field has to be added or it will be
// merged and reported as a conflict. `current_status` is left out because it depends on the day
// and can change without an edit.
bool is_content_field(const std::string& k)
{
    return k != "last_synced" && k != "deleted" && k != "deleted_at" && k != "last_status_sync" &&
           k != "current_status" && k != kServerTimeField && k != kOriginField;
}

FieldMap content_of(const FieldMap& doc)
{
    FieldMap out;
    for (const auto& [k, v] : doc)
        if (is_content_field(k))
            out.emplace(k, v);
    return out;
}

FieldMap base_of(const FieldMap& doc)
{
    FieldMap out = content_of(doc);
    for (const char* k : {"last_synced", kServerTimeField, kOriginField})
        if (auto it = doc.find(k); it != doc.end())
            out.emplace(it->first, it->second);
    return out;
}

std::string text_field(const FieldMap& doc, const char* name)
{
    auto it = doc.find(name);
    return it != doc.end() && std::holds_alternative<std::string>(it->second) ? std::get<std::string>(it->second)
                                                                              : std::string();
}

bool went_back(const FieldMap& base, const FieldMap& cloud_doc)
{
    // The stamps are compared as text, which matches time order only while both have the same
    // format. Equal stamps, or a missing one, do not count as going back.
    const std::string was = text_field(base, kServerTimeField), now = text_field(cloud_doc, kServerTimeField);
    return !was.empty() && !now.empty() && now < was;
}

bool blind_rewrite(const FieldMap& base, const FieldMap& cloud_doc)
{
    return !text_field(base, kServerTimeField).empty() && text_field(cloud_doc, kServerTimeField).empty();
}

// Finds fields where the cloud moved away from the base while the local value still equals it,
// leaving out those already in `conflicts`. With base qty 5, local 5 and cloud 3 the result is
// kept 3, lost 5; with local 7 the field is passed over.
std::vector<FieldConflict> taken_back(const FieldMap& base, const FieldMap& local, const FieldMap& cloud,
                                      const std::vector<FieldConflict>& conflicts)
{
    std::vector<FieldConflict> out;
    for (const auto& c : local_kept_over(cloud, base)) { // kept: the cloud's value, lost: the base's
        const bool both =
            std::any_of(conflicts.begin(), conflicts.end(), [&](const FieldConflict& f) { return f.field == c.field; });
        auto l = local.find(c.field);
        const std::optional<FieldValue> lv = l == local.end() ? std::nullopt : std::optional<FieldValue>(l->second);
        if (!both && lv == c.lost)
            out.push_back(c);
    }
    return out;
}

std::vector<FieldConflict> local_kept_over(const FieldMap& local, const FieldMap& cloud)
{
    std::vector<FieldConflict> out;
    std::set<std::string> names;
    for (const auto* m : {&local, &cloud})
        for (const auto& [k, v] : *m)
            if (is_content_field(k))
                names.insert(k);
    for (const auto& k : names) {
        auto l = local.find(k), c = cloud.find(k);
        // A missing field differs from one holding null, and the integer 5 differs from the real
        // 5.0, since variants holding different types compare unequal.
        std::optional<FieldValue> lv = l == local.end() ? std::nullopt : std::optional<FieldValue>(l->second);
        std::optional<FieldValue> cv = c == cloud.end() ? std::nullopt : std::optional<FieldValue>(c->second);
        if (lv != cv)
            out.push_back({k, lv, cv});
    }
    return out;
}

bool same_origin(const FieldMap& sent, const FieldMap& cloud_doc)
{
    // An empty token does not match, so two documents without one are not taken for the same
    // write.
    const std::string token = text_field(sent, kOriginField);
    return !token.empty() && token == text_field(cloud_doc, kOriginField);
}

std::string new_origin_token()
{
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}() ^
                               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    // The generator is shared between threads and each draw changes it, hence the lock. Two draws
    // of 16 hex digits fill 32 characters, and the 33rd holds the terminator.
    std::lock_guard lock(m);
    char buf[33];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                  static_cast<unsigned long long>(gen()));
    return buf;
}

namespace {

// A JSON string as the tree's compact dump writes it (invalid UTF-8
// replaced): plain ASCII as it is, anything else through the tree's writer.
void append_json_string(std::string& out, const std::string& s)
{
    // Bytes from 0x80 up leave the fast path whether char is signed or not: as signed values they
    // are negative and so below 0x20. Without the replace handler, the tree's writer would throw
    // on invalid UTF-8.
    for (const char c : s)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
            out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
            return;
        }
    out += '"';
    out += s;
    out += '"';
}

// The text encode_content gives for the entries `keep` lets through, written
// directly: the same bytes as the tree's dump of {"name": {"s": ...}, ...}
// (names in order, as the map holds them).
template <class Keep>
std::string encode_entries(const FieldMap& fields, const Keep& keep)
{
    std::string out;
    out.reserve(32 * fields.size() + 2);
    out += '{';
    bool first = true;
    for (const auto& [k, v] : fields) {
        if (!keep(k))
            continue;
        if (!first)
            out += ',';
        first = false;
        append_json_string(out, k);
        if (const bool* b = std::get_if<bool>(&v)) {
            out += *b ? ":{\"b\":true}" : ":{\"b\":false}";
        } else if (const int64_t* i = std::get_if<int64_t>(&v)) {
            // Integers are written as text, the form decode_content expects for "i". The longest
            // int64_t takes 20 characters, and to_chars adds no terminator, so the end comes from
            // r.ptr.
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, *i);
            out += ":{\"i\":\"";
            out.append(buf, r.ptr);
            out += "\"}";
        } else if (const double* d = std::get_if<double>(&v)) {
            out += ":{\"d\":";
            out += json(*d).dump();
            out += '}';
        } else if (const std::string* t = std::get_if<std::string>(&v)) {
            out += ":{\"s\":";
            append_json_string(out, *t);
            out += '}';
        } else {
            out += ":{\"n\":null}";
        }
    }
    out += '}';
    return out;
}

} // namespace

std::string encode_content(const FieldMap& content)
{
    return encode_entries(content, [](const std::string&) { return true; });
}

// Gives the text of encode_content(base_of(doc)) without copying the map; this filter and the list
// in base_of have to change together.
std::string encode_base(const FieldMap& doc)
{
    // base_of: the content and the three bookkeeping fields it keeps.
    return encode_entries(doc, [](const std::string& k) {
        return is_content_field(k) || k == "last_synced" || k == kServerTimeField || k == kOriginField;
    });
}

// An unknown or malformed value gives up the whole text instead of dropping the field, because a
// merge would read a missing field as one removed. Empty text means no content is known, while
// "{}" is a document without fields.
std::optional<FieldMap> decode_content(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    json o = json::parse(text, nullptr, false);
    if (!o.is_object())
        return std::nullopt;
    FieldMap out;
    for (const auto& [k, v] : o.items()) {
        if (!v.is_object() || v.size() != 1)
            return std::nullopt;
        const std::string t = v.begin().key();
        const json& x = v.begin().value();
        if (t == "b" && x.is_boolean())
            out[k] = x.get<bool>();
        else if (t == "i" && x.is_string())
            out[k] = static_cast<int64_t>(std::stoll(x.get<std::string>()));
        else if (t == "d" && x.is_number())
            out[k] = x.get<double>();
        else if (t == "s" && x.is_string())
            out[k] = x.get<std::string>();
        else if (t == "n")
            out[k] = std::monostate{};
        else
            return std::nullopt;
    }
    return out;
}

// For people to read, not to be decoded: a null and the text "null" look alike, and 2.5 becomes
// "2.500000".
std::string value_text(const FieldValue& v)
{
    if (std::holds_alternative<bool>(v))
        return std::get<bool>(v) ? "true" : "false";
    if (std::holds_alternative<int64_t>(v))
        return std::to_string(std::get<int64_t>(v));
    if (std::holds_alternative<double>(v))
        return std::to_string(std::get<double>(v));
    if (std::holds_alternative<std::string>(v))
        return std::get<std::string>(v);
    return "null";
}

namespace {

using Opt = std::optional<FieldValue>;

Opt field(const FieldMap& m, const std::string& k)
{
    auto it = m.find(k);
    return it == m.end() ? Opt() : Opt(it->second);
}

// true: the local value wins the conflict (a kind may rank the values of a field).
bool local_wins(const std::string& collection, const std::string& f, const Opt& l, const Opt& c)
{
    const CollectionKind* k = kind_for_collection(collection);
    if (!k || !k->conflict_rank)
        return false;
    // The ranking gets a null pointer for a missing field. Equal ranks leave the cloud's value
    // standing, as does a kind without a ranking.
    const int lr = k->conflict_rank(f, l ? &*l : nullptr), cr = k->conflict_rank(f, c ? &*c : nullptr);
    return lr != cr && lr > cr;
}

} // namespace

// The side that differs from the base wins: with base 10, local 8 and cloud 10 give 8, local 10
// and cloud 7 give 7. Local 8 and cloud 7 is a conflict, where the cloud's 7 is kept unless the
// kind ranks the local value higher. The same change on both sides is no conflict.
MergeResult merge_three_way(const std::string& collection, const FieldMap& local, const FieldMap& base,
                            const FieldMap& cloud)
{
    MergeResult out;
    std::set<std::string> names;
    for (const auto* m : {&local, &base, &cloud})
        for (const auto& [k, v] : *m)
            if (is_content_field(k))
                names.insert(k);
    for (const auto& k : names) {
        const Opt l = field(local, k), b = field(base, k), c = field(cloud, k);
        Opt r;
        if (l == c)
            r = l;
        else if (l == b)
            r = c;
        else if (c == b)
            r = l;
        else if (local_wins(collection, k, l, c)) {
            r = l;
            out.conflicts.push_back({k, l, c});
        } else {
            r = c;
            out.conflicts.push_back({k, c, l});
        }
        // An empty result leaves the field out, which is how a removal survives: a field unchanged
        // here but gone from the cloud disappears from the merged document.
        if (r)
            out.merged.emplace(k, *r);
    }
    return out;
}

namespace {

void note_conflicts(db::Connection& c, const std::string& collection, const std::string& doc_id,
                    const std::string& label, const std::vector<FieldConflict>& conflicts, const char* how)
{
    if (conflicts.empty())
        return;
    // One console line per conflict, whatever the values hold.
    auto text = [](const Opt& v) {
        std::string t = v ? value_text(*v) : std::string();
        for (char& ch : t)
            if (ch == '\n' || ch == '\r')
                ch = ' ';
        return t;
    };
    for (const auto& f : conflicts) {
        c.run("INSERT INTO sync_conflicts (collection, doc_id, field, kept, lost, noted_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              {collection, doc_id, f.field, text(f.kept), text(f.lost), now_iso()});
        // The batch's history shows the value the mirror kept, beside the lost one.
        if (collection == "entries") {
            int64_t id = 0;
            // The whole id must read as a number; for "12a" the history event is skipped, but the
            // conflict row and the console line remain.
            const auto [end, ec] = std::from_chars(doc_id.data(), doc_id.data() + doc_id.size(), id);
            if (ec == std::errc() && end == doc_id.data() + doc_id.size())
                history::record_event(c, id, history::EventKind::Settled, "", {{f.field, text(f.lost), text(f.kept)}});
        }
        // `how` ends with an opening quote, which is closed after the kept value.
        console_line("[Firebase] " + label + " " + doc_id + ": " + f.field + how + text(f.kept) + "', not '" +
                     text(f.lost) + "'");
    }
}

} // namespace

void record_conflicts(db::Connection& c, const std::string& collection, const std::string& doc_id,
                      const std::string& label, const std::vector<FieldConflict>& conflicts)
{
    note_conflicts(c, collection, doc_id, label, conflicts, " was changed on two workstations; kept '");
}

// Differs from record_conflicts only in the console wording; the rows in sync_conflicts do not
// tell the two cases apart.
void record_rewritten(db::Connection& c, const std::string& collection, const std::string& doc_id,
                      const std::string& label, const std::vector<FieldConflict>& conflicts)
{
    note_conflicts(c, collection, doc_id, label, conflicts,
                   " was overwritten by a write that does not merge (the older program or a hand edit); kept '");
}

} // namespace zorvik::cloud
