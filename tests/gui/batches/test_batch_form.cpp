// The Add Batch form, driven offscreen through the UI seam.
#include "core/batches/entries.h"
#include "cloud/cloud_worker.h"
#include "gui/batches/batch_actions.h"
#include "gui/batches/batch_form.h"
#include "support/batch_fixture.h"
#include "support/recording_mirror.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace zorvik;
using namespace std::chrono_literals;

namespace {

// Records the batches reported to the mirror port.
struct CloudRecorder {
    // Empty until install() hands it a mirror, and dropped again in TearDown. settled_uploads()
    // uses it unchecked, so install() has to come first.
    std::shared_ptr<test::RecordingMirror> port;

    void install(std::shared_ptr<test::RecordingMirror> m) { port = std::move(m); }
    // Asks for changed batches by id, so one save should give a list holding just that batch's id.
    std::vector<int64_t> settled_uploads() { return port->ids("changed", Collection::Entries); }
};

// Each test builds a form for one session, fills it by object name, clicks Save, then compares
// four traces: the scripted messages, the entries table, the recorded uploads and the refresh
// count.
class BatchFormTest : public test::BatchEnv {
protected:
    // The base runs first because recording() and store belong to its set-up. The services keep
    // working on ui and store, so they are built last.
    void SetUp() override
    {
        BatchEnv::SetUp();
        cloud.install(recording());
        services.emplace(*ui.ui, store);
    }
    // Undoes SetUp backwards. The worker gets up to five seconds to finish, so that no upload is
    // still running when the services and then the base's store go away.
    void TearDown() override
    {
        worker().wait_idle(5s);
        services.reset();
        cloud.port.reset();
        BatchEnv::TearDown();
    }

