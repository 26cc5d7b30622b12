#pragma once
// Fixture for shortage tests: accounts and batches from BatchEnv, shortages
// written straight into the table, scripted reference draws and a recording
// mirror.
#include "core/db.h"
#include "core/shortages/shortages.h"
#include "support/batch_fixture.h"
#include "support/recording_mirror.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvik::test {

class ShortageEnv : public BatchEnv {
protected:
    void SetUp() override
    {
        BatchEnv::SetUp();
        set_shortage_ref_random_source({});
    }
    void TearDown() override
    {
        set_shortage_ref_random_source({});
        BatchEnv::TearDown();
    }

    struct ShortageSpec {
        std::string article = "ART1";
        std::string card = "C1";
        std::string component = "Sole";
        std::string size = "42";
        int64_t qty = 5;
        std::string notes;
        std::optional<std::string> date_added = std::string("2025-03-07 02:05:09 PM");
        std::string status = "Active";
        std::string color;
        std::optional<std::string> ref;
        std::optional<std::string> department = std::string();
    };
    int64_t add_shortage(const ShortageSpec& s)
    {
        auto c = conn();
        c.run("INSERT INTO shortage (article, card, component, size, qty, notes, date_added, status, "
              "color, ref, department) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {s.article, s.card, s.component, s.size, s.qty, s.notes, s.date_added, s.status, s.color, s.ref,
               s.department});
        return c.last_insert_id();
    }

    std::map<std::string, db::Value> shortage(int64_t id)
    {
        auto rows = conn().query("SELECT * FROM shortage WHERE id = ?", {id});
        EXPECT_EQ(rows.size(), 1u) << "no shortage " << id;
        std::map<std::string, db::Value> out;
        if (!rows.empty())
            for (size_t i = 0; i < rows.names.size(); ++i)
                out[rows.names[i]] = rows[0][i];
        return out;
    }
    int64_t shortage_count() { return conn().scalar("SELECT COUNT(*) FROM shortage").to_int(); }

    // Each draw answers the next number of `numbers` (cycling), as the
    // index below the bound that gives it; counts the draws.
    std::shared_ptr<std::atomic<int>> script_shortage_refs(std::vector<int> numbers)
    {
        auto drawn = std::make_shared<std::atomic<int>>(0);
        set_shortage_ref_random_source([numbers, drawn](std::size_t bound) {
            EXPECT_EQ(bound, 9000u);
            const int n = drawn->fetch_add(1);
            return static_cast<std::size_t>(numbers[static_cast<size_t>(n) % numbers.size()] - 1000);
        });
        return drawn;
    }

    // A trigger that makes every statement of `event` ("INSERT", "UPDATE",
    // "DELETE") on shortage fail, as a full disk or a damaged file would.
    void break_shortage(const std::string& event)
    {
        conn().exec("CREATE TRIGGER break_" + event + " BEFORE " + event +
                    " ON shortage BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    }

    // Ids in list order.
    static std::vector<int64_t> ids(const ShortageList& l)
    {
        std::vector<int64_t> out;
        for (size_t i = 0; i < l.rows.size(); ++i)
            out.push_back(l.rows.id(i));
        return out;
    }
};

} // namespace zorvik::test
