// Mutated inputs for the text parsers: small valid seeds are damaged by a
// fixed-seed generator (byte flips, inserted markup characters, cuts,
// duplicated runs) and each parser must neither crash nor read out of bounds
// (the sanitizer build checks that), and must keep its basic promises: an
// error is reported exactly when the parse fails, and what is written parses
// again to the same contents.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/command_line.h"
#include "foundation/config.h"
#include "foundation/encoding.h"
#include "foundation/shell.h"
#include "foundation/stream.h"
#include "foundation/text_utils.h"
#include "foundation/xml.h"

namespace {

// Deterministic on every platform: only raw mt19937 output is used (the
// standard fixes it), never a distribution.
class Mutator {
public:
    // At least one seed is needed, because next() picks one without checking for an empty list.
    explicit Mutator(std::vector<std::string> seeds) : seeds_(std::move(seeds)) {}

    // Returns a value in 0..n-1, and 0 for an empty range, in which case no number is drawn.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(engine_() % n); }

    // Copies a random seed and applies one to six edits to it, each working on the result of the
    // one before, so a text can become empty halfway; the edits that need a byte check for that.
    std::string next() {
        static constexpr char kInserted[] = {'<', '>', '"', '\'', '&', '/', '=', ';', '[', ']', '\0', '\\',
                                             ' ', '\n', '\r', '?', '!', '-', '\x80', '\xc3', '\xf0', '\xff'};
        std::string s = seeds_[below(seeds_.size())];
        for (size_t edits = 1 + below(6); edits > 0; --edits) {
            // Cases 1 and 2 share a body, so an insertion is twice as likely as any other edit.
            switch (below(6)) {
                case 0:
                    if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1u << below(8));
                    break;
                case 1:
                case 2:
                    // The position may equal the size, which appends. sizeof gives the number of
                    // entries, since each is one char and the list has no terminator.
                    s.insert(below(s.size() + 1), 1, kInserted[below(sizeof kInserted)]);
                    break;
                case 3:
                    // erase stops at the end of the text, so the count may reach past it. The same
                    // holds for substr in the duplication case.
                    if (!s.empty()) s.erase(below(s.size()), 1 + below(4));
                    break;
                case 4:
                    s.resize(below(s.size() + 1));
                    break;
                case 5:
                    if (!s.empty()) {
                        const size_t from = below(s.size());
                        s.insert(below(s.size() + 1), s.substr(from, 1 + below(12)));
                    }
                    break;
            }
        }
        return s;
    }

private:
    std::vector<std::string> seeds_;
    // Each Mutator starts from the same seed, so a failing input turns up again at the same
    // iteration of its test.
    std::mt19937 engine_{20240611u};
};

