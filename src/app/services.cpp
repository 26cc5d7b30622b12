#include "app/services.h"

#include "core/clock.h"
#include "core/paths.h"
#include "cloud/cloud_mirror.h"
#include "cloud/cloud_worker.h"
#include "gui/ui_seam.h"

namespace zorvik::app {

AppServices::AppServices(std::shared_ptr<gui::Ui> ui, cloud::CloudWorker& worker)
    : m_cloud(std::make_shared<cloud::CloudServices>()), m_ui(std::move(ui)), m_settings(settings()),
      m_changes(std::make_shared<ChangeFeed>()), m_store{db_name(), cloud::cloud_ports(worker, db_name(), m_changes),
                                                         m_changes},
      m_gui{*m_ui, m_store, installed_clock(), m_settings}
{
    // Rows merged from the cloud reach the open views through the same feed.
    worker.set_change_feed(m_changes);
    // The cloud functions reach the cloud state through current_cloud().
    cloud::install_cloud_services(m_cloud);
}

} // namespace zorvik::app
