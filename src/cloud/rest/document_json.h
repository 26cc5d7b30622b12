#pragma once
// Firestore's JSON form of document fields: the tree-based encoding and
// decoding every answer goes through, and a reader of listing pages that
// builds the documents straight from the answer's text, without a tree (a
// first download reads every document of a collection this way).
#include "cloud/rest/values.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik::cloud {

nlohmann::json encode_value(const FieldValue& v);
nlohmann::json encode_fields(const FieldMap& fields);
// Whole numbers, reals, texts, null, booleans and times as FieldValue; maps,
// arrays and geo points as the compact JSON text of their value.
FieldValue decode_value(const nlohmann::json& v);
FieldMap decode_fields(const nlohmann::json& fields);
// About the encoded size of a JSON value, without encoding it.
size_t approx_json_bytes(const nlohmann::json& j);

// One entry of a page's `documents`, as its text gives it.
struct ScannedDocument {
    std::optional<std::string> name;
    std::optional<std::string> update_time;
    std::optional<std::string> create_time;
    bool has_fields = false;
    FieldMap fields;
    size_t fields_bytes = 0; // approx_json_bytes of the `fields` object
};

struct ScannedPage {
    bool has_documents = false;
    std::vector<ScannedDocument> documents;
    std::optional<std::string> next_page_token;
};

// A listing page read from its text, to exactly what decode_fields gives
// over the parsed tree. nullopt for a page of any other form than the
// service's plain one (no object, a key given twice, a value of another type
// than the service writes, text that is no JSON): the caller then reads it
// through the tree, which also says what is wrong with it.
std::optional<ScannedPage> scan_listing_page(std::string_view text);

} // namespace zorvik::cloud
