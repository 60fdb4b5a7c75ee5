// Helpers of the markdown tests: a compact dump of a node tree, so that a
// whole expected tree fits in one table cell:
//   DOC[PAR'a b',UNLI[LI[PLN'x']]]   cells carry their alignment: TD'1'@2
#pragma once

#include <string>

#include "text/markdown.h"

inline std::string compactTree(const MarkdownNode* node) {
    if (node == nullptr) return "<null>";
    std::string label = markdownKindLabel(node->kind);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    while (!label.empty() && label.front() == ' ') label.erase(0, 1);
    std::string out = label;
    if (!node->text.isNull()) out += "'" + node->text.str() + "'";
    if ((node->kind == MD_TH || node->kind == MD_TD) && node->align) out += "@" + std::to_string(node->align);
    if (node->childCount()) {
        out += "[";
        for (int32_t i = 0; i < node->childCount(); ++i) {
            if (i) out += ",";
            out += compactTree(node->child(i));
        }
        out += "]";
    }
    return out;
}

struct ParsedText {
    MarkdownParseResult result;
    std::string tree;
};

inline ParsedText parseMarkdown(const char* text, uint32_t flags = 1, int32_t mode = 1) {
    MarkdownParser parser;
    parser.init({flags, mode, 4, 32, nullptr});
    ParsedText parsed;
    parsed.result = parser.parse(text);
    parsed.tree = compactTree(parser.root());
    parser.destroy();
    return parsed;
}
