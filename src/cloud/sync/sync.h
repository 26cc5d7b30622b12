#pragma once
// Mirror of the local tables into Firestore: uploads, the download and merge,
// and the retry queues. Every operation opens its own database connection.
//
// One include for the callers (windows, workers, account operations); each
// function is declared in the header of the file that defines it.
#include "cloud/sync/retry_queues.h"
#include "cloud/sync/sync_download.h"
#include "cloud/sync/sync_upload.h"
