#pragma once
// Wrong receive and transfer codes in a row on this workstation. A code has
// four digits: unchecked, the program's own check runs through all 10,000 in
// minutes. After FREE_WRONG_CODES wrong codes in a row every further check
// waits, FIRST_CODE_WAIT at first, doubling with each wrong code up to
// LONGEST_CODE_WAIT; a right code ends the run. The count lives in the local
// database (table code_attempts, one row), so neither a new window nor a
// restart clears it; times come from the clock seam.
#include <chrono>
#include <string>

namespace zorvik {

inline constexpr int FREE_WRONG_CODES = 5;
inline constexpr std::chrono::seconds FIRST_CODE_WAIT{30};
inline constexpr std::chrono::seconds LONGEST_CODE_WAIT{300};

// The wait that follows the `wrong_in_a_row`-th wrong code (zero below the limit).
std::chrono::seconds code_wait_after(int wrong_in_a_row);

// What is left of the running wait, whole seconds rounded up; zero when a code
// may be checked. Throws db::DbError.
std::chrono::seconds code_wait_remaining();
// Wrong codes in a row so far. Throws db::DbError.
int wrong_codes_in_a_row();

// Counts a wrong code. `what` names the code ("transfer code for entry 12"),
// `username` the user who typed it; one console line names the user and the
// user's department. Answers the wait this code started (zero under the
// limit). Throws db::DbError.
std::chrono::seconds note_wrong_code(const std::string& what, const std::string& username);
// A right code ends the run. Throws db::DbError.
void note_right_code();

// "Too many wrong codes in a row on this workstation. Wait 30 seconds before
// entering another code."
std::string code_wait_text(std::chrono::seconds remaining);
// "30 seconds", "1 minute", "4 minutes 5 seconds".
std::string wait_duration_text(std::chrono::seconds d);

} // namespace zorvik
