#pragma once
// Download and merge of entries, shortage, users and departments (sync_download.cpp).

namespace zorvik::cloud {

int download_entries_from_firestore();
int download_shortage_from_firestore();
int download_users_from_firestore();
int download_departments_from_firestore();
bool download_all_from_firestore();

} // namespace zorvik::cloud
