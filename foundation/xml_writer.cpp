// The XML writer: a PXML document as indented text, and its durable write to
// a file.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/durable_file.h"
#include "foundation/xml.h"

namespace {

void appendIndent(std::string& out, int32_t depth) { out.append(static_cast<size_t>(depth), ' '); }

}  // namespace

void PXML::WriteToString(std::string& out) const {
    const int32_t count = GetTagCount();
    // Children lists in document order, built once (a child always stands
    // after its parent); the walk uses an explicit stack, so a deep document
    // cannot overflow the call stack.
    std::vector<int32_t> firstChild(static_cast<size_t>(count), -1), nextSibling(static_cast<size_t>(count), -1),
        lastChild(static_cast<size_t>(count), -1);
    std::vector<int32_t> topLevel;
    for (int32_t i = 0; i < count; ++i) {
        int32_t parent = tags_[static_cast<size_t>(i)].parent;
        if (parent < 0 || parent >= i) {
            if (parent < 0) topLevel.push_back(i);
            continue;
        }
        size_t p = static_cast<size_t>(parent);
        if (lastChild[p] < 0) {
            firstChild[p] = i;
        } else {
            nextSibling[static_cast<size_t>(lastChild[p])] = i;
        }
        lastChild[p] = i;
    }

    struct Frame {
        int32_t tag;
        int32_t depth;
        bool opened;
    };
    std::vector<Frame> stack;
    for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) stack.push_back({*it, 0, false});
    while (!stack.empty()) {
        Frame frame = stack.back();
        stack.pop_back();
        const char* name = textAt(tags_[static_cast<size_t>(frame.tag)].name);
        const char* text = textAt(tags_[static_cast<size_t>(frame.tag)].text);
        if (frame.opened) {
            // The children are written; close the element.
            appendIndent(out, frame.depth);
            out.append("</").append(name).append(">\n");
            continue;
        }
        appendIndent(out, frame.depth);
        out.push_back('<');
        out.append(name);
        for (const PXMLAttribute& attribute : GetAttributes(frame.tag)) {
            out.push_back(' ');
            out.append(attribute.name);
            out.append("=\"");
            // An attribute without value is written with an empty one, so
            // the output still parses.
            if (attribute.value) encodeXmlEntities(attribute.value, out);
            out.push_back('"');
        }
        out.push_back('>');
        const int32_t child = firstChild[static_cast<size_t>(frame.tag)];
        if (child < 0) {
            if (text && *text != '\0') encodeXmlEntities(text, out);
            out.append("</").append(name).append(">\n");
            continue;
        }
        out.push_back('\n');
        stack.push_back({frame.tag, frame.depth, true});
        const size_t mark = stack.size();
        for (int32_t c = child; c >= 0; c = nextSibling[static_cast<size_t>(c)]) {
            stack.push_back({c, frame.depth + 1, false});
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

int32_t PXML::WriteFile(const char* path, ErrorChain& err) const {
    // The whole text is built first and replaces the file in one rename, so
    // a failed write never leaves a truncated file where a good one stood.
    std::string text;
    WriteToString(text);
    ErrorChain inner;
    DurableWriteFailure failedAt = DurableWriteFailure::kNone;
    if (!writeFileKeepingMode(path, text, 0644, inner, &failedAt)) {
        wrapError(err, inner, "WriteFile", getErrorCode(inner), "Could not write the XML file %s",
                  path ? path : "");
        // -1: there was no file to write into; 1: writing it failed.
        return failedAt == DurableWriteFailure::kCreate ? -1 : 1;
    }
    return 0;
}
