// Formatted text: parsing a licence-like markdown text and rendering it as
// HTML (against md4c's HTML renderer as the reference point) and as terminal
// text, 10 MB texts of one repeated shape each (tests/text/markdown_shapes.h:
// blank lines, long lists, table rows, marker runs and the like), and
// rendering a 1 MB RTF text re-wrapped for the terminal.
//
// `bench_markdown --shapes [MB]` instead prints a table of the shapes, each
// rendered while parsed (parseAndTranslate) in a child process, as HTML and
// as terminal text: times, processor time, peak memory (wait4) and the sizes
// of the rendered texts; a shape with a rendering over 1 s or over 100 MB is
// marked.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/html_translator.h"
#include "text/markdown.h"
#include "text/plain_text_translator.h"
#include "text/rtf_renderer.h"
#include "tests/text/markdown_shapes.h"

#ifdef ZYNDO_HAVE_MD4C
#include <md4c-html.h>
#endif

namespace {

// About `lines` lines of a licence agreement: headings, paragraphs with
// emphasis and links, nested lists and tables.
std::string licenceText(int lines) {
    std::string text;
    int written = 0;
    int section = 0;
    auto line = [&](const std::string& s) {
        text += s;
        text += '\n';
        ++written;
    };
    while (written < lines) {
        ++section;
        const std::string n = std::to_string(section);
        line("## " + n + ". Grant of licence number " + n);
        line("");
        line("Subject to the terms of this *Agreement*, the **Licensor** grants you a non-exclusive,");
        line("non-transferable licence to install and use the Software on computers that you own");
        line("or control, as described at [the terms page](https://example.com/terms/" + n + ").");
        line("The licence does not cover snake_case_names, `source code` or <https://example.com/faq>.");
        line("");
        line("- You may make **one** copy for backup purposes;");
        line("- you may not *rent*, lease or lend the Software;");
        line("    - nor distribute it over a network;");
        line("    - nor remove any notices from it.");
        line("- Further restrictions apply in section " + n + ".");
        line("");
        line("1. Installation on up to three machines.");
        line("2. Transfer with written consent only.");
        line("");
        line("| Edition | Seats | Support |");
        line("|:--------|------:|:-------:|");
        line("| Basic " + n + " | 1 | e-mail |");
        line("| Team | 25 | **phone** |");
        line("");
        line("> Note: this summary is not part of the agreement.");
        line("");
    }
    return text;
}

const std::string& corpus(int copies) {
    static const std::string once = licenceText(20000);
    static const std::string twice = once + once;
    return copies == 2 ? twice : once;
}

constexpr MarkdownParserOptions kOptions{1, 1, 4, 32, nullptr};

void BM_MarkdownParseToHtml(benchmark::State& state) {
    const std::string& text = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MarkdownParser parser;
        parser.init(kOptions);
        MarkdownParseResult result = parser.parse(text.c_str());
        if (result.status) state.SkipWithError("parse failed");
        InstallerHTMLTranslatorOptions options;
        options.flags = 0xf3;
        options.baseIndent = 2;
        InstallerHTMLTranslator translator(options);
        parser.translate(translator);
        benchmark::DoNotOptimize(translator.getOutputBuffer());
        parser.destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkdownParseToHtml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

#ifdef ZYNDO_HAVE_MD4C
void appendOutput(const MD_CHAR* data, MD_SIZE size, void* user) {
    static_cast<std::string*>(user)->append(data, size);
}

void BM_Md4cHtml(benchmark::State& state) {
    const std::string& text = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string output;
        output.reserve(text.size() * 2);
        md_html(text.data(), static_cast<MD_SIZE>(text.size()), appendOutput, &output, MD_FLAG_TABLES, 0);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Md4cHtml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

void BM_MarkdownParseToTerminal(benchmark::State& state) {
    const std::string& text = corpus(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MarkdownParser parser;
        parser.init(kOptions);
        MarkdownParseResult result = parser.parse(text.c_str());
        if (result.status) state.SkipWithError("parse failed");
        InstallerPlainTextTranslator translator(plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+'),
                                                plainTextOptionWord2(2, 78));
        parser.translate(translator);
        benchmark::DoNotOptimize(translator.getOutputBuffer());
        parser.destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkdownParseToTerminal)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 10 MB texts that once cost a copy of the rest of the text per quote
// level: one line of markers, markers and blanks, and lines 64 levels deep
// (the deepest shown).
std::string quoteMarkerText(int kind) {
    constexpr size_t kSize = 10u << 20;
    if (kind == 0) return std::string(kSize, '>');
    const std::string unit = kind == 1 ? std::string("> ") : std::string(64, '>') + " x\n";
    std::string text;
    text.reserve(kSize);
    while (text.size() + unit.size() <= kSize) text += unit;
    return text;
}

void BM_MarkdownQuoteMarkers10MB(benchmark::State& state) {
    const std::string text = quoteMarkerText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MarkdownParser parser;
        parser.init(kOptions);
        benchmark::DoNotOptimize(parser.parse(text.c_str()));
        parser.destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkdownQuoteMarkers10MB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// About 1 MB of RTF: a font table, styled paragraphs, quotes and escapes.
std::string rtfText() {
    std::string text = "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}{\\f1 Courier;}}\\f0\\fs24\n";
    int n = 0;
    while (text.size() < 1000000) {
        ++n;
        text += "\\pard\\ql\\li720 \\b Section " + std::to_string(n) + "\\b0\\par\n";
        text += "The \\i Licensor\\i0  grants you a non-exclusive licence to use the Software \\'a9 ";
        text += "on computers that you own or control, subject to the \\ldblquote Terms\\rdblquote ";
        text += "and to the restrictions below\\endash  which apply worldwide.\\tab End.\\par\n";
    }
    text += "}";
    return text;
}

void BM_RtfRender1MB(benchmark::State& state) {
    static const std::string text = rtfText();
    for (auto _ : state) {
        RtfTextRenderer renderer;
        renderer.init();
        const char* output = renderer.render(text.c_str(), 2, 78);
        if (output == nullptr) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(output);
        renderer.freeBuffer();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RtfRender1MB)->Unit(benchmark::kMillisecond);

// Every shape of tests/text/markdown_shapes.h at 10 MB: rendered while
// parsed as HTML, then as terminal text.
void BM_MarkdownShape10MB(benchmark::State& state) {
    const size_t index = static_cast<size_t>(state.range(0));
    state.SetLabel(kMarkdownShapes[index].name);
    const std::string text = markdownShape(index, 10u << 20);
    for (auto _ : state) {
        MarkdownParser parser;
        parser.init(kOptions);
        InstallerHTMLTranslatorOptions options;
        options.flags = 0xf3;
        options.baseIndent = 2;
        InstallerHTMLTranslator html(options);
        if (parser.parseAndTranslate(text.c_str(), html).status == 0) {
            InstallerPlainTextTranslator terminal(plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+'),
                                                  plainTextOptionWord2(2, 78));
            benchmark::DoNotOptimize(parser.parseAndTranslate(text.c_str(), terminal));
        }
        parser.destroy();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MarkdownShape10MB)->DenseRange(0, static_cast<int>(kMarkdownShapeCount) - 1)->Unit(benchmark::kMillisecond);

// --shapes [MB]: one child process per shape, and a table of its times and
// of its peak memory (wait4), instead of the benchmarks.
int shapeTable(size_t megabytes) {
    std::printf("%-24s %8s %8s %8s %8s %9s %9s %9s\n", "shape", "html", "terminal", "total", "cpu", "peak",
                "html out", "term out");
    int failures = 0;
    for (size_t i = 0; i < kMarkdownShapeCount; ++i) {
        const MarkdownShapeRun run = runMarkdownShape(i, megabytes << 20, 120);
        const bool over = run.htmlSeconds > 1.0 || run.terminalSeconds > 1.0 || run.peakKilobytes > 100 * 1024;
        if (!run.finished || over) ++failures;
        std::printf("%-24s %7.3fs %7.3fs %7.3fs %7.3fs %6ld MB %6zu MB %6zu MB  %s%s\n",
                    kMarkdownShapes[i].name, run.htmlSeconds, run.terminalSeconds, run.seconds(),
                    run.cpuSeconds, run.peakKilobytes / 1024,
                    run.htmlBytes >> 20, run.terminalBytes >> 20,
                    run.finished ? (run.status ? "refused " : "") : (run.signal ? strsignal(run.signal) : "failed "),
                    over ? " over 1 s or 100 MB" : "");
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--shapes") == 0)
        return shapeTable(argc >= 3 ? static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)) : 10);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
