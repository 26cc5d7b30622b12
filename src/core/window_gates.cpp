/*
 * Works out the main window's permissions from one read of the users table, sometimes followed by
 * a count in patterns. The department found first feeds the later gates: without one, receive
 * codes and tracking stay off whatever the role.
 */
#include "core/window_gates.h"

#include "core/db.h"
#include "core/users/session.h"

namespace zorvik {

bool user_management_role(const std::string& role)
{
    // Only ASCII capitals and spaces change, so "Super Incharge" matches as "super_incharge".
    std::string r = role;
    for (char& ch : r) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
        else if (ch == ' ')
            ch = '_';
    }
    return r == "admin" || r == "super_admin" || r == "super_incharge" || r == "incharge" || r == "department_incharge";
}

WindowGates decide_window_gates(const std::string& username, const std::string& role)
{
    WindowGates g;
    int64_t pattern_flag = 0;
    try {
        db::Connection c = db::Connection::open();
        auto rows = c.query("SELECT department, can_access_patterns FROM users WHERE username = ?1", {username});
        if (!rows.empty()) {
            g.department = rows[0][0].text();
            pattern_flag = rows[0][1].to_int(0);
        }
    } catch (const db::DbError&) {
        // Both are reset together, so a failure after the department was assigned cannot leave
        // half an account behind.
        g.department.clear();
        pattern_flag = 0;
    }

    const bool has_dept = !g.department.empty();
    g.all_departments = is_all_department_role(role);
    g.pattern = role == "admin" || role == "super_admin" || pattern_flag == 1;
    // The count is needed only when neither role nor flag has already granted the gate.
    if (!g.pattern && has_dept) {
        try {
            db::Connection c = db::Connection::open();
            g.pattern = c.scalar("SELECT COUNT(*) FROM patterns WHERE department = ?1", {g.department}).to_int(0) > 0;
        } catch (const db::DbError&) {
            g.pattern = false; // no patterns table yet
        }
    }
    g.receive_codes = has_dept;
    g.tracking = has_dept && (role == "admin" || role == "super_admin" || role == "incharge" ||
                              role == "super_incharge" || role == "department_incharge");
    g.user_management = user_management_role(role);
    // Unlike tracking, this needs no department and leaves out plain "incharge".
    g.management_row =
        role == "admin" || role == "super_admin" || role == "super_incharge" || role == "department_incharge";
    return g;
}

} // namespace zorvik
