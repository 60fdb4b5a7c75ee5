// Bulk installation generator (bulk_payload.h).
#include "tests/tools/bulk_payload.h"

#include <algorithm>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <random>
#include <stdexcept>

#include "tests/tools/payload_writer.h"

// Builds a synthetic installation from a seeded random generator: a file tree, an XML description
// naming its files, a payload image with the same contents and, on request, a tarball.
// writeBulkPayload makes each content once, writes it to the tree, counts it, then moves it into
// an image record. One generator is shared by reference with the content makers, so the number and
// order of draws decide what follows; an added draw changes the later files for the same seed.
extern char** environ;

std::string makeBulkText(std::mt19937_64& rng, size_t size) {
    static const char* words[] = {"install", "payload", "file", "directory", "the", "of", "and", "version",
                                  "component", "license", "user", "system", "library", "framework", "resource",
                                  "configuration", "value", "error", "a", "to", "with", "for", "default"};
    std::string out;
    // The last word may overshoot the size; 32 spare bytes cover the longest word and its
    // separator, so the string does not reallocate.
    out.reserve(size + 32);
    while (out.size() < size) {
        out += words[rng() % (sizeof words / sizeof *words)];
        out += (rng() % 12 == 0) ? '\n' : ' ';
    }
    // Cuts to the exact size, possibly in the middle of a word.
    out.resize(size);
    return out;
}

std::string makeBulkBinary(std::mt19937_64& rng, size_t size) {
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        const size_t run = 256 + rng() % 4096;
        // Half of the draws give random bytes, a quarter repeats an earlier stretch and a quarter
        // gives zeros, so the data compresses in part. A run is 256 to 4351 bytes long.
        switch (rng() % 4) {
            case 0:
            case 1:
                for (size_t i = 0; i < run; ++i) out.push_back(static_cast<char>(rng() & 0xFF));
                break;
            case 2:
                // Needs more output than one run: this keeps the modulus above zero and the copied
                // stretch inside the existing data. Otherwise the case falls through to zeros.
                if (out.size() > run) {
                    out.append(out, rng() % (out.size() - run), run);
                    break;
                }
                [[fallthrough]];
            default:
                out.append(run, '\0');
        }
    }
    out.resize(size);
    return out;
}

