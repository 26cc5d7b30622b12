#include "core/migrations.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace zorvik::migrations {

// Each feature of the core returns its steps from its own folder.
Steps batches_schema_steps();
Steps users_schema_steps();
Steps shortages_schema_steps();
Steps patterns_schema_steps();
Steps transfers_schema_steps();
Steps machine_schema_steps();
Steps mirror_schema_steps();

namespace {

// The core's features, one line each; the order of the lines does not
// matter, the step numbers do.
Steps (*const kCoreFeatures[])() = {
    batches_schema_steps,   users_schema_steps,   shortages_schema_steps, patterns_schema_steps,
    transfers_schema_steps, machine_schema_steps, mirror_schema_steps,
};

std::mutex g_mutex;
Steps g_steps;
bool g_core_added = false;

void add_locked(const Steps& steps)
{
    for (const Step& s : steps) {
        if (s.number <= 0)
            throw std::logic_error(std::string("migration step without a number: ") + s.what);
        auto same = std::find_if(g_steps.begin(), g_steps.end(), [&](const Step& o) { return o.number == s.number; });
        if (same != g_steps.end()) {
            if (same->run == s.run)
                continue;
            throw std::logic_error("migration step " + std::to_string(s.number) + " is taken twice: \"" + same->what +
                                   "\" and \"" + s.what + "\"");
        }
        g_steps.push_back(s);
    }
    std::sort(g_steps.begin(), g_steps.end(), [](const Step& a, const Step& b) { return a.number < b.number; });
}

void add_core_locked()
{
    if (g_core_added)
        return;
    for (auto feature : kCoreFeatures)
        add_locked(feature());
    g_core_added = true;
}

void set_version(db::Connection& c, int v) { c.exec("PRAGMA user_version = " + std::to_string(v)); }

} // namespace

void register_steps(const Steps& steps)
{
    std::lock_guard lock(g_mutex);
    add_core_locked();
    add_locked(steps);
}

Steps known_steps()
{
    std::lock_guard lock(g_mutex);
    add_core_locked();
    return g_steps;
}

int known_version()
{
    const Steps s = known_steps();
    return s.empty() ? 0 : s.back().number;
}

int file_version(db::Connection& c) { return static_cast<int>(c.scalar("PRAGMA user_version").to_int(0)); }

std::string newer_version_text(int found, int known)
{
    return "This database was written by a newer version of Zorvik Production (layout " + std::to_string(found) +
           "; this version knows up to " + std::to_string(known) +
           "). Install the newer version; the file was left as it is.";
}

Outcome prepare(db::Connection& c) { return prepare(c, known_steps()); }

Outcome prepare(db::Connection& c, const Steps& steps)
{
    // A file at layout N must have run every step up to N: with a step of a
    // library left unregistered, a later step would move the mark past it for good.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].number != static_cast<int>(i) + 1)
            throw std::logic_error("migration step " + std::to_string(i + 1) +
                                   " is not among the steps; the database is left as it is");
    const int known = steps.empty() ? 0 : steps.back().number;
    Outcome out;
    out.found = file_version(c);
    out.now = out.found;
    if (out.found > known) {
        out.kind = Outcome::Kind::Newer;
        return out;
    }
    if (out.found == known)
        return out;
    for (const Step& s : steps) {
        if (s.number <= out.now)
            continue;
        db::Transaction t(c, true);
        // Another program may have moved the file on since the first read.
        const int at = file_version(c);
        if (at > known) {
            out.kind = Outcome::Kind::Newer;
            out.found = at;
            return out;
        }
        if (at >= s.number) {
            out.now = at;
            continue;
        }
        try {
            s.run(c);
        } catch (const db::DbError&) {
            throw;
        } catch (const std::exception& e) {
            throw db::DbError(std::string("migration step ") + std::to_string(s.number) + ": " + e.what(), 1);
        }
        set_version(c, s.number);
        t.commit();
        out.now = s.number;
        out.kind = Outcome::Kind::Migrated;
    }
    return out;
}

} // namespace zorvik::migrations
