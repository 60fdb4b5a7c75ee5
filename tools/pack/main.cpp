// zyndo-pack: the product maker's packaging tool.
//
//   zyndo-pack image TREE OUT.ibin [--solid N] [--level L]
//   zyndo-pack installer TREE OUT [--engine PATH] [--solid N] [--level L]
//   zyndo-pack check TREE
//
// TREE is a directory-tree product (zyndo_install.xml and the files it
// names), the form an installer reads with -fileTree. "image" writes its
// payload image; "installer" writes a single-file installer: a copy of the
// engine with that image appended, the start-up marker patched and a
// checksum trailer. "check" reports the mistakes of the description, with
// file and line. Exit status: 0 done (check: clean), 1 check findings,
// 2 wrong usage or a failure.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/durable_file.h"
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "installer/payload/installer_writer.h"
#include "tools/pack/lib/description_check.h"
#include "tools/pack/lib/tree_packer.h"

namespace {

// Turns the command line into one of three actions and an exit status. Both packing commands share
// one path: options become settings, the tree is packed into an image in memory, and that image is
// written as it is or first joined to the bytes of an engine executable. Lower steps hand errors
// up as text, which is printed on standard error, while results and findings go to standard
// output.
constexpr int kExitDone = 0;
constexpr int kExitFindings = 1;
constexpr int kExitFailure = 2;

int usage() {
    std::fputs(
        "usage: zyndo-pack image TREE OUT.ibin [--solid N] [--level L]\n"
        "       zyndo-pack installer TREE OUT [--engine PATH] [--solid N] [--level L]\n"
        "       zyndo-pack check TREE\n"
        "  --solid N   pack each blob as one solid stream of N chunks or more (1-256; a large blob gets more)\n"
        "  --level L   compression level, 0 (store) to 12 (smallest); 6 by default\n"
        "  --engine    the installer executable to copy (by default the one beside zyndo-pack)\n",
        stderr);
    return kExitFailure;
}

// Prints and returns the failure status together, so a caller can report and leave in one return
// statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "zyndo-pack: %s\n", message.c_str());
    return kExitFailure;
}

bool parseNumber(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The end pointer rejects text without digits and trailing characters, such as "6x". The range
    // is tested while the value is still a long, before the cast could change it, and out keeps
    // its former value on failure.
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

// The engine shipped beside this tool, or the one of the build tree it was
// built in.
std::string defaultEngine() {
    char self[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for the one written below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        const RefString beside = joinPath(getParentDirectory(self).view(), "installer");
        if (pathExists(beside.c_str())) return beside.c_str();
    }
#ifdef ZYNDO_PACK_BUILT_ENGINE
    return ZYNDO_PACK_BUILT_ENGINE;
#else
    // A bare name without a directory: readWhole opens it relative to the current directory, with
    // no search of PATH.
    return "installer";
#endif
}

bool readWhole(const std::string& path, std::vector<uint8_t>& out) {
    // Opening at the end lets tellg give the size, so the buffer is allocated once before seeking
    // back to the start. An empty file succeeds with an empty vector, which is why the caller also
    // tests for that.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

bool writeOutput(const std::string& path, std::string_view content, mode_t mode, std::string& error) {
    ErrorChain err;
    if (writeFileDurably(path.c_str(), content, mode, err)) return true;
    // Trailing line breaks are stripped from the formatted error because fail adds its own.
    error = "cannot write " + path + ": " + formatErrorLines(err, 0);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
}

int packCommand(const std::string& command, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return usage();
    const std::string& tree = arguments[0];
    const std::string& output = arguments[1];
    PackSettings settings;
    std::string engine;
    for (size_t i = 2; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // An option given last has no value, matches none of the branches and ends in the usage
        // text, as does --engine with the image command.
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--solid" && hasValue) {
            // The increment consumes the value: with --solid at index 2 and 4 at index 3, i
            // becomes 3 here and the loop goes on at 4. A repeated option overwrites the earlier
            // value.
            if (!parseNumber(arguments[++i].c_str(), 1, 256, settings.solidChunks))
                return fail("--solid takes a chunk count from 1 to 256");
        } else if (option == "--level" && hasValue) {
            if (!parseNumber(arguments[++i].c_str(), 0, 12, settings.level))
                return fail("--level takes a compression level from 0 to 12");
        } else if (option == "--engine" && hasValue && command == "installer") {
            engine = arguments[++i];
        } else {
            return usage();
        }
    }

    std::string image;
    std::vector<std::string> notes;
    std::string error;
    // Notes are printed only once packing has succeeded; on failure just the error appears.
    if (!packTreeImage(tree, settings, image, notes, error)) return fail(error);
    for (const std::string& note : notes) std::fprintf(stderr, "zyndo-pack: %s\n", note.c_str());

    if (command == "image") {
        if (!writeOutput(output, image, 0644, error)) return fail(error);
        std::printf("%s: payload image of %zu bytes\n", output.c_str(), image.size());
        return kExitDone;
    }
    // The engine is looked up only after the tree is packed, so a wrong engine path is reported
    // after that work. An empty --engine value counts as not given.
    if (engine.empty()) engine = defaultEngine();
    std::vector<uint8_t> engineBytes;
    if (!readWhole(engine, engineBytes) || engineBytes.empty()) return fail("cannot read the engine " + engine);
    std::vector<uint8_t> installer;
    // The span only views the image's bytes, so image must stay alive and unchanged until the
    // installer is built.
    const std::span<const uint8_t> payload(reinterpret_cast<const uint8_t*>(image.data()), image.size());
    if (!buildInstallerExecutable(engineBytes, payload, installer, error)) {
        return fail(engine + ": " + error);
    }
    // The installer is written with execute permission because it is run directly; the plain image
    // above gets 0644.
    if (!writeOutput(output,
                     std::string_view(reinterpret_cast<const char*>(installer.data()), installer.size()), 0755,
                     error)) {
        return fail(error);
    }
    std::printf("%s: installer of %zu bytes (engine %zu, payload %zu)\n", output.c_str(), installer.size(),
                engineBytes.size(), image.size());
    return kExitDone;
}

int checkCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return usage();
    // Findings are printed in the order the check returns them, and their number alone decides
    // between the two exit statuses below.
    const std::vector<DescriptionFinding> findings = checkProductTree(arguments[0]);
    for (const DescriptionFinding& finding : findings) std::printf("%s\n", formatFinding(finding).c_str());
    if (findings.empty()) {
        std::printf("%s: no findings\n", arguments[0].c_str());
        return kExitDone;
    }
    std::printf("%zu finding%s\n", findings.size(), findings.size() == 1 ? "" : "s");
    return kExitFindings;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    // With only a command given, argc is 2 and both ends of the range meet, so the list is empty
    // and the command's own count test shows the usage text.
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    // The name is passed on because the shared function still needs it to choose the output form
    // and to allow --engine.
    if (command == "image" || command == "installer") return packCommand(command, arguments);
    if (command == "check") return checkCommand(arguments);
    return usage();
}
