// zyndo-pack's forms read back by the engine's own readers: the payload
// image (given with -bin, and as the ".ibin" beside an unpatched executable)
// and the single-file installer (marker, payload, checksum trailer). A small
// product tree built here (early-access files, nested folders, an empty
// file, a missing OkIfMissing file, an image component and a sub-tree
// component) must list and extract exactly as the tree does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/digest.h"
#include "installer/payload/checksum_trailer.h"
#include "installer/payload/decompress_manager.h"
#include "installer/payload/file_tree_manager.h"
#include "installer/payload/payload_location.h"
#include "installer/payload/payload_writer.h"
#include "tests/app/app_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/installer_image_writer.h"
#include "tests/tools/macho_writer.h"
#include "tools/pack/lib/tree_packer.h"

namespace {

namespace fs = std::filesystem;

const std::string kPack = ZYNDO_PACK;
const std::string kInstaller = ZYNDO_INSTALLER;

// The same parts are asked of the tree, the image and the embedded components, so a difference in
// what they serve comes from packing and not from the flags.
constexpr int32_t kAllParts = kFileManagerEarlyBlob | kFileManagerMainBlob | kFileManagerInstallations;

// Creates the parent folders first, so a nested path such as files/a/b.txt needs no setup by the
// caller.
void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    writeWholeFile(path, content);
}

// Repeatable bytes from size and seed alone. Bytes whose index divides by three keep only their
// low four bits, the others all eight, so the data is neither uniform nor evenly spread. For seed
// 1, index 0 gives 1 >> 7 = 0, and index 1 gives 2654435762 >> 7 = 20737779, whose low byte is
// 0xF3.
std::string mixedBytes(size_t size, unsigned seed) {
    std::string out;
    for (size_t i = 0; i < size; ++i)
        out.push_back(static_cast<char>(((i * 2654435761u + seed) >> 7) & (i % 3 ? 0xFF : 0x0F)));
    return out;
}

// The product tree; `root` must exist.
void writeProductTree(const std::string& root) {
    // The description covers the special cases: an early-access set, an entry without an alias
    // (files/a/b.txt), an empty file, and "gone", which is listed with OkIfMissing and
    // deliberately never written below.
    put(root + "/zyndo_install.xml",
        "<ZyndoGroupInstallation>\n"
        " <ProductDesc><Fullname>Round Trip</Fullname><MajorVersion>2</MajorVersion>"
        "<MinorVersion>5</MinorVersion></ProductDesc>\n"
        " <Installation>\n"
        "  <Uninstall><InstallLogFile>/nonexistent/rt.log</InstallLogFile>"
        "<UninstallCmd>/nonexistent/uninstall</UninstallCmd></Uninstall>\n"
        "  <Components>\n"
        "   <InstallationBinary Alias=\"image\">parts/component.ibin</InstallationBinary>\n"
        "   <InstallationBinary Alias=\"tree\">sub</InstallationBinary>\n"
        "  </Components>\n"
        " </Installation>\n"
        " <FileSet Name=\"Window\" EarlyAccess=\"1\"><FN Alias=\"logo\">window/logo.bin</FN></FileSet>\n"
        " <FileSet Name=\"Main\">\n"
        "  <FN Alias=\"big\" Dest=\"/nonexistent\">files/big.bin</FN>\n"
        "  <FN Dest=\"/nonexistent\">files/a/b.txt</FN>\n"
        "  <FN Alias=\"empty\" Dest=\"/nonexistent\">files/empty</FN>\n"
        "  <FN Alias=\"gone\" OkIfMissing=\"1\" Dest=\"/nonexistent\">files/gone</FN>\n"
        " </FileSet>\n"
        "</ZyndoGroupInstallation>\n");
    put(root + "/window/logo.bin", mixedBytes(3000, 1));
    put(root + "/files/big.bin", mixedBytes(600000, 2));
    put(root + "/files/a/b.txt", "a text file\n");
    put(root + "/files/empty", "");
    // The image component is built in this process by the payload writer, not by the packer under
    // test. It carries its own install.xml among the early files, so it can be opened as an
    // installation in its own right.
    PayloadImageContent component;
    component.early.push_back({"install.xml", "install.xml", "<ZyndoGroupInstallation/>", false, ""});
    component.main.push_back({"inside", "inside.txt", "inside the image component", false, ""});
    std::string image, error;
    // A failed assertion returns from this helper only; the test that called it still goes on.
    ASSERT_TRUE(buildPayloadImageBytes(component, {}, image, error)) << error;
    put(root + "/parts/component.ibin", image);
    // The second component is a folder with its own description. The packer has to turn it into an
    // embedded image, since the reading side opens both components the same way.
    put(root + "/sub/zyndo_install.xml",
        "<ZyndoGroupInstallation><FileSet Name=\"S\"><FN Alias=\"subfile\">f.txt</FN></FileSet>"
        "</ZyndoGroupInstallation>");
    put(root + "/sub/f.txt", "inside the sub-tree component");
}

