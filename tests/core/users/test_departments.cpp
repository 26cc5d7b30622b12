/*
 * Tests the department list and how renaming or deleting a department reaches users, entries and
 * the cloud. The fixture seeds users and one entry that carry department names but inserts no
 * departments itself; prepare_departments_table() has to build the list from the users first. A
 * recording mirror then shows which documents were announced as changed or deleted. Users follow a
 * rename or a deletion, while the entry keeps the name it was written with.
 */
#include "core/schema.h"
#include "core/users/departments.h"
#include "support/recording_mirror.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace zorvik;

namespace {

class DepartmentsTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        auto c = conn();
        // Two users share Cutting, which must be listed once; op4 has an empty department, which
        // must not become a list entry.
        for (const auto& [u, d] : std::vector<std::pair<std::string, std::string>>{
                 {"op1", "Cutting"}, {"op2", "Cutting"}, {"op3", "Sewing"}, {"op4", ""}})
            c.run("INSERT INTO users (username, password, role, department) VALUES (?1, 'x', "
                  "'operator', ?2)",
                  {u, d});
        c.run("INSERT INTO entries (article, department) VALUES ('A1', 'Cutting')");
    }
    std::string dept_of(const std::string& u)
    {
        return conn().scalar("SELECT department FROM users WHERE username = ?1", {u}).text();
    }
};

TEST_F(DepartmentsTest, OpeningAddsUsersDepartmentsOnceAndTellsTheCloudNothing)
{
    auto seen = recording();
    conn().run("INSERT INTO departments (name) VALUES ('Assembly')");
    ASSERT_TRUE(prepare_departments_table());
    // The second call must find nothing to add: the list still holds Assembly, Cutting and Sewing
    // once each.
    ASSERT_TRUE(prepare_departments_table());
    EXPECT_EQ(list_department_names(), (std::vector<std::string>{"Assembly", "Cutting", "Sewing"}));
    EXPECT_TRUE(seen->calls().empty());
}

TEST_F(DepartmentsTest, RenameMovesUsersLeavesBatchesAndDeletesTheOldDocument)
{
    ASSERT_TRUE(prepare_departments_table());
    auto seen = recording();
    ASSERT_TRUE(rename_department(store, "Cutting", " Stitching").ok); // untrimmed, as typed
    EXPECT_EQ(dept_of("op1"), " Stitching");
    EXPECT_EQ(dept_of("op2"), " Stitching");
    EXPECT_EQ(dept_of("op3"), "Sewing");
    EXPECT_EQ(conn().scalar("SELECT department FROM entries").text(), "Cutting");
    // A document is keyed by the department's name, so a rename is announced as the new name
    // changed and the old one deleted.
    EXPECT_EQ(seen->keys("changed", Collection::Departments), std::vector<std::string>{" Stitching"});
    EXPECT_EQ(seen->keys("deleted", Collection::Departments), std::vector<std::string>{"Cutting"});

    // The primary key refuses a name that exists: nothing changes, the cloud hears nothing.
    seen->clear();
    DepartmentResult r = rename_department(store, "Sewing", " Stitching");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(dept_of("op3"), "Sewing");
    EXPECT_EQ(list_department_names(), (std::vector<std::string>{" Stitching", "Sewing"}));
    EXPECT_TRUE(seen->calls().empty());

    // Renaming to the same name must not delete the name's document.
    ASSERT_TRUE(rename_department(store, "Sewing", "Sewing").ok);
    EXPECT_TRUE(seen->calls().empty());
    EXPECT_FALSE(rename_department(store, "Ghost", "Other").ok);
}

TEST_F(DepartmentsTest, DeleteClearsUsersAndAddIgnoresExistingNames)
{
    ASSERT_TRUE(prepare_departments_table());
    auto seen = recording();
    ASSERT_TRUE(delete_department(store, "Cutting").ok);
    EXPECT_EQ(dept_of("op1"), "");
    EXPECT_EQ(dept_of("op3"), "Sewing");
    EXPECT_EQ(conn().scalar("SELECT department FROM entries").text(), "Cutting");
    EXPECT_EQ(seen->keys("deleted", Collection::Departments), std::vector<std::string>{"Cutting"});

    // Adding Sewing again succeeds and is announced, though the list keeps one row for it. The
    // names come back sorted, the recorded keys in call order.
    ASSERT_TRUE(add_department(store, "Sewing").ok);
    ASSERT_TRUE(add_department(store, "Packing").ok);
    EXPECT_EQ(list_department_names(), (std::vector<std::string>{"Packing", "Sewing"}));
    EXPECT_EQ(seen->keys("changed", Collection::Departments), (std::vector<std::string>{"Sewing", "Packing"}));
}

TEST_F(DepartmentsTest, NamesThatCanNeverBeDocumentsAreNamed)
{
    for (const char* bad : {"Cut/Sew", ".", "..", "__dept__"}) {
        SCOPED_TRACE(bad);
        // The message has to quote the bad name; an empty string means the name is usable.
        const std::string m = department_name_problem(bad);
        EXPECT_NE(m.find(bad), std::string::npos);
    }
    EXPECT_EQ(department_name_problem("Cut & Sew"), "");
}

} // namespace
