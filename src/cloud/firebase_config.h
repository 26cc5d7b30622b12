#pragma once
// The cloud module's connection state (held by the installed CloudServices,
// cloud_services.h): availability flags, the online flag, the published
// Firestore client and the initialisation of the default application
// instance. The internet probe is in internet_probe.h, the database URL
// candidates in database_urls.h.
//
// Contract used by every other module; implemented in firebase_config.cpp.
#include "cloud/internet_probe.h"

#include <chrono>
#include <memory>
#include <string>

namespace zorvik::cloud {

class FirestoreClient;

inline constexpr const char* ENTRIES_COLLECTION = "entries";
inline constexpr const char* SHORTAGE_COLLECTION = "shortage";
inline constexpr const char* USERS_COLLECTION = "users";
inline constexpr const char* DEPARTMENTS_COLLECTION = "departments";
inline constexpr const char* PATTERNS_COLLECTION = "patterns";
inline constexpr const char* TRANSFER_LOGS_COLLECTION = "transfer_logs";

// Whether Firestore and the Realtime Database may be used: fixed for the run
// (options of the installed cloud state, cloud_services.h).
bool firebase_available();
bool rtdb_available();

// Whether the cloud was last found reachable.
bool is_online();
void set_online(bool online);

// The published client: empty until the first successful init_firebase; never cleared.
std::shared_ptr<FirestoreClient> db_client();

bool init_firebase();
bool is_firebase_ready();

// An instance made without a database URL because every candidate's probe
// met a lost connection is replaced by the first candidate whose probe
// succeeds, tried from init_firebase once the internet probe succeeds, at
// most once per interval (CloudOptions, default 60 s).
bool database_url_pending();

} // namespace zorvik::cloud