// The input in a buffer of exactly its size, so a read past the view's end
// is caught (a std::string would hide it behind its terminator).
struct ExactCopy {
    // An empty text still gets one byte, so the view has a real pointer with size 0.
    explicit ExactCopy(const std::string& text)
        : bytes(new char[text.empty() ? 1 : text.size()]), size(text.size()) {
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    // The view points into `bytes`, so it is valid only while this object lives.
    std::string_view view() const { return {bytes.get(), size}; }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

std::string writtenXml(const PXML& doc) {
    std::string out;
    doc.WriteToString(out);
    return out;
}

}  // namespace

// Each input is parsed in lenient and in strict mode. The document is then queried, given the same
// text a second time under one of its tags, and written out, also when the parse failed, so partly
// built documents are exercised too.
TEST(ParserMutations, XmlParsesQueriesAndWritesDamagedDocuments) {
    Mutator mutator({"<?xml version=\"1.0\"?>\n<R a=\"1\" b='x&amp;y'>\n <!-- c -->\n <Item>t&lt;</Item>\n"
                     " <Item/>\n <S><T k=\"v\">x</T></S>\n</R>\n",
                     "<a><b>c</b><d e=\"f\"/></a>", "<r>&quot;&apos;&gt;&foo;</r>"});
    int32_t strictDocuments = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string input = mutator.next();
        const ExactCopy exact(input);
        for (int32_t flags : {0, kXmlStrictAll}) {
            SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(input) << " flags " << flags);
            PXML doc;
            ErrorChain err;
            const bool parsed = doc.ParseBuffer(exact.view(), -1, flags, err);
            ASSERT_EQ(parsed, err.empty());
            const int32_t count = doc.GetTagCount();
            // Runs from -1 to count inclusive, so the queries also meet the two indexes just
            // outside the valid range.
            for (int32_t tag = -1; tag <= count; ++tag) {
                const char* name = doc.GetName(tag);
                // With a tag named a, the path is "/a/x". A tag without a name, which the two
                // outer indexes may give, uses "x".
                std::string path = name ? std::string("/") + name + "/x" : "x";
                const int32_t found = doc.FindPath(path, tag);
                // A result is either -1 or the index of an existing tag.
                ASSERT_TRUE(found >= -1 && found < count);
                ASSERT_LT(doc.FindChildPath(tag, path), count);
                for (const PXMLAttribute& attribute : doc.GetAttributes(tag)) (void)doc.GetAttribute(tag, attribute.name);
                std::vector<int32_t> visited;
                (void)doc.VisitSubtree(tag, 0, &visited);
                // A valid tag visits at least one entry, and an index outside the document visits
                // none.
                ASSERT_EQ(visited.empty(), tag < 0 || tag >= count);
            }
            if (count > 0) {
                // The same text again, under an existing tag.
                ErrorChain insertError;
                // The parent is drawn from the same generator as the inputs, so a change in the
                // number of tags found also changes the inputs that follow.
                const bool inserted = doc.ParseBuffer(exact.view(), static_cast<int32_t>(mutator.below(count)),
                                                      flags, insertError);
                ASSERT_EQ(inserted, insertError.empty());
            }
            const std::string out = writtenXml(doc);
            PXML again;
            ErrorChain againError;
            const bool reparsed = again.ParseBuffer(out, -1, flags, againError);
            // `parsed` speaks of the first parse only, while `out` holds the insertion as well.
            // Lenient documents are written and parsed again, but nothing is required of the
            // outcome.
            if (parsed && flags == kXmlStrictAll) {
                ++strictDocuments;
                ASSERT_TRUE(reparsed) << out;
                // Comparing the two written texts checks the round trip without having to compare
                // the documents tag by tag.
                ASSERT_EQ(writtenXml(again), out);
            }
        }
    }
    EXPECT_GT(strictDocuments, 100);  // the mutations leave enough valid documents to test the writer
}

TEST(ParserMutations, IniParsesDamagedFilesAndWritesWhatReadsBack) {
    Mutator mutator({"; comment\nkey=value\n\n[section]\nother = x y \r\n;c1\n;c2\nk2=v2\n", "a=b\nc=d=e\n",
                     "[s]\n;x\n\nk=v\n"});
    // The written entries, each block (comments and key line) as one item;
    // the key table's order depends on insertion, so the blocks are sorted.
    auto blocks = [](std::string_view text) {
        std::vector<std::string> items;
        while (!text.empty()) {
            const size_t end = text.find("\n\n");
            // Without a further blank line `end` is npos, and substr then takes all that is left.
            items.emplace_back(text.substr(0, end));
            // npos needs its own case, because npos + 2 wraps round to 1 and would remove a single
            // character.
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        }
        std::sort(items.begin(), items.end());
        return items;
    };
    auto parse = [](IniConfigSystem& ini, std::string_view text, ErrorChain& err) {
        PBufStream stream;
        stream.SetReadOnlyBuffer(text.data(), static_cast<int32_t>(text.size()));
        EXPECT_TRUE(stream.Open(err));
        return ini.parseStream(stream, err);
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string input = mutator.next();
        SCOPED_TRACE(testing::PrintToString(input));
        // Must outlive the parse, which works on a view of this copy.
        const ExactCopy exact(input);
        IniConfigSystem ini;
        ErrorChain err;
        const bool parsed = parse(ini, exact.view(), err);
        ASSERT_EQ(parsed, err.empty());
        const std::string written = ini.formatText();
        // A NUL in a key or value is kept in memory but cuts the written
        // text; only NUL-free output is compared.
        if (written.find('\0') != std::string::npos) continue;
        IniConfigSystem again;
        ErrorChain againError;
        // Required even if the first parse failed: whatever entries it kept must be written as
        // text that parses without an error.
        ASSERT_TRUE(parse(again, written, againError)) << written;
        ASSERT_EQ(blocks(again.formatText()), blocks(written));
    }
}

