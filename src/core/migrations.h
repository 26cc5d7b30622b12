#pragma once
// Versioned migrations. The layout of the local file is the number of the
// last step applied, kept in PRAGMA user_version. Each feature keeps its
// tables in steps of its own folder (`<feature>_schema.cpp`); the core's
// features are listed in migrations.cpp, a library above the core adds its
// steps with register_steps() before the database is prepared.
//
// Numbers are one sequence over all features: a new step takes the next free
// number, whatever its feature, and a released number never changes (a file
// at layout N has run every step up to N and none above).
#include "core/db.h"

#include <string>
#include <vector>

namespace zorvik::migrations {

struct Step {
    int number;
    const char* what;             // one line: what the step brings
    void (*run)(db::Connection&); // must work on a file of the older program too
};
using Steps = std::vector<Step>;

// Adds steps to the ones this build runs; the same step added again is
// ignored. Throws std::logic_error when a number is taken by another step.
void register_steps(const Steps& steps);

// Every step this build knows, by number.
Steps known_steps();
// The layout this build writes: the number of its last step.
int known_version();

struct Outcome {
    enum class Kind {
        Current,  // nothing to do
        Migrated, // steps ran
        Newer,    // written by a newer version: left as it is
    };
    Kind kind = Kind::Current;
    int found = 0; // user_version before
    int now = 0;   // user_version after
};

// Brings the file to known_version(): each pending step in a transaction of
// its own together with the new user_version, so an interrupted start leaves
// the file at the last whole step. A current file costs one read of the
// header. Throws db::DbError when a step fails (the file stays at the step
// before), std::logic_error before touching the file when the steps are not
// numbered 1, 2, 3... without a gap.
Outcome prepare(db::Connection& c);
// The same with a list of steps of the caller's own (ascending numbers), in
// place of the ones this build knows.
Outcome prepare(db::Connection& c, const Steps& steps);

// The layout the file holds (0: the older program, or a new file).
int file_version(db::Connection& c);

// "This database was written by a newer version of Zorvik Production (layout
// N; this version knows up to M). Install the newer version; the file was
// left as it is."
std::string newer_version_text(int found, int known);

} // namespace zorvik::migrations
