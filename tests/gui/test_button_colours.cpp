// The coloured buttons paint the colour they are given, as a person sees it:
// without a border of their own the platform style drew a light gradient.
#include "gui/batches/batch_actions.h"
#include "gui/batches/batch_form.h"
#include "gui/child_window.h"
#include "gui/login_window.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace zorvik;

namespace {

// The button's own pixels, a little in from its left edge, mid-height (no text there).
QColor painted(QPushButton* b)
{
    QWidget* top = b->window();
    top->show();
    QApplication::processEvents();
    const QImage img = b->grab().toImage();
    return img.pixelColor(4, img.height() / 2);
}

class ButtonColourTest : public test::TestEnv {};

} // namespace

TEST_F(ButtonColourTest, ColouredButtonsPaintTheirColour)
{
    QWidget host;
    host.resize(300, 100);
    auto* shared = gui::make_button(&host, QStringLiteral("Edit Entry"), QStringLiteral("b"), "#1976d2");
    shared->setGeometry(10, 10, 160, 40);
    EXPECT_EQ(painted(shared).name(), "#1976d2");

    gui::LoginWindow login([](const QString&, const QString&, gui::LoginWindow*) {});
    EXPECT_EQ(painted(login.login_button()).name(), "#1976d2");

    gui::SessionInfo s;
    s.username = QStringLiteral("op");
    s.role = QStringLiteral("operator");
    test::ScriptedUi ui;
    const test::TestServices services(ui, store);
    std::unique_ptr<QWidget> form(gui::create_batch_form(nullptr, services, s, {}));
    auto* save = form->findChild<QPushButton*>(QStringLiteral("saveBatchButton"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(painted(save).name(), "#388e3c");
}
