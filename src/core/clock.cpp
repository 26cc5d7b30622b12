/*
 * Holds one process-wide clock behind a mutex and answers now() from it, or from the system clock
 * while none is installed.
 */
#include "core/clock.h"

#include <mutex>

namespace zorvik {
namespace {
std::mutex g_clock_mutex;
std::shared_ptr<Clock> g_clock;
// Shared by all FixedClock instances; separate from g_clock_mutex.
std::mutex g_fixed_mutex;
} // namespace

TimePoint now()
{
    std::shared_ptr<Clock> c;
    {
        // Only the pointer is copied under the lock; the copy keeps the clock alive if set_clock
        // replaces it during the call below.
        std::lock_guard lock(g_clock_mutex);
        c = g_clock;
    }
    return c ? c->now() : std::chrono::system_clock::now();
}

const Clock& installed_clock()
{
    class Installed final : public Clock {
    public:
        TimePoint now() const override { return zorvik::now(); }
    };
    static const Installed clock;
    return clock;
}

void set_clock(std::shared_ptr<Clock> clock)
{
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

TimePoint FixedClock::now() const
{
    std::lock_guard lock(g_fixed_mutex);
    return m_t;
}

void FixedClock::set(TimePoint t)
{
    std::lock_guard lock(g_fixed_mutex);
    m_t = t;
}

void FixedClock::advance(std::chrono::microseconds d)
{
    std::lock_guard lock(g_fixed_mutex);
    m_t += d;
}

} // namespace zorvik
