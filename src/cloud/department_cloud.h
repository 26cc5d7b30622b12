#pragma once
// Deleting the cloud document of a department name that no longer exists
// here (renamed or deleted), with a retry queue: without it the next
// download would bring the old name back into the departments table.
#include "core/db.h"

#include <string>

namespace zorvik::cloud {

// Deletes departments/{name}. Nothing to do (true) when the name exists
// locally again or can never be a document. A failure queues the name in
// pending_department_delete and answers false.
bool delete_department_in_firestore(const std::string& name);

// Retries up to max_batch queued names; the number deleted.
int process_pending_department_delete_once(int max_batch = 20);

// True when the name waits in the queue: a download must not insert it.
bool department_delete_pending(db::Connection& c, const std::string& name);

} // namespace zorvik::cloud
