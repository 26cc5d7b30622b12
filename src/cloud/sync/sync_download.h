#pragma once
// Download and merge of entries, shortage, users and departments (sync_download.cpp).

namespace zorvik::cloud {

int download_entries_from_firestore();
int download_shortage_from_firestore();
int download_users_from_firestore();
int download_departments_from_firestore();
bool download_all_from_firestore();
// Whether this thread's last download_all_from_firestore read every collection.
bool last_download_was_complete();

} // namespace zorvik::cloud
