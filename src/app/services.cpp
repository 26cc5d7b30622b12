#include "app/services.h"

#include "cloud/cloud_mirror.h"
#include "core/clock.h"
#include "core/paths.h"
#include "gui/ui_seam.h"

namespace zorvik::app {

AppServices::AppServices(std::shared_ptr<gui::Ui> ui)
    : m_ui(std::move(ui)),
      m_settings(settings()),
      m_store{db_name(), cloud::cloud_ports(db_name())},
      m_gui{*m_ui, m_store, installed_clock(), m_settings}
{
    // The windows not yet handed the services reach the same seam through this.
    gui::set_ui(m_ui);
}

} // namespace zorvik::app
