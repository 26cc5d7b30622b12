// Temporary bodies until the batch actions land; this file is deleted then.
#include "gui/batch_actions.h"

namespace zorvik::gui {

QWidget* create_batch_form(QWidget* parent, const SessionInfo&, Refresh) { return new QWidget(parent); }
void mark_as_action(QWidget*, const SessionInfo&, const std::vector<SelectedRow>&, Refresh) {}
void mark_status(QWidget*, const SessionInfo&, const std::vector<SelectedRow>&, Refresh) {}
void edit_entry(QWidget*, const SessionInfo&, const std::vector<SelectedRow>&, Refresh) {}
void delete_entry(QWidget*, const SessionInfo&, const std::vector<SelectedRow>&, Refresh) {}
void show_log(QWidget*, const SessionInfo&, const std::vector<SelectedRow>&) {}

} // namespace zorvik::gui
