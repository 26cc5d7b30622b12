#pragma once
// The composition root: the one place the program builds what its layers
// work with — the cloud's state, the local store with the cloud ports, the UI
// seam, the clock and the settings as loaded — and hands it down (gui::Services to the windows,
// the store to the operations). Built once in run_application, after the
// settings are loaded, and alive until the program leaves.
#include "core/settings.h"
#include "core/store.h"
#include "cloud/cloud_services.h"
#include "gui/services.h"

#include <memory>

namespace zorvik::cloud {
class CloudWorker;
}

namespace zorvik::app {

class AppServices {
public:
    // `ui`: the desktop seam in the program; a test may pass another.
    // `worker`: the cloud worker the ports post onto; it outlives the services.
    AppServices(std::shared_ptr<gui::Ui> ui, cloud::CloudWorker& worker);
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    const gui::Services& gui() const { return m_gui; }
    const Store& store() const { return m_store; }
    cloud::CloudServices& cloud() const { return *m_cloud; }

private:
    // First: the cloud ports and the cloud worker reach it from the start.
    std::shared_ptr<cloud::CloudServices> m_cloud;
    std::shared_ptr<gui::Ui> m_ui;
    Settings m_settings;
    // Before the store: the store, the cloud ports and the worker's downloads share it.
    std::shared_ptr<ChangeFeed> m_changes;
    Store m_store;
    gui::Services m_gui;
};

} // namespace zorvik::app
