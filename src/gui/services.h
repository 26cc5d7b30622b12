#pragma once
// What the windows work with, built once by the program's start-up
// (src/app/services.h) and handed down: to the main window by its
// constructor, to every action through the ActionContext, to every child
// window through its base (gui/child_window.h). A test builds its own around
// a scripted UI and recording ports (tests/support/test_services.h).
namespace zorvik {
class Clock;
struct Settings;
struct Store;
} // namespace zorvik

namespace zorvik::gui {

class Ui;

struct Services {
    Ui& ui;             // every box, prompt, file dialog, clipboard write and URL
    const Store& store; // the local database and the ports its changes go through
    const Clock& clock;
    const Settings& settings; // as loaded at start-up
};

} // namespace zorvik::gui
