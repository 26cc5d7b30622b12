#pragma once
// The one source of the current time. Production reads the system clock;
// tests install a fixed clock so that dates, leave windows and time stamps
// are predictable.
#include <chrono>
#include <memory>

namespace zorvik {

using TimePoint = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

// Current time from the installed clock (the system clock by default).
TimePoint now();

// Installs a clock; nullptr restores the system clock. Thread-safe.
void set_clock(std::shared_ptr<Clock> clock);

// The clock now() reads, as an object that can be handed to what needs a
// clock; it follows set_clock.
const Clock& installed_clock();

// A clock that stands still until moved; for tests and benchmarks.
class FixedClock : public Clock {
public:
    explicit FixedClock(TimePoint t) : m_t(t) {}
    TimePoint now() const override;
    void set(TimePoint t);
    void advance(std::chrono::microseconds d);

private:
    TimePoint m_t;
};

} // namespace zorvik
