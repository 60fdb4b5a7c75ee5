// zgmtext: reads a text from standard input and writes its rendering to
// standard output, the way the console and the GUI render description texts.
//
//   zgmtext --terminal [--width N]   markdown as console text (default width 80)
//   zgmtext --html [--flags F]       markdown as HTML (InstallerHTMLTranslator, default flags 0xf3)
//   zgmtext --rtf [--width N]        RTF as console text, re-wrapped to N when given
//
// A markdown text that does not parse prints "status=<bits> line=<l>
// column=<c>" and exits with 1; an RTF text that does not render exits with 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "text/html_translator.h"
#include "text/markdown.h"
#include "text/plain_text_translator.h"
#include "text/rtf_renderer.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: zgmtext --terminal [--width N] | --html [--flags F] | --rtf [--width N]\n");
    return 2;
}

bool parseNumber(const char* text, long long minimum, long long maximum, long long& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0' || value < minimum || value > maximum) return false;
    out = value;
    return true;
}

bool writeAll(const char* text) {
    const size_t length = std::strlen(text);
    return std::fwrite(text, 1, length, stdout) == length && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    long long width = -1;
    long long htmlFlags = 0xf3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--terminal" || arg == "--html" || arg == "--rtf") {
            if (!mode.empty()) return usage();
            mode = arg;
        } else if (arg == "--width" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0, INT32_MAX, width)) return usage();
        } else if (arg == "--flags" && i + 1 < argc) {
            if (!parseNumber(argv[++i], 0, 255, htmlFlags)) return usage();
        } else {
            return usage();
        }
    }
    if (mode.empty()) return usage();
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

    if (mode == "--rtf") {
        RtfTextRenderer renderer;
        renderer.init();
        const char* output = renderer.render(input.c_str(), 2, width > 0 ? static_cast<int32_t>(width) : 0);
        if (output == nullptr) {
            std::fprintf(stderr, "zgmtext: the RTF text does not render (unbalanced braces)\n");
            renderer.freeBuffer();
            return 1;
        }
        const bool written = writeAll(output);
        renderer.freeBuffer();
        return written ? 0 : 1;
    }

    MarkdownParser parser;
    parser.init({1, 1, 4, 32, nullptr});
    const MarkdownParseResult result = parser.parse(input.c_str());
    if (result.status != 0) {
        std::printf("status=%u line=%u column=%u\n", result.status, result.line, result.column);
        return 1;
    }
    bool written;
    if (mode == "--terminal") {
        const uint32_t columns = width >= 0 ? static_cast<uint32_t>(width) : 80;
        InstallerPlainTextTranslator translator(plainTextOptionWord1(0x1e, ' ', '-', '=', '-', '|', '+'),
                                                plainTextOptionWord2(2, columns));
        parser.translate(translator);
        written = writeAll(translator.getOutputBuffer());
    } else {
        InstallerHTMLTranslatorOptions options;
        options.flags = static_cast<uint8_t>(htmlFlags);
        options.indentWidth = 1;
        options.baseIndent = 2;
        options.indentChar = '\t';
        options.newlineChar = '\n';
        InstallerHTMLTranslator translator(options);
        parser.translate(translator);
        written = writeAll(translator.getOutputBuffer());
    }
    parser.destroy();
    return written ? 0 : 1;
}
