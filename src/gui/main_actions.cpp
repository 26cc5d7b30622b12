/*
 * Joins the button rows of each registered feature into one list by expanding one feature table
 * twice, first to declare the functions, then to call them.
 */
#include "gui/main_actions.h"

// One entry per feature: its own folder defines <feature>_main_actions().
#define ZORVIK_MAIN_ACTION_FEATURES(X) X(batch) X(transfer) X(user) X(pattern) X(shortage) X(machine) X(report)

namespace zorvik::gui {

#define ZORVIK_DECLARE_FEATURE(name) ActionList name##_main_actions();
ZORVIK_MAIN_ACTION_FEATURES(ZORVIK_DECLARE_FEATURE)
#undef ZORVIK_DECLARE_FEATURE

ActionList main_actions()
{
    ActionList all;
// Features join in table order, which later decides between buttons with equal slots.
#define ZORVIK_JOIN_FEATURE(name)                                                                                      \
    for (MainAction & a : name##_main_actions())                                                                       \
        all.push_back(std::move(a));
    ZORVIK_MAIN_ACTION_FEATURES(ZORVIK_JOIN_FEATURE)
#undef ZORVIK_JOIN_FEATURE
    return all;
}

} // namespace zorvik::gui