    // Logs the user in before the form exists, then describes the same user in a SessionInfo. The
    // role does not set all_departments here; the caller passes it. The form has no parent, so the
    // returned pointer owns it, and its callback captures this fixture, so it must be gone before
    // the fixture is.
    std::unique_ptr<gui::BatchForm> make_form(const std::string& user, const std::string& role, bool all_departments)
    {
        login(user, role);
        gui::SessionInfo s;
        s.username = QString::fromStdString(user);
        s.role = QString::fromStdString(role);
        s.all_departments = all_departments;
        return std::unique_ptr<gui::BatchForm>(
            static_cast<gui::BatchForm*>(gui::create_batch_form(nullptr, services->get(), s, [this] { ++refreshes; })));
    }
    // A missing field is reported by name, but the test goes on with a null pointer, so callers
    // that use the result at once depend on the name being right.
    static QLineEdit* field(QWidget* form, const char* name)
    {
        auto* f = form->findChild<QLineEdit*>(QString::fromUtf8(name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Returns null without a failure, because a missing departmentMenu is itself a result that one
    // test expects.
    static QComboBox* menu(QWidget* form, const char* name)
    {
        return form->findChild<QComboBox*>(QString::fromUtf8(name));
    }
    // click() runs the connected save handler before it returns, which is why the tests read the
    // messages and the table straight afterwards.
    static void click_save(QWidget* form) { form->findChild<QPushButton*>(QStringLiteral("saveBatchButton"))->click(); }
    static QStringList items(QComboBox* c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }

    test::ScopedScriptedUi ui;
    // Optional, so that construction can wait until the base has been set up and destruction can
    // come before the base is torn down.
    std::optional<test::TestServices> services;
    CloudRecorder cloud;
    // Raised by the callback given to the form: 1 after a save, still 0 after refusals.
    int refreshes = 0;
};

} // namespace

// Two sessions are compared: one with all_departments set, which gets the department menu, and one
// without it, which gets no such widget at all.
TEST_F(BatchFormTest, FieldsStartAsTheFormDefinesAndTheDepartmentMenuIsForAllDepartmentRoles)
{
    add_account("x1", "operator", "Stitching");
    add_account("x2", "operator", "Cutting");
    auto form = make_form("adm", "admin", true);
    EXPECT_EQ(form->title(), "Add Batch");
    for (const char* name : {"articleField", "cardField", "colorField", "sizeField", "componentField"})
        EXPECT_TRUE(field(form.get(), name)->text().isEmpty()) << name;
    EXPECT_EQ(field(form.get(), "qtyField")->text(), "0");
    EXPECT_EQ(items(menu(form.get(), "printMenu")), (QStringList{"Yes", "No"}));
    EXPECT_EQ(menu(form.get(), "printMenu")->currentText(), "Yes");
    EXPECT_EQ(items(menu(form.get(), "statusMenu")),
              (QStringList{"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled"}));
    EXPECT_EQ(menu(form.get(), "statusMenu")->currentText(), "New");
    auto* dept = menu(form.get(), "departmentMenu");
    ASSERT_NE(dept, nullptr);
    // The names come from the accounts added above, in alphabetical order after a blank first
    // item: Stitching was added first but is listed after Cutting.
    EXPECT_EQ(items(dept), (QStringList{"", "Cutting", "Stitching"}));
    EXPECT_EQ(dept->currentText(), "");

    auto op_form = make_form("op", "operator", false);
    EXPECT_EQ(menu(op_form.get(), "departmentMenu"), nullptr);
}

// Every input gets a value other than its starting one, so the later checks can tell a real reset
// from a field that was never touched.
TEST_F(BatchFormTest, SaveStoresUploadsConfirmsResetsAndRefreshesKeepingTheDepartment)
{
    add_account("x", "operator", "Cutting");
    auto form = make_form("adm", "admin", true);
    field(form.get(), "articleField")->setText("ART-9");
    field(form.get(), "cardField")->setText("C9");
    field(form.get(), "colorField")->setText("Tan");
    field(form.get(), "sizeField")->setText("44");
    field(form.get(), "qtyField")->setText("30");
    field(form.get(), "componentField")->setText("Insole");
    menu(form.get(), "printMenu")->setCurrentText("No");
    menu(form.get(), "statusMenu")->setCurrentText("Pending");
    menu(form.get(), "departmentMenu")->setCurrentText("Cutting");

    click_save(form.get());

    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "information");
    EXPECT_EQ(ui->calls()[0].title, "Saved");
    EXPECT_EQ(ui->calls()[0].text, "Batch saved.");
    ASSERT_EQ(entry_count(), 1);
    // No WHERE is needed: the assertion above has stopped the test unless the table holds exactly
    // one row.
    const int64_t id = conn().scalar("SELECT id FROM entries").to_int();
    auto e = entry(id);
    EXPECT_EQ(e["article"].text(), "ART-9");
    EXPECT_EQ(e["status"].text(), "Pending");
    EXPECT_EQ(e["print_opt"].text(), "No");
    EXPECT_EQ(e["department"].text(), "Cutting");
    EXPECT_EQ(e["user"].text(), "adm");
    // Compares the whole list, so a second upload of the same batch would fail here as well as a
    // missing one.
    EXPECT_EQ(cloud.settled_uploads(), std::vector<int64_t>{id});
    EXPECT_EQ(refreshes, 1);

    for (const char* name : {"articleField", "cardField", "colorField", "sizeField", "componentField"})
        EXPECT_TRUE(field(form.get(), name)->text().isEmpty()) << name;
    EXPECT_EQ(field(form.get(), "qtyField")->text(), "0");
    EXPECT_EQ(menu(form.get(), "printMenu")->currentText(), "Yes");
    EXPECT_EQ(menu(form.get(), "statusMenu")->currentText(), "New");
    // The one choice that outlives the reset: Print and Status go back to Yes and New, while
    // Cutting stays for the next batch.
    EXPECT_EQ(menu(form.get(), "departmentMenu")->currentText(), "Cutting");
}

TEST_F(BatchFormTest, SavedAsCompletedGetsAReferenceWithoutAnyMessageAboutIt)
{
    auto form = make_form("op", "operator", false);
    field(form.get(), "articleField")->setText("A");
    menu(form.get(), "statusMenu")->setCurrentText("Completed");
    click_save(form.get());
    // Exactly one call, the usual confirmation, shows that giving the reference raised no message
    // of its own.
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].title, "Saved");
    const int64_t id = conn().scalar("SELECT id FROM entries").to_int();
    EXPECT_TRUE(is_batch_ref(text_of(id, "ref")));
}

