// The model-based check of the mirror (support/sync_model.h) for a fixed set
// of seeds; bench_sync_model runs many more.
#include "support/sync_model.h"
#include "test_sync_fixture.h"

#include <QString>
#include <QtGlobal>

namespace zorvik::test {
namespace {

class SyncModel : public SyncTest {};

TEST_F(SyncModel, ThreeWorkstationsWithFaultsLoseNothing)
{
    for (uint64_t seed : {11u, 23u, 37u}) {
        SyncModelOptions o;
        o.seed = seed;
        o.operations = 250;
        if (qEnvironmentVariableIsSet("MODEL_P"))
            o.fault_probability = qEnvironmentVariable("MODEL_P").toDouble();
        if (qEnvironmentVariableIsSet("MODEL_N"))
            o.operations = qEnvironmentVariable("MODEL_N").toInt();
        // The stand-in's faults cannot reach the real emulators.
        if (real_emulators_wanted())
            o.fault_probability = 0;
        cloud.clear_documents();
        const auto root = folder.parent_path() / ("model" + std::to_string(seed));
        const SyncModelResult r = run_sync_model(o, root, cloud);
        for (const auto& f : r.failures)
            ADD_FAILURE() << f;
        EXPECT_TRUE(r.ok) << "seed " << seed;
        if (o.fault_probability > 0) {
            EXPECT_GT(r.faults, 0u) << "seed " << seed << " met no fault";
        }
        go_online();
    }
}

} // namespace
} // namespace zorvik::test