// When found is false the alias could not be extracted, and content and header keep their initial
// values. An empty file has found set and content empty.
struct Extracted {
    bool found = false;
    std::string content;
    PayloadFileHeader header;
};

// Works through the FileManager base, so the tree and the image are read by the same code and
// their results can be compared field by field.
Extracted extract(FileManager& manager, const std::string& alias) {
    Extracted out;
    ErrorChain err;
    int64_t size = 0;
    std::unique_ptr<char[]> data;
    PayloadFileEntry entry;
    manager.extractFile(err, alias.c_str(), size, data, &entry);
    // An empty file is a condition of an image (code 2), not a failure.
    if (err && getErrorCode(err) != kPayloadEmptyFile) return out;
    out.found = true;
    // With an empty file extractFile reports a code instead of data, so content stays "" and the
    // header comes from a separate getFileInfo call.
    if (!err) {
        out.content.assign(data.get(), static_cast<size_t>(size));
        out.header = entry.header;
    } else {
        ErrorChain infoError;
        PayloadFileEntry info;
        manager.getFileInfo(infoError, info, alias.c_str());
        out.header = info.header;
    }
    return out;
}

// Returns the 16 raw digest bytes, not hex text. The length is given explicitly because a digest
// may contain zero bytes, which would otherwise cut the string short.
std::string md5Of(const std::string& content) {
    uint8_t digest[16];
    md5Digest(reinterpret_cast<const uint8_t*>(content.data()), static_cast<uint32_t>(content.size()), digest);
    return std::string(reinterpret_cast<const char*>(digest), 16);
}

