#pragma once
// A real damaged database for tests: the batches table is filled so that it
// spans many pages, then a few of its pages are overwritten with garbage, as
// a failing disk or a copy cut short would leave them. The users table is
// left whole, so an account can still be read.
#include "core/db.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace zorvik::test {

// `n` batches with some text each, written straight into `entries`.
inline void fill_batches(int n)
{
    auto c = db::Connection::open();
    db::Transaction t(c);
    auto st = c.prepare("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, "
                        "status, department, ref, ref_locked, user) VALUES (?1, 'C-17', 'Black', '42', 24, "
                        "'Upper sole lining', 'No', '2024-03-01', 'New', '', '', 0, 'someone')");
    for (int i = 0; i < n; ++i) {
        st.bind(1, db::Value("ARTICLE-" + std::to_string(i) + std::string(40, 'x')));
        st.step();
        st.reset();
    }
    t.commit();
}

inline std::string file_bytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Overwrites `count` leaf pages of `entries` (spread over its tree) with
// bytes of a fixed seed; every connection must be closed. Returns the page
// numbers.
inline std::vector<int64_t> damage_entry_pages(const std::filesystem::path& file, int count = 3)
{
    std::vector<int64_t> leaves;
    int64_t page_size = 4096;
    {
        db::Connection c(file);
        page_size = c.scalar("PRAGMA page_size").to_int(4096);
        try {
            for (const auto& r : c.query("SELECT pageno FROM dbstat WHERE name = 'entries' AND "
                                         "pagetype = 'leaf' ORDER BY pageno"))
                leaves.push_back(r[0].to_int());
        } catch (const db::DbError&) {
            // A library without dbstat: the last pages of the file are the
            // batches written last.
            const int64_t pages = c.scalar("PRAGMA page_count").to_int();
            for (int64_t p = pages / 2; p < pages - 2; ++p)
                leaves.push_back(p);
        }
    }
    EXPECT_GE(static_cast<int>(leaves.size()), count * 4) << "too few pages to damage";
    std::vector<int64_t> chosen;
    for (int i = 0; i < count; ++i)
        chosen.push_back(leaves[leaves.size() * static_cast<size_t>(i + 1) / static_cast<size_t>(count + 1)]);

    std::mt19937 garbage(20240301);
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    for (int64_t page : chosen) {
        std::string bytes(static_cast<size_t>(page_size), '\0');
        for (auto& b : bytes)
            b = static_cast<char>(garbage() & 0xff);
        f.seekp((page - 1) * page_size);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    f.flush();
    EXPECT_TRUE(f.good());
    return chosen;
}

} // namespace zorvik::test