// Runs both splitters on the same text, so that the list from parse() tells how many arguments
// separateSingle() should add. Both take a C string, so a NUL inserted by the mutator ends the
// input there.
TEST(ParserMutations, ShellSplittingOfDamagedCommandLines) {
    Mutator mutator({"cmd \"a b\" 'c d' e\\ f; second x", "\"a;b\" \\\\ 'x\"y' ;;", "run --x=\"1 2\" \\; z"});
    for (int i = 0; i < 3000; ++i) {
        const std::string input = mutator.next();
        SCOPED_TRACE(testing::PrintToString(input));
        for (bool keepQuotes : {false, true}) {
            CommandLineList lines;
            ErrorChain err;
            parse(err, lines, input.c_str(), keepQuotes);
            if (err) {
                // A failed parse must not hand out the commands that it found before the error.
                ASSERT_EQ(lines.count(), 0);
            }
            for (int32_t line = 0; line < lines.count(); ++line) {
                // Empty commands, as between the two semicolons of ";;", must not show up as lines
                // without arguments.
                ASSERT_GE(lines[line].count(), 1);
            }

            CommandLineArgs args;
            (void)args.append(RefString("first"));
            // `args` already holds "first", so the checks below can tell appending from replacing.
            separateSingle(err, input.c_str(), args, keepQuotes ? 1 : 0);
            if (err || lines.count() == 0) {
                // On an error, or when there was no command, nothing may be added and the earlier
                // argument must remain.
                ASSERT_EQ(args.count(), 1);
            } else {
                // Getting here without an error means exactly one command, so a text with several,
                // such as "a; b", has to be reported as an error.
                ASSERT_EQ(lines.count(), 1);
                ASSERT_EQ(args.count(), 1 + lines[0].count());
            }
        }
    }
}

TEST(ParserMutations, TextUtilitiesOnDamagedText) {
    Mutator mutator({"a=b;c=d;;e", "  [x] \"y\" <z> ", "\\a\\\\b\\", "-2147483648", "4294967295", "//a//b/"});
    for (int i = 0; i < 3000; ++i) {
        const std::string input = mutator.next();
        SCOPED_TRACE(testing::PrintToString(input));
        const char* text = input.c_str();
        // Measured with strlen and not input.size(), because the helpers stop at the first NUL,
        // which the mutator can insert anywhere.
        const size_t length = std::strlen(text);

        // Keeping the empty tokens, a split has one token more than
        // separators, and the tokens join to the text again.
        DynArray<RefString> tokens;
        // The undamaged seed "a=b;c=d;;e" has three separators and so four tokens, the third of
        // them empty.
        const int32_t count = splitString(text, ';', tokens, kSplitKeepEmpty);
        if (length > 0) {
            ASSERT_EQ(count, static_cast<int32_t>(std::count(text, text + length, ';')) + 1);
            std::string joined;
            for (int32_t t = 0; t < tokens.count(); ++t) joined.append(t ? ";" : "").append(tokens[t].view());
            ASSERT_EQ(joined, std::string_view(text, length));
        }
        // The pairs found in the text serve below as the replacements applied to that same text,
        // so damaged keys and values reach replaceAllPairs as well.
        DynArray<RefStringPair> pairs;
        parseKeyValuePairs(text, pairs, ";\n", '=', 0);
        StringHashMap<RefString> map;
        parseKeyValueMap(text, map, "; ", '=', 0);
        (void)replaceAllPairs(text, pairs);
        // Kept small so that a longer stretch between the brackets does not fit.
        char between[8];
        (void)copyBetweenChars(text, '[', ']', between);
        (void)extractBetweenMarkers(text, "\"", "\"");

        std::string buffer(text);
        const int32_t removed = unescapeChars(buffer.data(), '\\', CharSet());
        // Works in place and returns the number of characters dropped, so what remains plus what
        // was removed must give the old length. The std::string does not notice the shortening,
        // hence strlen.
        ASSERT_EQ(std::strlen(buffer.c_str()) + static_cast<size_t>(removed), length);
        // Starts again from the unedited text, as the step above has changed the buffer.
        buffer = text;
        (void)squeezeAfterChar(buffer.data(), '/', nullptr, static_cast<int32_t>(i % 2));
        ASSERT_LE(std::strlen(buffer.c_str()), length);

        // Both decimal readers agree wherever the strict one accepts.
        int32_t value = 0;
        // Only one direction is checked: text that parseInt32 refuses may still give some number
        // from textToInt.
        if (parseInt32(value, text)) {
            ASSERT_EQ(textToInt(text), value);
        }
        // The last argument of the call runs through 0 to 36 with the iterations. Its result is
        // not checked.
        uint32_t unsignedValue = 0;
        (void)parseUInt32(unsignedValue, text, static_cast<int32_t>(i % 37));
    }
}

