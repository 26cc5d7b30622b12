#pragma once
// A prepared statement kept for many rows is stepped to its end and reset,
// also when a step throws, so that it holds no lock and no binding after.
// Internal to cloud/sync.
#include "core/db.h"

namespace zorvik::cloud {

inline void run_to_end(db::Statement& st)
{
    try {
        while (st.step()) {
        }
    } catch (...) {
        st.reset();
        throw;
    }
    st.reset();
}

} // namespace zorvik::cloud
