// Parse speed of PXML on a generated installation description of about
// 20 MB, with pugixml on the same text as the reference point.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdio>
#include <string>

#include "foundation/xml.h"

namespace {

// An installation description shaped like the real ones: a product
// description, variables, dialogs with fields, and large file sets whose
// entries carry several attributes, a few entities and comments.
const std::string& description() {
    // A lambda fills the static string on the first call, and later calls return the same object.
    // Both benchmarks fetch it before their loop, so generating the text is not part of the
    // measured time and both parsers get identical bytes.
    static const std::string text = [] {
        std::string out;
        // 21 MiB is reserved because the text stops near 20 MiB; the appends below then need no
        // reallocation.
        out.reserve(21 << 20);
        out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated for the benchmark -->\n";
        out += "<ZyndoGroupInstallation Version=\"3\">\n <ProductDesc>\n  <Fullname>Tool &amp; Co</Fullname>\n"
               "  <MajorVersion>3</MajorVersion>\n </ProductDesc>\n <Variables>\n";
        for (int i = 0; i < 2000; ++i) {
            out += "  <Variable Name=\"VAR_" + std::to_string(i) + "\" Default=\"[INSTALL_DIR]/v" +
                   std::to_string(i) + "\" Condition=\"[OS_VERSION] &gt;= 10.14\"/>\n";
        }
        out += " </Variables>\n <Dialogs>\n";
        for (int d = 0; d < 200; ++d) {
            out += "  <Dialog Name=\"Page" + std::to_string(d) + "\" Special=\"Automated\">\n";
            for (int f = 0; f < 10; ++f) {
                out += "   <Field Type=\"Edit\" Var=\"VAR_" + std::to_string(f) +
                       "\"><Caption>Field &lt;" + std::to_string(f) + "&gt; of page</Caption></Field>\n";
            }
            out += "  </Dialog>\n";
        }
        out += " </Dialogs>\n";
        int set = 0;
        // Both loops test the same bound, 200 bytes short of 20 MiB. The inner one can therefore
        // stop in the middle of a set, whose closing tag is still written, so the text stays well
        // formed at whatever size it ends.
        while (out.size() < (20u << 20) - 200) {
            out += " <FileSet Alias=\"set" + std::to_string(set) + "\" Condition=\"[COMPONENT_" +
                   std::to_string(set) + "]\">\n  <!-- files of set " + std::to_string(set) + " -->\n";
            for (int f = 0; f < 500 && out.size() < (20u << 20) - 200; ++f) {
                // Set and entry number together make the alias unique: entry 2 of set 7 is "f7_2"
                // with Size 1000 + 2 * 37 = 1074.
                out += "  <FN Alias=\"f" + std::to_string(set) + "_" + std::to_string(f) +
                       "\" Size=\"" + std::to_string(1000 + f * 37) +
                       "\" Destination=\"[INSTALL_DIR]/lib/module_" + std::to_string(f) +
                       ".dylib\" Log=\"Uninstall;Cleanup\">payload/module_" + std::to_string(f) + ".dylib</FN>\n";
            }
            out += " </FileSet>\n";
            ++set;
        }
        out += "</ZyndoGroupInstallation>\n";
        return out;
    }();
    return text;
}

void BM_PXML_Parse(benchmark::State& state) {
    const std::string& text = description();
    int32_t tags = 0;
    for (auto _ : state) {
        // The document lives inside the loop, so each round starts with an empty one and its
        // construction and destruction are timed with the parse.
        PXML doc;
        ErrorChain err;
        if (!doc.ParseBuffer(text, -1, kXmlStrictAll, err)) {
            RefString reason;
            errorToString(reason, err);
            state.SkipWithError(reason.c_str());
            return;
        }
        tags = doc.GetTagCount();
        benchmark::DoNotOptimize(tags);
    }
    // Iterations times text size lets the library print a throughput for each parser. The factors
    // are widened to 64 bits first, since a hundred rounds of 20 MiB already exceed 32 bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["tags"] = tags;
    state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}

void BM_pugixml_Parse(benchmark::State& state) {
    const std::string& text = description();
    size_t nodes = 0;
    for (auto _ : state) {
        pugi::xml_document doc;
        // load_buffer parses a private copy, so the shared text stays intact for the next round;
        // the copying counts towards the time.
        pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
        if (!result) {
            state.SkipWithError(result.description());
            return;
        }
        // This walks the direct children of the document, not the whole tree, so it adds next to
        // nothing to the measured time and is no counterpart to the tag count above.
        nodes = static_cast<size_t>(std::distance(doc.begin(), doc.end()));
        benchmark::DoNotOptimize(nodes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_PXML_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pugixml_Parse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