int runProgramArgs(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn. args
    // must not be empty, since argv[0] names the program.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // A program ended by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BulkPayload writeBulkPayload(const std::string& directory, const BulkPayloadShape& shape) {
    BulkPayload out;
    out.tree = directory + "/tree";
    const std::string files = out.tree + "/files";
    std::filesystem::create_directories(files);

    std::mt19937_64 rng(shape.seed);
    const int32_t count = shape.fileCount > 0 ? shape.fileCount : 1;
    // At least 1, because twice the mean is used as a modulus below.
    const int64_t mean = shape.totalBytes / count > 0 ? shape.totalBytes / count : 1;
    BlobSpec main;
    // A solid image as the packer writes it: one record sequence in many
    // independently compressed chunks, at least 32, none over the packer's
    // target size while 256 chunks allow it. The count follows the small
    // files alone: large files make the chunks large, as a payload of a few
    // GiB has them.
    main.layout = shape.solid ? BlobLayout::Striped : BlobLayout::Plain;
    main.chunks = static_cast<int>(std::clamp<int64_t>(
        (shape.totalBytes + kSolidChunkTargetSize - 1) / kSolidChunkTargetSize, 32, kSolidStreamMaxChunks));
    std::string sets = "<FileSet Name=\"Bulk\">";
    for (int32_t index = 0; index < count; ++index) {
        // Sizes from a tenth to about twice the mean, a few large ones.
        size_t size = static_cast<size_t>(mean / 10 + static_cast<int64_t>(rng() % static_cast<uint64_t>(2 * mean)));
        // With a mean of 1000 the size is 100 to 2099 bytes, and every 250th file, starting with
        // the first, gets eight times its draw. The real sum therefore differs from
        // shape.totalBytes and is counted separately.
        if (index % 250 == 0) size *= 8;
        const bool text = shape.textOnly || index % 2 == 0;
        // 50 and 7 share no factor, so up to 350 different folders arise. Index 53 gives
        // dir3/sub4/file53, and the index in the name keeps paths unique.
        const std::string folder = "dir" + std::to_string(index % 50) + "/sub" + std::to_string(index % 7);
        const std::string name = "file" + std::to_string(index) + (text ? ".txt" : ".bin");
        const std::string relative = folder + "/" + name;
        std::string content = text ? makeBulkText(rng, size) : makeBulkBinary(rng, size);
        std::filesystem::create_directories(files + "/" + folder);
        writePayloadFile(files + "/" + relative, content);
        // Counted before the content is moved into its record further down.
        out.totalBytes += static_cast<int64_t>(content.size());
        out.relativePaths.push_back(relative);
        const std::string alias = "f" + std::to_string(index);
        sets += "<FN Alias=\"" + alias + "\" Dest=\"[INSTALL_ROOT]/" + folder + "\">files/" + relative + "</FN>";
        RecordSpec record = fileRecord(alias, std::move(content));
        record.name = name;
        main.records.push_back(std::move(record));
    }
    for (int32_t index = 0; index < shape.largeFiles; ++index) {
        const std::string relative = "large/large" + std::to_string(index) + ".bin";
        const size_t largeSize = static_cast<size_t>(shape.largeFileBytes);
        std::string content;
        // Without mixedLarge all large files are of the mixed binary kind; with it they rotate
        // through binary, purely random and text.
        if (!shape.mixedLarge || index % 3 == 0) {
            content = makeBulkBinary(rng, largeSize);
        } else if (index % 3 == 1) {
            content.resize(largeSize);
            for (size_t at = 0; at < largeSize; at += 8) {
                const uint64_t word = rng();
                // The last copy is shortened when the size is not a multiple of 8.
                std::memcpy(content.data() + at, &word, std::min<size_t>(8, largeSize - at));
            }
        } else {
            content = makeBulkText(rng, largeSize);
        }
        std::filesystem::create_directories(files + "/large");
        writePayloadFile(files + "/" + relative, content);
        out.totalBytes += static_cast<int64_t>(content.size());
        out.relativePaths.push_back(relative);
        const std::string alias = "L" + std::to_string(index);
        sets += "<FN Alias=\"" + alias + "\" Dest=\"[INSTALL_ROOT]/large\">files/" + relative + "</FN>";
        RecordSpec record = fileRecord(alias, std::move(content));
        record.name = "large" + std::to_string(index) + ".bin";
        main.records.push_back(std::move(record));
    }
    sets += "</FileSet>";
    const std::string xml =
        "<ZyndoGroupInstallation><ProductDesc><Fullname>Bulk</Fullname></ProductDesc>"
        "<Installation><GlobalSettings><UpdateCleanupLog>0</UpdateCleanupLog></GlobalSettings></Installation>"
        "<DefValues><Value Name=\"INSTALL_ROOT\" DataType=\"value\">/nonexistent</Value></DefValues>" +
        sets + "<Dialogs><A/></Dialogs></ZyndoGroupInstallation>";
    // The same XML also goes into the early blob as install.xml, so tree and image describe the
    // same files.
    writePayloadFile(out.tree + "/zyndo_install.xml", xml);

    ImageSpec image;
    image.early = BlobSpec{};
    image.early->records.push_back(fileRecord("install.xml", xml));
    image.main = std::move(main);
    out.image = directory + "/payload.ibin";
    writePayloadFile(out.image, buildPayloadImage(image));

    if (shape.tarball) {
        out.tarball = directory + "/files.tar.gz";
        // With -C and "." the entries are relative to the files folder, and the XML, which lies
        // one level higher, stays out. No shell is involved, so paths need no quoting.
        if (runProgramArgs({"tar", "-czf", out.tarball, "-C", files, "."}) != 0) {
            throw std::runtime_error("tar -czf failed");
        }
    }
    return out;
}