// The viewer case also leaves the article empty yet expects the permission message, so it fixes
// the order of the checks: permission first, then the article.
TEST_F(BatchFormTest, RefusalsShowTheirMessageAndKeepTheForm)
{
    add_account("susp", "operator");
    suspend_account("susp");
    const struct {
        const char* user;
        const char* role;
        const char* article;
        const char* title;
        const char* text;
    } cases[] = {
        {"v", "viewer", "", "Permission Denied", "You have view-only access and cannot add entries."},
        {"susp", "operator", "A", "Permission Denied", "You are suspended or on leave and cannot perform this action."},
        {"op", "operator", "", "Error", "Article cannot be empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        // The scripted UI is shared by all cases, so earlier messages must go before the count of
        // one means anything.
        ui->clear();
        auto form = make_form(c.user, c.role, false);
        field(form.get(), "articleField")->setText(c.article);
        field(form.get(), "cardField")->setText("kept");
        // Paused differs from the starting New, so a form that had been reset after the refusal
        // would show up below.
        menu(form.get(), "statusMenu")->setCurrentText("Paused");
        click_save(form.get());
        ASSERT_EQ(ui->calls().size(), 1u);
        EXPECT_EQ(ui->calls()[0].kind, "error");
        EXPECT_EQ(ui->calls()[0].title, c.title);
        EXPECT_EQ(ui->calls()[0].text, c.text);
        EXPECT_EQ(field(form.get(), "cardField")->text(), "kept");
        EXPECT_EQ(menu(form.get(), "statusMenu")->currentText(), "Paused");
    }
    // Checked once after the loop, so it covers all three refusals together: no row, no refresh,
    // no upload.
    EXPECT_EQ(entry_count(), 0);
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(cloud.settled_uploads().empty());
}

// Pasted text stays whole in the field; an overlong field and a Qty that is
// not a whole number are refused with a message, the form as typed.
TEST_F(BatchFormTest, OverlongTextAndQtyThatIsNotWholeAreRefusedKeepingTheForm)
{
    auto form = make_form("op", "operator", false);
    // 102400 characters, far over the limit of 1000 in the message and also over the 32767 at
    // which a QLineEdit cuts text by default. The size check below therefore needs a field with a
    // raised maximum.
    const QString pasted(100 * 1024, QLatin1Char('x'));
    field(form.get(), "articleField")->setText(pasted);
    EXPECT_EQ(field(form.get(), "articleField")->text().size(), pasted.size()) << "cut by the field";
    click_save(form.get());
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].title, "Error");
    EXPECT_EQ(ui->calls()[0].text, "Article is too long: at most 1000 characters are kept. Nothing was saved.");
    EXPECT_EQ(field(form.get(), "articleField")->text(), pasted);

    // The same form is used again. The article becomes valid, which leaves Qty as the only reason
    // to refuse.
    ui->clear();
    field(form.get(), "articleField")->setText("A1");
    field(form.get(), "qtyField")->setText("2.5");
    click_save(form.get());
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].text, "Qty must be a whole number (for example 24).");
    EXPECT_EQ(field(form.get(), "qtyField")->text(), "2.5");
    EXPECT_EQ(entry_count(), 0);
    EXPECT_TRUE(cloud.settled_uploads().empty());
}
