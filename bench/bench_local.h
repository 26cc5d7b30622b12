#pragma once
// What the benchmarks of the local database share: a scratch program folder
// with a prepared database, and batches as the office writes them.
#include "core/db.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "cloud/sync/sync_schema.h"
#include "bench_timing.h"
#include "support/test_env.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace zorvik::bench {

// Points the program at a fresh folder `name` in a scratch directory, with the
// cloud's migration steps registered as at start-up, and prepares the database.
class LocalBench {
public:
    explicit LocalBench(const std::string& name = "ZorvikProduction")
    {
        Settings s;
        s.super_admin_username = "superadmin";
        s.super_admin_password = "bench-only";
        set_settings(s);
        cloud::register_schema_steps();
        use(name);
    }
    // Another database in the same scratch directory, prepared and current.
    void use(const std::string& name)
    {
        folder = dir.path() / name;
        std::filesystem::create_directories(folder);
        set_app_folder(folder);
        if (!init_db().ok)
            fail("init_db failed");
    }

    test::TempDir dir;
    std::filesystem::path folder;
};

// N batches as the office writes them, ids first_id.., in one transaction:
// short texts, 977 articles and 5003 cards, the six statuses in turn, four
// departments, a reference on the completed ones.
inline void insert_office_batches(db::Connection& c, int n, long long first_id = 1)
{
    db::Transaction t(c);
    auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                        "date, status, department, ref, ref_locked, user) VALUES (?1, ?2, ?3, 'Black', "
                        "'42', 24, 'Upper', 'No', '2024-03-01 10:15:00', ?4, ?5, ?6, 1, ?7)");
    static const char* kStatuses[] = {"New", "In Progress", "Pending", "Paused", "Completed", "Cancelled"};
    static const char* kDepartments[] = {"Cutting", "Stitching", "Lasting", "Packing"};
    for (int i = 0; i < n; ++i) {
        st.bind(1, db::Value(first_id + i));
        st.bind(2, db::Value("ART-" + std::to_string(i % 977)));
        st.bind(3, db::Value("CARD-" + std::to_string(i % 5003)));
        st.bind(4, db::Value(kStatuses[i % 6]));
        st.bind(5, db::Value(kDepartments[i % 4]));
        st.bind(6, db::Value(i % 6 == 4 ? "LARKO-" + std::to_string(100000 + i) : std::string()));
        st.bind(7, db::Value("user" + std::to_string(i % 40)));
        st.step();
        st.reset();
    }
    t.commit();
}

inline void insert_office_batches(int n, long long first_id = 1)
{
    auto c = db::Connection::open();
    insert_office_batches(c, n, first_id);
}

// Five years of a busy factory: `batches` batches in 12 departments, the old
// ones settled (nearly all completed, with a reference each: about 235,000
// distinct completed article/card pairs for 250,000 batches, 4,000
// articles), the last 3,000 still moving; an administrator "boss" and four
// operators per department ("op00".."op47", op02 in Dept03).
inline void insert_five_years(int batches)
{
    db::Connection c = db::Connection::open();
    c.begin();
    c.run("INSERT INTO users (username, password, role, fullname, department) "
          "VALUES ('boss', 'x', 'admin', 'Boss', '')");
    for (int u = 0; u < 48; ++u) {
        char name[32], dept[16];
        std::snprintf(name, sizeof name, "op%02d", u);
        std::snprintf(dept, sizeof dept, "Dept%02d", u % 12 + 1);
        c.run("INSERT INTO users (username, password, role, fullname, department) "
              "VALUES (?1, 'x', 'operator', ?1, ?2)",
              {name, dept});
    }
    std::mt19937 rng(20240301);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* colors[] = {"Black", "White", "Brown", "Red", "Navy", "Tan"};
    const char* components[] = {"Sole", "Upper", "Insole", "Heel", "Lining"};
    const char* open_statuses[] = {"New", "In Progress", "Pending", "Paused", "Cancelled", "Completed"};
    const char* sym = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto st = c.prepare("INSERT INTO entries (article, card, color, size, qty, component, print_opt, "
                        "date, status, department, ref, ref_locked, user) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    for (int i = 0; i < batches; ++i) {
        const int day = i * 1826 / batches; // five years, oldest first
        const int y = 2020 + day / 365, doy = day % 365;
        const int mo = doy / 31 + 1 > 12 ? 12 : doy / 31 + 1, d = doy % 28 + 1;
        // Old batches are settled; the last few thousand are still moving.
        const char* status = i < batches - 3000 ? (pick(20) == 0 ? "Cancelled" : "Completed") : open_statuses[pick(6)];
        const bool done = std::string(status) == "Completed";
        char article[16], card[16], size[16], date[32], dept[16], user[16], ref[16];
        std::snprintf(article, sizeof article, "ART%04d", pick(4000));
        std::snprintf(card, sizeof card, "%06d", pick(1000000));
        std::snprintf(size, sizeof size, "%d", 36 + pick(10));
        if (done)
            std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, pick(24), pick(60), pick(60));
        else
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, mo, d);
        const int dep = pick(12);
        std::snprintf(dept, sizeof dept, "Dept%02d", dep + 1);
        std::snprintf(user, sizeof user, "op%02d", dep + 12 * pick(4));
        db::Value ref_value;
        if (done) {
            std::string r = "LARKO-";
            for (int k = 0; k < 6; ++k)
                r += sym[pick(36)];
            std::snprintf(ref, sizeof ref, "%s", r.c_str());
            ref_value = std::string(ref);
        }
        st.bind_all({article, card, colors[pick(6)], size, 10 + pick(490), components[pick(5)], pick(2) ? "Yes" : "No",
                     date, status, dept, ref_value, done ? 1 : 0, user});
        st.step();
        st.reset();
    }
    c.commit();
}

} // namespace zorvik::bench
