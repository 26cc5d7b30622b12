#pragma once
// Diagnostic lines on standard output. Every line of the program goes through
// console_line so that threads never interleave half lines and tests can read
// exactly what was printed.
#include <functional>
#include <string>
#include <vector>

namespace zorvik {

// Prints one line (a newline is added) and flushes. Line breaks and other
// control characters inside the text (an error message from a service) are
// folded into single spaces.
void console_line(const std::string& line);

// The text with each run of control characters as one space, trailing blanks cut.
std::string one_line(const std::string& text);

// While alive, every console line is also recorded (and still printed unless
// quiet). Used by tests; safe to read from the thread that created it once
// the producing threads are done, or through lines() at any time.
class ConsoleCapture {
public:
    explicit ConsoleCapture(bool quiet = true);
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
    // Index of the first line equal to `line` at or after `from`, or -1.
    int index_of(const std::string& line, int from = 0) const;
    void clear();
};

} // namespace zorvik
