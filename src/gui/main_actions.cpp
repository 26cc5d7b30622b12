#include "gui/main_actions.h"

namespace zorvik::gui {

// One line per feature: its own file defines the list.
ActionList batch_main_actions();
ActionList transfer_main_actions();
ActionList user_main_actions();
ActionList pattern_main_actions();
ActionList shortage_main_actions();
ActionList machine_main_actions();
ActionList report_main_actions();

ActionList main_actions()
{
    ActionList all;
    for (auto* feature : {&batch_main_actions, &transfer_main_actions, &user_main_actions, &pattern_main_actions,
                          &shortage_main_actions, &machine_main_actions, &report_main_actions}) {
        ActionList rows = feature();
        all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return all;
}

} // namespace zorvik::gui