TEST(ParserMutations, Utf8AndBase64OfDamagedBytes) {
    Mutator mutator({"h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf", "plain"});
    for (int i = 0; i < 3000; ++i) {
        const std::string input = mutator.next();
        SCOPED_TRACE(testing::PrintToString(input));
        const char* text = input.c_str();

        // Any bytes survive the trip through wide text.
        const int32_t units = utf8ToWide(text, nullptr, 0);
        // The call with a null buffer only measures. Its count leaves out the terminator, so both
        // the storage and the capacity passed next are one larger.
        std::vector<wchar_t> wide(static_cast<size_t>(units) + 1);
        ASSERT_EQ(utf8ToWide(text, wide.data(), units + 1), units);
        const int32_t bytes = wideToUtf8(wide.data(), nullptr, 0);
        std::string back(static_cast<size_t>(bytes) + 1, '\0');
        ASSERT_EQ(wideToUtf8(wide.data(), back.data(), bytes + 1), bytes);
        back.resize(static_cast<size_t>(bytes));
        // Compared with the C string, so the round trip covers the input up to its first NUL.
        ASSERT_EQ(back, text);
        // Short buffers are never overrun.
        const int32_t small = static_cast<int32_t>(mutator.below(static_cast<size_t>(units) + 1));
        // The extra element gives data() a real address even when `small` is 0.
        std::vector<wchar_t> shortWide(static_cast<size_t>(small) + 1);
        ASSERT_LE(utf8ToWide(text, shortWide.data(), small), small);
        NarrowWideString holder(wide.data());
        // Four bytes and a terminator, so longer text does not fit.
        char shortNarrow[5];
        (void)holder.copyNarrow(shortNarrow, sizeof shortNarrow);

        const int64_t encodedLength = base64EncodedLength(static_cast<int64_t>(input.size()));
        std::string encoded(static_cast<size_t>(encodedLength), '\0');
        // Encodes all of the input, NUL bytes included, unlike the C string calls above. The
        // output is exactly the computed length, with no room set aside for a terminator.
        ASSERT_EQ(base64Encode(input.data(), static_cast<int32_t>(input.size()), encoded.data(), encodedLength, '-',
                               '_', '='),
                  input.empty() ? 0 : encodedLength);
    }
}

TEST(ParserMutations, CommandLineParsingOfDamagedArguments) {
    Mutator mutator({"-a 1 --b=2 -c \"x y\" --d= 5 -e -f=\"\" =v", "--n=-12 --m +5 -x 2147483648"});
    for (int i = 0; i < 3000; ++i) {
        const std::string input = mutator.next();
        SCOPED_TRACE(testing::PrintToString(input));
        // Splitting at spaces ignores quotes, so a quoted value with a space can reach the parser
        // in pieces.
        DynArray<RefString> pieces;
        (void)splitString(input.c_str(), ' ', pieces, 0);
        const std::vector<RefString> arguments(pieces.begin(), pieces.end());
        // The outcome of the parse is not checked; the parameters it leaves must be consistent
        // whether it succeeded or not.
        CommandLine line;
        (void)line.parse(arguments);
        // One past the last parameter gives null instead of reading beyond the list.
        ASSERT_EQ(line.at(line.count()), nullptr);
        for (int32_t p = 0; p < line.count(); ++p) {
            const CommandLineParam* param = line.at(p);
            ASSERT_NE(param, nullptr);
            // A name can occur more than once, so the first hit may come before p and the last one
            // after it, but neither may miss p itself.
            ASSERT_LE(line.find(param->getName().view()), p);
            ASSERT_GE(line.findLast(param->getName().view()), p);
            int32_t value = 0;
            (void)param->getIntValue(value);
            char buffer[4];
            // The name is known to exist, so the answer must be 1 even when the value is longer
            // than the buffer, as with the ten digits of 2147483648 against four bytes.
            ASSERT_EQ(param->getValue(param->getName().view(), buffer, sizeof buffer), 1);
        }
    }
}
