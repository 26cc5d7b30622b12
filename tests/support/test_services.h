#pragma once
// The services a window test hands to what it opens, built the way start-up
// builds the program's (src/app/services.h) but around the test's own pieces:
// its scripted UI, the database of its temporary folder, the port it
// installed (recording or fake ones, or the cloud ones against the
// stand-in), its clock and settings.
#include "core/clock.h"
#include "core/cloud_port.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/store.h"
#include "gui/services.h"

#include <memory>

namespace zorvik::test {

class TestServices {
public:
    explicit TestServices(gui::Ui& ui, CloudPorts cloud = ports())
        : m_settings(settings()), m_store{db_name(), std::move(cloud)},
          m_services{ui, m_store, installed_clock(), m_settings}
    {
    }
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    const gui::Services& get() const { return m_services; }
    operator const gui::Services&() const { return m_services; }

private:
    Settings m_settings;
    Store m_store;
    gui::Services m_services;
};

} // namespace zorvik::test
