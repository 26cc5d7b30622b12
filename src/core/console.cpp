/*
 * Cleans each diagnostic to one line, then records it, prints it or does both under one mutex. The
 * captures share a single line list and quiet flag, with a count telling how many are alive;
 * printing is held back only while that count is above zero and the flag is set.
 */
#include "core/console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace zorvik {
namespace {
std::mutex g_mutex;
int g_captures = 0;
bool g_quiet = false;
std::vector<std::string> g_lines;
} // namespace

std::string one_line(const std::string& text)
{
    // Texts from outside (a service's error message, a file name) may carry
    // line breaks or control characters; a diagnostic stays one line.
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text whole.
        const bool control = c < 0x20 || c == 0x7f;
        if (control) {
            // A run adds one space, and none at the start or after a space: "a\r\n\tb" becomes "a
            // b".
            if (!blank && !out.empty())
                out += ' ';
            blank = true;
            continue;
        }
        out += static_cast<char>(c);
        blank = c == ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void console_line(const std::string& raw)
{
    const std::string line = one_line(raw);
    // Held for recording and printing alike, so both see the lines in the same order.
    std::lock_guard lock(g_mutex);
    if (g_captures > 0)
        g_lines.push_back(line);
    if (g_captures == 0 || !g_quiet) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

ConsoleCapture::ConsoleCapture(bool quiet)
{
    std::lock_guard lock(g_mutex);
    ++g_captures;
    g_quiet = quiet;
    // The list is shared, so a nested capture empties it for the outer one as well.
    g_lines.clear();
}

ConsoleCapture::~ConsoleCapture()
{
    std::lock_guard lock(g_mutex);
    --g_captures;
    if (g_captures == 0) {
        g_lines.clear();
        g_quiet = false;
    }
}

std::vector<std::string> ConsoleCapture::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

// Takes no lock itself: index_of locks g_mutex, which is not recursive.
bool ConsoleCapture::contains(const std::string& line) const { return index_of(line) >= 0; }

int ConsoleCapture::index_of(const std::string& line, int from) const
{
    std::lock_guard lock(g_mutex);
    for (int i = std::max(from, 0); i < static_cast<int>(g_lines.size()); ++i)
        if (g_lines[static_cast<size_t>(i)] == line)
            return i;
    return -1;
}

void ConsoleCapture::clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

} // namespace zorvik
