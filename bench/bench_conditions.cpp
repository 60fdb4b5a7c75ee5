// The variable store under the load of a description: a store of 1,000
// variables (100 of them recalculated), a typical condition (three
// references, two comparisons, one "," and one ";"), a path of four
// references, and a write that recalculates the 100 variables.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "installer/core/variable_manager.h"

namespace {

// Answers a few predefined names, as the installer does before the table.
class FewPredefined : public PredefinedVariablesCallback {
public:
    int32_t getPredefinedVariable(const char* name, char* buffer, int32_t size) override {
        static const char* const kNames[] = {"INSTALLER_STATE", "WX_PORT", "HOME_DIR", "OS_VERSION", "INSTALLER_ARCH"};
        for (const char* known : kNames) {
            if (std::strcmp(name, known) == 0) {
                if (buffer != nullptr && size > 0) buffer[0] = '\0';
                return 1;
            }
        }
        return 2;
    }
};

struct Fixture {
    FewPredefined predefined;
    VariableManager store;

    Fixture() {
        ErrorChain err;
        if (!store.init("HostInstallation", &predefined, nullptr, err)) std::abort();
        store.setRecalculationEnabled(false);
        for (int i = 0; i < 900; ++i) {
            const std::string name = "VARIABLE_" + std::to_string(i);
            store.setVariable(name.c_str(), ("value " + std::to_string(i)).c_str(), nullptr, 0, "default");
        }
        store.setValue("INSTALL_ROOT", "/Applications");
        store.setValue("PRODUCT", "Product");
        store.setValue("VERSION", "12.4");
        store.setValue("BIN_DIR", "bin");
        store.setValue("OS_KIND", "mac");
        store.setValue("COMPONENT_COUNT", "7");
        store.setValue("CUSTOMIZE", "1");
        // 100 recalculated variables, in chains of ten.
        for (int i = 0; i < 100; ++i) {
            const std::string name = "DERIVED_" + std::to_string(i);
            const std::string expression =
                i % 10 == 0 ? "$INSTALL_ROOT/$PRODUCT" : "$DERIVED_" + std::to_string(i - 1) + "/part" + std::to_string(i);
            store.setVariable(name.c_str(), nullptr, expression.c_str(), VariableFlags::Recalculate, nullptr);
        }
        store.setRecalculationEnabled(true);
        store.recalculateVariables(nullptr);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_EvaluateCondition(benchmark::State& state) {
    VariableManager& store = fixture().store;
    const char* condition = "'[OS_KIND]' == 'mac', [COMPONENT_COUNT] > 3; [?CUSTOMIZE]";
    if (store.evaluateCondition(condition) != 1) state.SkipWithError("unexpected result");
    for (auto _ : state) benchmark::DoNotOptimize(store.evaluateCondition(condition));
    state.SetItemsProcessed(state.iterations());
}

void BM_ExpandPath(benchmark::State& state) {
    VariableManager& store = fixture().store;
    const char* path = "[INSTALL_ROOT]/[PRODUCT]/[VERSION]/[BIN_DIR]";
    char buffer[1560];
    for (auto _ : state) benchmark::DoNotOptimize(store.expandVariables(path, buffer, sizeof buffer, false));
    if (std::strcmp(buffer, "/Applications/Product/12.4/bin") != 0) state.SkipWithError("unexpected expansion");
    state.SetItemsProcessed(state.iterations());
}

void BM_RecalculatingWrite(benchmark::State& state) {
    VariableManager& store = fixture().store;
    int i = 0;
    for (auto _ : state) store.setValue("INSTALL_ROOT", (i++ & 1) != 0 ? "/Applications" : "/opt");
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_EvaluateCondition);
BENCHMARK(BM_ExpandPath);
BENCHMARK(BM_RecalculatingWrite);
BENCHMARK_MAIN();
