// The first download (an empty database) of N batch documents beside its
// bare work, in pairs in the same loop: wall time, CPU time of the process
// (the loopback stand-in runs in it, for both) and resident memory growth.
// The bare work is the same paged listing, read by the same client to the
// same values, each page's rows put by a plain SQLite insert without
// triggers as it arrives, in one transaction.
// --without-marks adds, in the same loop, the download into a database whose
// change-mark triggers were dropped (what the marks cost).
//   bench_first_download [N... default 25000 250000] [--rounds R, default 3] [--without-marks]
#include "core/db.h"
#include "cloud/sync/sync.h"
#include "cloud/sync/sync_layouts.h"
#include "bench_cloud.h"
#include "bench_memory.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

using namespace zorvik;

namespace {

// CPU time of the whole process, every thread.
double cpu_seconds()
{
#ifdef _WIN32
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto secs = [](const FILETIME& f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return secs(kernel) + secs(user);
#else
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#endif
}

struct Cost {
    double wall = 0, cpu = 0, rss_mib = 0;
};

Cost measure(const std::function<void()>& f)
{
    const bench::Memory before = bench::memory_now();
    bench::reset_peak();
    const double c0 = cpu_seconds();
    Cost out;
    out.wall = bench::seconds(f);
    out.cpu = cpu_seconds() - c0;
    const bench::Memory after = bench::memory_now();
    out.rss_mib =
        after.peak > before.current ? static_cast<double>(after.peak - before.current) / (1024.0 * 1024.0) : 0.0;
    return out;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    int rounds = 3;
    bool without_marks = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--without-marks") == 0)
            without_marks = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            sizes.push_back(std::max(100, std::atoi(argv[i])));
    }
    if (sizes.empty())
        sizes = {25000, 250000};

    bench::CloudBench bench;
    const int64_t first_id = 77777000001LL;
    int seeded = 0, run = 0;
    for (int n : sizes) {
        for (; seeded < n; ++seeded)
            bench.server.put_document("entries", std::to_string(first_id + seeded),
                                      bench::batch_document(first_id + seeded));
        std::vector<double> dw, dc, dr, bw, bc, br, uw, uc;
        for (int r = 0; r < rounds; ++r) {
            bench::fresh_database(bench.dir.path() / ("ws" + std::to_string(++run)));
            const Cost d = measure([] { cloud::download_all_from_firestore(); });
            {
                auto c = db::Connection::open();
                if (c.scalar("SELECT COUNT(*) FROM entries").to_int() != n)
                    bench::fail("the download did not write every row");
            }
            auto drop_triggers = [] {
                auto c = db::Connection::open();
                for (const auto& row :
                     c.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'entries'"))
                    c.exec("DROP TRIGGER \"" + row[0].text() + "\"");
            };
            if (without_marks) {
                bench::fresh_database(bench.dir.path() / ("unmarked" + std::to_string(run)));
                drop_triggers();
                const Cost u = measure([] { cloud::download_all_from_firestore(); });
                uw.push_back(u.wall);
                uc.push_back(u.cpu);
            }
            bench::fresh_database(bench.dir.path() / ("plain" + std::to_string(run)));
            drop_triggers();
            const Cost b = measure([&] {
                auto c = db::Connection::open();
                db::Transaction t(c);
                auto st = c.prepare("INSERT INTO entries (id, article, card, color, size, qty, component, print_opt, "
                                    "date, status, user, ref, department, ref_locked) "
                                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
                const char* cols[] = {"id",        "article", "card",   "color", "size", "qty",        "component",
                                      "print_opt", "date",    "status", "user",  "ref",  "department", "ref_locked"};
                // Each page's documents go in as they arrive, as the values the listing parsed.
                const auto listed = bench.client->stream_pages("entries", [&](std::vector<cloud::Document>&& page) {
                    for (const cloud::Document& doc : page) {
                        for (int i = 0; i < 14; ++i)
                            st.bind(i + 1, cloud::to_db_value(doc.fields.at(cols[i])));
                        while (st.step()) {
                        }
                        st.reset();
                    }
                    return true;
                });
                t.commit();
                if (!listed || listed.value != static_cast<size_t>(n))
                    bench::fail("the bare listing did not read every document");
            });
            dw.push_back(d.wall);
            dc.push_back(d.cpu);
            dr.push_back(d.rss_mib);
            bw.push_back(b.wall);
            bc.push_back(b.cpu);
            br.push_back(b.rss_mib);
        }
        std::printf("First download of %d batch documents, median of %d pairs:\n", n, rounds);
        std::printf("  download: wall %.3f s, CPU %.3f s, peak RSS +%.1f MiB\n", median(dw), median(dc), median(dr));
        std::printf("  bare:     wall %.3f s, CPU %.3f s, peak RSS +%.1f MiB\n", median(bw), median(bc), median(br));
        std::printf("  ratio:    wall %.2f, CPU %.2f\n", median(dw) / median(bw), median(dc) / median(bc));
        if (without_marks)
            std::printf("  download without the change-mark triggers: wall %.3f s, CPU %.3f s (CPU ratio %.2f)\n",
                        median(uw), median(uc), median(uc) / median(bc));
    }
    return 0;
}
