#pragma once
// The services a window test hands to what it opens, built the way start-up
// builds the program's (src/app/services.h) but around the test's own pieces:
// its scripted UI, its store (the database of its temporary folder with
// recording or fake ports, or the cloud ones against the stand-in), its
// clock and settings.
#include "core/clock.h"
#include "core/cloud_port.h"
#include "core/settings.h"
#include "core/store.h"
#include "gui/services.h"

#include <memory>

namespace zorvik::test {

class TestServices {
public:
    // `store`: the test's (TestEnv's), which the test may change meanwhile.
    TestServices(gui::Ui& ui, const Store& store)
        : m_settings(settings()), m_services{ui, store, installed_clock(), m_settings}
    {}
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    const gui::Services& get() const { return m_services; }
    operator const gui::Services&() const { return m_services; }

private:
    Settings m_settings;
    gui::Services m_services;
};

} // namespace zorvik::test