// The payload at `path` + `offset` serves every file of the tree with the
// same bytes, a matching digest and the file's name, and both components.
void expectImageServesTree(const std::string& path, int64_t offset, const std::string& root) {
    // The tree on disk is the reference and the image is what is tested. One ErrorChain serves
    // both, so each init is checked before the chain is used again.
    FileTreeManager tree;
    DecompressManager image;
    ErrorChain err;
    tree.init(err, root.c_str(), 0, kAllParts, nullptr);
    ASSERT_FALSE(err) << formatErrorLines(err, 2);
    image.init(err, path.c_str(), offset, kAllParts, nullptr);
    ASSERT_FALSE(err) << formatErrorLines(err, 2);

    // Early-access and main files are listed separately, so both lists are walked; leaving one out
    // would leave those files uncompared.
    for (bool early : {true, false}) {
        for (const std::string& alias : tree.fileAliases(early)) {
            SCOPED_TRACE(alias);
            const Extracted fromTree = extract(tree, alias);
            const Extracted fromImage = extract(image, alias);
            // The tree still lists "gone" although its file is absent. It may be the only such
            // alias, and the image must not know it at all, so there is nothing further to
            // compare.
            if (!fromTree.found) {
                EXPECT_EQ(alias, "gone");
                EXPECT_FALSE(image.hasFile(alias.c_str()));
                continue;
            }
            ASSERT_TRUE(fromImage.found);
            EXPECT_EQ(fromImage.content, fromTree.content);
            // The digest is computed afresh from the tree's bytes and set against the one stored
            // in the image, so a wrong stored digest shows even when the content matches.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(fromImage.header.md5), 16), md5Of(fromTree.content));
            EXPECT_EQ(fromImage.header.nameView(), fromTree.header.nameView());
        }
    }
    // The image serves the description under the alias install.xml, while its file in the tree is
    // called zyndo_install.xml.
    EXPECT_EQ(extract(image, "install.xml").content, readWholeFile(root + "/zyndo_install.xml"));
    EXPECT_EQ(extract(image, "filesab.txt").content, "a text file\n");  // alias made from the path
    // The sum is logo.bin with 3000, big.bin with 600000 and b.txt with 12 bytes, its newline
    // included. The empty file adds nothing, and neither the description nor the components are
    // counted.
    EXPECT_EQ(image.getBinaryHeader()->unpackedSize, 3000 + 600000 + 12);

    int64_t length = 0;
    const char* data = nullptr;
    EmbeddedInstallationEntry entry;
    // First the stored component as raw bytes: the packer must embed a ready image unchanged. The
    // loop below then opens it as an installation.
    image.extractInstallationFile(err, "image", length, data, &entry);
    ASSERT_FALSE(err);
    EXPECT_EQ(std::string(data, static_cast<size_t>(length)), readWholeFile(root + "/parts/component.ibin"));
    for (const char* alias : {"image", "tree"}) {
        std::unique_ptr<DecompressManager> inner = image.createEmbeddedManager(err, alias);
        ASSERT_TRUE(inner) << formatErrorLines(err, 2);
        // No path and an offset of -1 are passed, because this manager was created from the outer
        // image and not from a file of its own.
        inner->init(err, nullptr, -1, kAllParts, nullptr);
        ASSERT_FALSE(err) << alias << ": " << formatErrorLines(err, 2);
        const bool isTree = std::string(alias) == "tree";
        EXPECT_EQ(extract(*inner, isTree ? "subfile" : "inside").content,
                  isTree ? "inside the sub-tree component" : "inside the image component");
    }
}

class PackRoundTrip : public ::testing::Test {
protected:
    // Writes a fresh product tree for each test, since gtest builds a new fixture, and with it a
    // new work folder, every time.
    void SetUp() override { writeProductTree(root_); }

    ProcessResult pack(const std::vector<std::string>& arguments) { return runProgram(kPack, arguments, "", {}, 120); }

    TempDir work_{"zyndo-pack"};
    // Initialised from work_, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    std::string root_ = work_.file("product");
};

// Each layout and level the image command offers reads back whole.
TEST_F(PackRoundTrip, ImageReadsBackInEveryLayout) {
    // The empty entry packs with the default options; the others cover levels 0, 1 and 12, solid
    // values 1 and 7, and one mix of both options.
    const std::vector<std::vector<std::string>> layouts = {
        {}, {"--level", "0"}, {"--level", "12"}, {"--solid", "1"}, {"--solid", "7", "--level", "1"}};
    for (const std::vector<std::string>& layout : layouts) {
        std::string label;
        for (const std::string& word : layout) label += word + " ";
        SCOPED_TRACE(label);
        // Each layout writes to the same product.ibin, so from the second round on the packer also
        // has to replace an existing image.
        std::vector<std::string> arguments = {"image", root_, work_.file("product.ibin")};
        arguments.insert(arguments.end(), layout.begin(), layout.end());
        const ProcessResult packed = pack(arguments);
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        // A missing OkIfMissing file does not fail the pack: the status stays 0 and the packer
        // names the alias on its error output.
        EXPECT_NE(packed.err.find("left out \"gone\""), std::string::npos) << packed.err;
        expectImageServesTree(work_.file("product.ibin"), 0, root_);
    }
}

