// Texts of one repeated shape for the markdown size tests and benchmark: the
// shapes that once cost a record or a scan per line, node or marker out of
// proportion to the text (blank lines, long lists, table rows, marker runs,
// deep nesting). markdownShape(i, size) is about `size` bytes of shape i.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct MarkdownShape {
    const char* name;
    std::string_view unit;  // repeated to the size; empty: built by the code below
};

inline constexpr MarkdownShape kMarkdownShapes[] = {
    {"blank lines", "\n"},
    {"bullet items", "- a\n"},
    {"numbered items", "1. a\n"},
    {"alphabetic items", "a. b\n"},
    {"bullet items apart", "- a\n\n"},
    {"table rows", "|\n"},
    {"table cells", "| a | b |\n"},
    {"table with a head", ""},
    {"one row of bars", "|"},
    {"paragraphs", "a\n\n"},
    {"one paragraph", "a\n"},
    {"one long line", "a"},
    {"headings", "# a\n"},
    {"empty headings", "#\n"},
    {"hash marks", "#"},
    {"rules", "-\n"},
    {"stars", "*"},
    {"star lines", "*\n"},
    {"star rules", "***\n"},
    {"emphasis spans", "*a* "},
    {"strong spans", "**a** "},
    {"underscores", "_"},
    {"open brackets", "["},
    {"links", "[a](b) "},
    {"bracket lines", "[a](b)\n"},
    {"half links", "[a]("},
    {"angle brackets", "<"},
    {"angle links", "<a> "},
    {"backticks", "`"},
    {"code spans", "`a` "},
    {"fences", "```\n"},
    {"backslashes", "\\"},
    {"quote lines", "> a\n"},
    {"underlined headings", "a\n=\n"},
    {"list staircase", ""},
    {"list staircase of tabs", ""},
    {"one deep staircase", ""},
    {"mixed", ""},
};
inline constexpr size_t kMarkdownShapeCount = sizeof(kMarkdownShapes) / sizeof(kMarkdownShapes[0]);

inline std::string markdownShape(size_t index, size_t size) {
    const MarkdownShape& shape = kMarkdownShapes[index];
    std::string text;
    text.reserve(size + 256);
    if (!shape.unit.empty()) {
        while (text.size() + shape.unit.size() <= size) text += shape.unit;
        return text;
    }
    const std::string_view name = shape.name;
    if (name == "list staircase" || name == "list staircase of tabs") {
        // Items each one level deeper than the last, 200 levels, again and
        // again.
        const std::string unit = name == "list staircase" ? "    " : "\t";
        for (int depth = 0; text.size() < size; depth = (depth + 1) % 200) {
            for (int i = 0; i < depth; ++i) text += unit;
            text += "- a\n";
        }
        return text;
    }
    if (name == "table with a head") {
        text = "| a | b |\n|---|:-:|\n";
        while (text.size() + 10 <= size) text += "| a | b |\n";
        return text;
    }
    if (name == "one deep staircase") {
        // Each item a level deeper than the last, as deep as the size allows.
        for (size_t depth = 0; text.size() + depth + 4 <= size; ++depth) {
            text.append(depth, '\t');
            text += "- a\n";
        }
        return text;
    }
    // Mixed: a bit of everything, including markers that never close.
    static constexpr std::string_view kMixed =
        "# Title *a\n\nText with **strong**, *emphasis*, `code`, [a link](x) and <y> and * [ ` < _ \\\n"
        "- item\n    - nested *a\n1. one\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n> quote\n> > deeper\n```\ncode\n```\n"
        "underlined\n---\n";
    while (text.size() + kMixed.size() <= size) text += kMixed;
    return text;
}

// ---------------------------------------------------------------- measuring

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

#include "tests/support/cpu_time.h"
#include "text/html_translator.h"
#include "text/markdown.h"
#include "text/plain_text_translator.h"

// The options the HTML text views render with.
inline InstallerHTMLTranslatorOptions shapeHtmlOptions() {
    InstallerHTMLTranslatorOptions options;
    options.flags = 0xF3;
    options.baseIndent = 2;
    return options;
}

struct MarkdownShapeRun {
    bool finished = false;   // the child ended normally, within its time
    int signal = 0;          // the signal that ended the child, if one did
    uint8_t status = 0;      // the parse status
    double htmlSeconds = 0;      // parsing and rendering as HTML
    double terminalSeconds = 0;  // parsing and rendering as terminal text
    double renderCpuSeconds = 0;  // the child's processor time for both, without making the text
    long peakKilobytes = 0;  // wait4's peak resident size of the child
    double cpuSeconds = 0;   // wait4's processor time of the child, making the text included
    size_t htmlBytes = 0;    // the sizes of the rendered texts
    size_t terminalBytes = 0;
    double seconds() const { return htmlSeconds + terminalSeconds; }
};

// Renders shape `index` at `size` bytes in a child process, while parsing
// it, as the HTML views do and as the console does; the child dies after
// `timeoutSeconds`. The caller must be small at the fork (a forked child
// starts with its parent's resident pages).
inline MarkdownShapeRun runMarkdownShape(size_t index, size_t size, unsigned timeoutSeconds) {
    MarkdownShapeRun run;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return run;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return run;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::alarm(timeoutSeconds);
        const std::string text = markdownShape(index, size);
        using Clock = std::chrono::steady_clock;
        MarkdownShapeRun child;
        const double cpuStart = cpu_time::threadSeconds();
        auto start = Clock::now();
        {
            MarkdownParser parser;
            parser.init({1, 1, 4, 32, nullptr});
            InstallerHTMLTranslator translator(shapeHtmlOptions());
            child.status = parser.parseAndTranslate(text.c_str(), translator).status;
            if (child.status == 0) child.htmlBytes = std::strlen(translator.getOutputBuffer());
        }
        child.htmlSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (child.status == 0) {
            start = Clock::now();
            MarkdownParser parser;
            parser.init({1, 1, 4, 32, nullptr});
            InstallerPlainTextTranslator translator(plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+'),
                                                    plainTextOptionWord2(2, 78));
            if (parser.parseAndTranslate(text.c_str(), translator).status == 0)
                child.terminalBytes = std::strlen(translator.getOutputBuffer());
            child.terminalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        child.renderCpuSeconds = cpu_time::threadSeconds() - cpuStart;
        child.finished = true;
        (void)!::write(pipeFds[1], &child, sizeof child);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    MarkdownShapeRun reported;
    size_t got = 0;
    while (got < sizeof reported) {
        const ssize_t n = ::read(pipeFds[0], reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR) break;
    }
    ::close(pipeFds[0]);
    int waitStatus = 0;
    struct rusage usage {};
    while (::wait4(pid, &waitStatus, 0, &usage) < 0)
        if (errno != EINTR) return run;
    if (got == sizeof reported) run = reported;
    run.finished = run.finished && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    run.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
    run.peakKilobytes = usage.ru_maxrss;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}
