#pragma once
// The Production window's figures without widgets: batches completed per day
// and department over the last days, and the status mix per department now,
// in the main list's scope. Both come from grouped counts over indexes (see
// batches_schema.cpp); no batch row is read into memory.
//
// A batch counts as completed on a day when its status is "Completed" now and
// its completion time (entries.completed_at, local ISO text) falls on that
// day. completed_at keeps the first completion when a batch is reopened and
// completed again through "Update Status"; an edit saved as "Completed" moves
// it to the edit's time. A reopened batch is not counted until it is
// completed again; a batch without a completion time counts on no day.
#include "core/batches/entries.h"
#include "core/datetime.h"
#include "core/db.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvik {

inline constexpr int kProductionDays = 30;

struct ProductionFigures {
    // "%Y-%m-%d", oldest first; the last is today. Filled also when nothing
    // could be read.
    std::vector<std::string> days;
    // The departments with a batch in scope, in byte order; "" stands for
    // batches without a department (and for a null department).
    std::vector<std::string> departments;
    // completed[department][day], in the order of `departments` and `days`.
    std::vector<std::vector<int64_t>> completed;
    // statuses[department][status], statuses in the order of STATUSES; other
    // status texts are not counted, as in the main window's counters.
    std::vector<std::array<int64_t, STATUSES.size()>> statuses;
    // The scope: every department, or the user's own ("" with no_department).
    bool all_departments = false;
    std::string department;
    // A one-department role whose account has no department sees no batch,
    // as in the main list.
    bool no_department = false;
    std::string error; // the failure's text; "" when read

    int64_t completed_total() const;
};

// The figures `username` with `role` may see, over the `days` days ending
// with `today`. The user's department is read afresh, as the main list does.
ProductionFigures production_figures(const std::string& username, const std::string& role, const Date& today,
                                     int days = kProductionDays);

// The two statements, for the benchmark's bare comparison and the plan test.
// `department` empty: every department.
struct ProductionQueries {
    std::string completed_sql; // department, day, count
    std::vector<db::Value> completed_params;
    std::string statuses_sql; // department, status, count
    std::vector<db::Value> statuses_params;
};
ProductionQueries production_queries(const std::string& department, const std::string& first_day,
                                     const std::string& day_after_last);

// `d` moved by `n` days (negative: back).
Date add_days(const Date& d, int n);

} // namespace zorvik