// The image given with -bin and as the ".ibin" in ../Resources beside an
// unpatched engine both name the product.
TEST_F(PackRoundTrip, ImageIsFoundByTheEngine) {
    ASSERT_EQ(pack({"image", root_, work_.file("product.ibin")}).status, 0);
    // The engine's output shows which payload it read: "Round Trip: 2.5" is made from Fullname,
    // MajorVersion 2 and MinorVersion 5 of the product's description.
    ProcessResult version = runProgram(kInstaller, {"-bin=" + work_.file("product.ibin"), "-version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("Round Trip: 2.5"), std::string::npos) << version.out;

    // Without -bin the engine has to find the image from its own place. The copy and the image
    // share the base name: bin/roundtrip goes with Resources/roundtrip.ibin.
    fs::create_directories(work_.file("app/bin"));
    fs::create_directories(work_.file("app/Resources"));
    fs::copy_file(kInstaller, work_.file("app/bin/roundtrip"));
    ::chmod(work_.file("app/bin/roundtrip").c_str(), 0755);
    fs::copy_file(work_.file("product.ibin"), work_.file("app/Resources/roundtrip.ibin"));
    version = runProgram(work_.file("app/bin/roundtrip"), {"-version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("Round Trip: 2.5"), std::string::npos) << version.out;
}

// The single-file installer: the marker leads start-up to the payload, the
// trailer verifies, and the payload reads back.
TEST_F(PackRoundTrip, InstallerCarriesThePayloadAndItsChecksum) {
    const std::string output = work_.file("roundtrip-installer");
    const ProcessResult packed = pack({"installer", root_, output, "--engine", kInstaller, "--solid", "3"});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    struct stat info = {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    // The mask leaves only the permission bits. 0755 lets everyone run the installer, while only
    // its owner may write it.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    const std::vector<uint8_t> engine = readFileBytes(kInstaller);
    // The marker is searched for in the unpacked engine, because the packer patches it in the
    // output. Its offset holds for both files, as the payload goes behind the engine's bytes and
    // does not move them.
    const int64_t markerOffset = findBinaryImageOffsetMarker(engine);
    ASSERT_GE(markerOffset, 0);
    char marker[kBinaryImageOffsetMarkerSize];
    // Reads the patched marker from the output, so the locator below works on what the packer
    // wrote and not on the marker linked into this test.
    ASSERT_TRUE(readMarkerAt(output, markerOffset, marker));
    PayloadLocation location;
    ErrorChain err;
    ASSERT_TRUE(locatePayloadWith({}, std::span<const char, kBinaryImageOffsetMarkerSize>(marker), output.c_str(),
                                  location, err))
        << formatErrorLines(err, 2);
    ASSERT_TRUE(location.found && location.markerPatched);
    // The payload starts right where the engine ends: for an engine of 1000 bytes the offset would
    // be 1000.
    EXPECT_EQ(location.offset, static_cast<int64_t>(engine.size()));
    EXPECT_TRUE(verifyInstallerChecksum(output.c_str(), static_cast<int32_t>(location.offset)));
    expectImageServesTree(output, location.offset, root_);

    // Last, the finished installer runs by itself, with no -bin and no image beside it, so the
    // product name can only come from the payload it carries.
    const ProcessResult version = runProgram(output, {"-version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_NE(version.out.find("Round Trip: 2.5"), std::string::npos) << version.out;
}

// A Mach-O engine carries the payload in its string-table area: the load
// commands cover it, the marker counts from the string table, and start-up's
// own locator finds the payload from there. (Synthetic images stand in for
// the engine; only packing and locating run, not the image.)
TEST_F(PackRoundTrip, MachOEngineCarriesThePayloadInItsStringTable) {
    // The last two cases are refused. The first two differ in word size and byte order, so the
    // packer has to read and rewrite the load commands in either form.
    struct Case {
        const char* label;
        bool is64, swapped, signedImage, universal;
        const char* refusal;  // null: packs
    };
    const Case cases[] = {
        {"64-bit", true, false, false, false, nullptr},
        {"32-bit, other byte order", false, true, false, false, nullptr},
        {"signed", true, false, true, false, "Code Signature already present"},
        {"universal", true, false, false, true, "universal (fat) engine"},
    };
    const std::string marker = unpatchedBinaryImageOffsetMarker();
    // The copy below writes marker.size() bytes, so the length is checked first.
    ASSERT_EQ(marker.size(), kBinaryImageOffsetMarkerSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MachOImageSpec image;
        image.is64 = c.is64;
        image.swapped = c.swapped;
        image.withCodeSignature = c.signedImage;
        std::vector<uint8_t> engine = buildMachOImage(image);
        constexpr size_t kMarkerAt = 0x800;  // inside __TEXT, after the load commands
        std::copy(marker.begin(), marker.end(), engine.begin() + kMarkerAt);
        // Wrapped only after the marker is in place, so the slice inside is a valid engine and the
        // universal format alone is the reason for refusal.
        if (c.universal) engine = buildFatImage({engine}, false);
        ASSERT_TRUE(writeFileBytes(work_.file("engine"), engine));

        const std::string output = work_.file("macho-installer");
        const ProcessResult packed = pack({"installer", root_, output, "--engine", work_.file("engine")});
        if (c.refusal != nullptr) {
            EXPECT_EQ(packed.status, 2);
            EXPECT_NE(packed.err.find(c.refusal), std::string::npos) << packed.err;
            continue;
        }
        ASSERT_EQ(packed.status, 0) << packed.err;
        char patched[kBinaryImageOffsetMarkerSize];
        ASSERT_TRUE(readMarkerAt(output, kMarkerAt, patched));
        // The fifth byte tells the two marker forms apart; the plain form has 'A' there.
        EXPECT_NE(patched[4], 'A');  // the string-table form
        // Besides the marker the locator gets the output's path, because an offset counted from
        // the string table means nothing until the file shows where that table starts.
        const PayloadOffsetResult located =
            readBinaryImageOffsetWith(std::span<const char, kBinaryImageOffsetMarkerSize>(patched), output.c_str());
        ASSERT_TRUE(located.found) << formatErrorLines(located.error, 2);
        // Although the marker counts from the string table, the located offset counts from the
        // start of the file, so it again equals the size of the unpacked engine.
        EXPECT_EQ(located.offset, static_cast<int64_t>(engine.size()));
        EXPECT_TRUE(verifyInstallerChecksum(output.c_str(), static_cast<int32_t>(located.offset)));
        expectImageServesTree(output, located.offset, root_);
    }
}

// What the packer refuses: no tree, a tree without a description, a listed
// file that is a directory, an "engine" without the start-up marker (an
// already packed one has it patched), wrong options.
TEST_F(PackRoundTrip, RefusesWhatItCannotPack) {
    // Two faulty trees: "bare" exists but has no description, and "folder" has a valid description
    // whose listed entry is a directory.
    fs::create_directories(work_.file("bare"));
    fs::create_directories(work_.file("folder/files/dir"));
    writeWholeFile(work_.file("folder/zyndo_install.xml"),
                   "<ZyndoGroupInstallation><FileSet Name=\"M\"><FN Alias=\"d\">files/dir</FN></FileSet>"
                   "</ZyndoGroupInstallation>");
    // A script without any marker stands for an already packed engine, since in both the unpatched
    // marker cannot be found.
    writeWholeFile(work_.file("once"), "#!/bin/sh\necho not an installer engine\n");
    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        const char* message;
    };
    // Cases about the tree or the engine expect a message naming the cause. An option that does
    // not belong to the command, or an unknown command, gets the usage text instead.
    const std::vector<Case> cases = {
        {"no tree", {"image", work_.file("missing"), work_.file("x.ibin")}, "is not a directory"},
        {"no description", {"image", work_.file("bare"), work_.file("x.ibin")}, "has no zyndo_install.xml"},
        {"directory listed as a file", {"image", work_.file("folder"), work_.file("x.ibin")},
         "files/dir"},
        {"packed engine", {"installer", root_, work_.file("twice"), "--engine", work_.file("once")},
         "no single unpatched start-up marker"},
        {"solid 0", {"image", root_, work_.file("x.ibin"), "--solid", "0"}, "--solid takes"},
        {"level 13", {"image", root_, work_.file("x.ibin"), "--level", "13"}, "--level takes"},
        {"engine for an image", {"image", root_, work_.file("x.ibin"), "--engine", kInstaller}, "usage:"},
        {"unknown command", {"pack", root_}, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every refusal ends with status 2, whatever its cause, so only the message shows that the
        // packer stopped for the expected reason.
        const ProcessResult result = pack(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // The cases share these two output names, so checking once after the loop covers them all:
    // none may leave a file behind.
    EXPECT_FALSE(fs::exists(work_.file("x.ibin")));
    EXPECT_FALSE(fs::exists(work_.file("twice")));
}

}  // namespace
