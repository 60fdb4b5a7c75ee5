// The installer executable against the tools users know, each run as a child
// of this process, one beside the other, and one table of ratios at the end.
//
// Corpora (tests/tools/bulk_payload; SHAPES picks them, default "bulk,a,b,c"):
//   bulk  about 170 MB in 5,000 files of text and binary (BULK_MB and
//         BULK_FILES change it): every row below;
//   a     6,134 text files like headers, 88.6 MB;
//   b     6 big files, 300 MB: binary like shared libraries, already
//         compressed data (as in a .jar) and text;
//   c     50,000 tiny files, 26.6 MB.
// Each is written once as a plain payload image, a solid one, a directory
// tree, a .tar.gz and a .tar (bulk also as a .deb: dpkg-deb --build, gzip).
// Then, ROUNDS times (default 3), in pairs and into fresh directories:
//   unpack-only (-unpackInstall) of the plain and of the solid image against
//   `tar -xzf` and `tar -xf` (every corpus);
//   the -auto install from the tree against `cp -a` and a `sync` (the
//   install puts its files on disk before it reports success; `cp -a` alone
//   leaves them to the kernel's writeback) (every corpus); for bulk also
//   against `cp -a` alone and against `dpkg -i` of the .deb into a scratch
//   root (--root, --admindir), and the uninstall of that install against
//   `rm -rf` of the copy and against `dpkg -r`;
//   -testRun and -gui=0 -help against a minimal C program.
// Each run's time is from its fork to its end in wait4, its peak memory the
// rusage that wait4 reports (the largest of the process and the children it
// waited for). The table shows the medians, the ratio project / peer, the
// goal beside it and whether it is met, and the same for the peak memory.
//
// Run as root, the benchmark first moves itself into a private mount
// namespace with copy-on-write layers over /etc, /opt, /usr/local, /var/lib
// and /var/log, so that the installs, their records and the uninstalls leave
// the machine's folders alone. Without root it runs only what needs none
// (the install rows need the registry under /var/log and are skipped).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "tests/tools/bulk_payload.h"

namespace {

// INSTALLER names another build of the executable (an earlier one, say, for
// figures before and after a change).
const std::string kInstaller = std::getenv("INSTALLER") != nullptr ? std::getenv("INSTALLER") : ZYNDO_INSTALLER;
const std::string kMinimal = ZYNDO_PEER_MINIMAL;

struct Measured {
    double milliseconds = 0;
    long peakKilobytes = 0;
    int status = -1;  // exit status; -1 when it did not start or a signal ended it
};

// Runs `argv` with standard input from /dev/null and its output to `log`
// (appended), waits for it and answers its time and peak memory.
Measured runMeasured(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<std::string> words = argv;
    std::vector<char*> vector;
    for (std::string& word : words) vector.push_back(word.data());
    vector.push_back(nullptr);
    Measured result;
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvp(vector[0], vector.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    result.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    result.peakKilobytes = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs are started by a helper process forked first thing, while this
// process is still small: the peak memory that wait4 reports for a child
// starts from its parent's size at the fork, and this process grows to hold
// the corpus. The helper reads requests (the log path, then the argument
// vector, NUL-separated, after their length) and answers each with the
// Measured record.
class Launcher {
public:
    bool start() {
        int requests[2], replies[2];
        if (::pipe2(requests, O_CLOEXEC) != 0) return false;
        if (::pipe2(replies, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::close(requests[1]);
            ::close(replies[0]);
            serve(requests[0], replies[1]);
            ::_exit(0);
        }
        ::close(requests[0]);
        ::close(replies[1]);
        requestFd_ = requests[1];
        replyFd_ = replies[0];
        return true;
    }

    Measured run(const std::vector<std::string>& argv, const std::string& log) {
        if (pid_ <= 0) return runMeasured(argv, log);
        std::string message = log;
        for (const std::string& word : argv) {
            message.push_back('\0');
            message += word;
        }
        const auto length = static_cast<uint32_t>(message.size());
        Measured result;
        if (!writeAll(requestFd_, &length, sizeof length) || !writeAll(requestFd_, message.data(), message.size()) ||
            !readAll(replyFd_, &result, sizeof result)) {
            return Measured{};
        }
        return result;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::close(requestFd_);
        ::close(replyFd_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static bool writeAll(int fd, const void* data, size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd, at, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    static bool readAll(int fd, void* data, size_t size) {
        char* at = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd, at, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    static void serve(int requestFd, int replyFd) {
        for (;;) {
            uint32_t length = 0;
            if (!readAll(requestFd, &length, sizeof length)) return;
            std::string message(length, '\0');
            if (!readAll(requestFd, message.data(), length)) return;
            std::vector<std::string> words;
            size_t start = 0;
            for (;;) {
                const size_t end = message.find('\0', start);
                words.push_back(message.substr(start, end == std::string::npos ? std::string::npos : end - start));
                if (end == std::string::npos) break;
                start = end + 1;
            }
            const std::string log = words.front();
            words.erase(words.begin());
            const Measured result = runMeasured(words, log);
            if (!writeAll(replyFd, &result, sizeof result)) return;
        }
    }

    pid_t pid_ = -1;
    int requestFd_ = -1;
    int replyFd_ = -1;
};

Launcher launcher;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One row of the table: the project's and the peer's runs, paired.
struct Row {
    // `goal`: the largest ratio project / peer that meets it; `memoryGoal`:
    // the largest peak memory of the project's runs in MB, 0 for none.
    Row(std::string operation, double goal, long memoryGoal)
        : operation(std::move(operation)), goal(goal), memoryGoal(memoryGoal) {}

    std::string operation;
    double goal;
    long memoryGoal;
    std::vector<double> project;
    std::vector<double> peer;
    long projectPeak = 0;
    long peerPeak = 0;
    std::string failure;

    void add(const Measured& ours, const Measured& theirs) {
        project.push_back(ours.milliseconds);
        peer.push_back(theirs.milliseconds);
        projectPeak = std::max(projectPeak, ours.peakKilobytes);
        peerPeak = std::max(peerPeak, theirs.peakKilobytes);
    }
};

// One corpus in its layouts, and the records of its install.
struct Corpus {
    std::string name;
    BulkPayload plain;  // tree, plain image, .tar.gz
    std::string solidImage;
    std::string tar;
    std::string installLog;  // where its install puts the action log
};

// The scratch folders of the run (removed at the end) and the corpora.
struct Setup {
    std::string root;
    std::vector<Corpus> corpora;
    std::string deb;  // of the first corpus, bulk
    std::string log;
};

void check(bool condition, const std::string& what) {
    if (!condition) throw std::runtime_error(what);
}

int run(const std::vector<std::string>& argv, const Setup& setup) { return launcher.run(argv, setup.log).status; }

std::string freshDirectory(const Setup& setup, const std::string& name) {
    const std::string path = setup.root + "/" + name;
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    // What the previous round left dirty is written back first, so that
    // every run starts from the same page-cache state.
    ::sync();
    return path;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    check(static_cast<bool>(out), "cannot write " + path);
}

// The shape of a corpus by its name; false for an unknown one.
bool shapeOf(const std::string& name, BulkPayloadShape& shape) {
    shape = BulkPayloadShape{};
    if (name == "bulk") {
        if (const char* mb = std::getenv("BULK_MB")) shape.totalBytes = std::atoll(mb) << 20;
        if (const char* files = std::getenv("BULK_FILES")) shape.fileCount = std::atoi(files);
    } else if (name == "a") {
        shape.fileCount = 6134;
        shape.totalBytes = 88600000;
        shape.textOnly = true;
    } else if (name == "b") {
        shape.fileCount = 1;
        shape.totalBytes = 4096;
        shape.largeFiles = 6;
        shape.largeFileBytes = 50ll << 20;
        shape.mixedLarge = true;
    } else if (name == "c") {
        shape.fileCount = 50000;
        shape.totalBytes = 26600000;
    } else {
        return false;
    }
    return true;
}

// Writes corpus `name` under the run's root; `withDeb` also packs it as a
// .deb into setup.deb.
Corpus prepareCorpus(Setup& setup, const std::string& name, bool withDeb) {
    Corpus corpus;
    corpus.name = name;
    BulkPayloadShape shape;
    check(shapeOf(name, shape), "unknown corpus " + name + " (SHAPES: bulk, a, b, c)");
    const std::string base = setup.root + "/" + name;
    std::filesystem::create_directories(base + "/plain");
    corpus.plain = writeBulkPayload(base + "/plain", shape);
    // The same files (same seed) as a solid image.
    shape.solid = true;
    shape.tarball = false;
    std::filesystem::create_directories(base + "/solid");
    corpus.solidImage = writeBulkPayload(base + "/solid", shape).image;
    std::filesystem::remove_all(base + "/solid/tree");
    corpus.installLog = base + "/install.log";
    // The tree's description as a product ships it for an unattended run:
    // an action log for the uninstall, the copying and registering steps.
    const std::string descriptionPath = corpus.plain.tree + "/zyndo_install.xml";
    std::string description;
    {
        std::ifstream in(descriptionPath, std::ios::binary);
        description.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = description.find(from);
        check(at != std::string::npos, "unexpected bulk description");
        description.replace(at, from.size(), to);
    };
    replace("</GlobalSettings></Installation>",
            "<PreviousInstallationCheck>0</PreviousInstallationCheck></GlobalSettings><Uninstall><InstallLogFile>" +
                corpus.installLog + "</InstallLogFile><UninstallXmlFile>" + base +
                "/uninstall/zyndo_install.xml</UninstallXmlFile><UninstallCmd>" + base +
                "/uninstall/uninstall</UninstallCmd></Uninstall></Installation>");
    // The uninstall reads the description that the install left beside it.
    replace("<Dialogs><A/></Dialogs>",
            "<FileSet Name=\"Uninstall\"><FN Alias=\"bulk_description\" Dest=\"" + base +
                "/uninstall\">zyndo_install.xml</FN></FileSet><Dialogs><CopyProgress Special=\"Busy\"/><RegisterApplication Special=\"AutoNext\"/>"
            "<Finish Special=\"Finish\"/></Dialogs><UninstallDialogs><CopyProgress Special=\"Busy\"/>"
            "<UnregisterApplication Special=\"AutoNext\"/><Finish Special=\"Finish\"/></UninstallDialogs>");
    writeText(descriptionPath, description);

    const std::string files = corpus.plain.tree + "/files";
    corpus.tar = base + "/files.tar";
    check(run({"tar", "-cf", corpus.tar, "-C", files, "."}, setup) == 0, "tar -cf failed");

    if (withDeb) {
        // The .deb: the same files under /opt/bulk, no maintainer scripts.
        const std::string package = setup.root + "/deb";
        std::filesystem::create_directories(package + "/DEBIAN");
        std::filesystem::create_directories(package + "/opt/bulk");
        writeText(package + "/DEBIAN/control",
                  "Package: zyndo-bench-bulk\nVersion: 1.0\nArchitecture: all\n"
                  "Maintainer: Benchmark <bench@localhost>\nDescription: bulk files for the benchmark\n");
        check(run({"cp", "-a", files + "/.", package + "/opt/bulk"}, setup) == 0, "cp -a for the .deb failed");
        setup.deb = setup.root + "/bulk.deb";
        check(run({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", package, setup.deb}, setup) == 0,
              "dpkg-deb --build failed");
        std::filesystem::remove_all(package);
    }
    std::fprintf(stderr, "corpus %s: %zu files, %.1f MB; plain image %.1f MB, solid %.1f MB, tar.gz %.1f MB\n",
                 name.c_str(), corpus.plain.relativePaths.size(), static_cast<double>(corpus.plain.totalBytes) / 1e6,
                 static_cast<double>(std::filesystem::file_size(corpus.plain.image)) / 1e6,
                 static_cast<double>(std::filesystem::file_size(corpus.solidImage)) / 1e6,
                 static_cast<double>(std::filesystem::file_size(corpus.plain.tarball)) / 1e6);
    return corpus;
}

// The corpora SHAPES names (comma-separated; default every one).
Setup prepare() {
    Setup setup;
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-peers-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    setup.root = pattern;
    setup.log = setup.root + "/runs.log";
    const char* shapes = std::getenv("SHAPES");
    std::stringstream names(shapes != nullptr && *shapes != '\0' ? shapes : "bulk,a,b,c");
    for (std::string name; std::getline(names, name, ',');) {
        if (name.empty()) continue;
        setup.corpora.push_back(prepareCorpus(setup, name, name == "bulk"));
    }
    check(!setup.corpora.empty(), "SHAPES names no corpus");
    return setup;
}

// A fresh dpkg database under a scratch root.
std::string freshDpkgRoot(const Setup& setup) {
    const std::string root = freshDirectory(setup, "dpkgroot");
    std::filesystem::create_directories(root + "/var/lib/dpkg/updates");
    std::filesystem::create_directories(root + "/var/lib/dpkg/info");
    writeText(root + "/var/lib/dpkg/status", "");
    writeText(root + "/var/lib/dpkg/available", "");
    return root;
}

std::vector<std::string> dpkg(const std::string& root, std::vector<std::string> action) {
    std::vector<std::string> argv = {"dpkg", "--root=" + root, "--admindir=" + root + "/var/lib/dpkg",
                                     "--force-script-chrootless", "--force-not-root"};
    argv.insert(argv.end(), action.begin(), action.end());
    return argv;
}

// The folders under copy-on-write layers (see the top).
const std::vector<std::string> kSystemFolders = {"/etc", "/opt", "/usr/local", "/var/lib", "/var/log"};

std::string milliseconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 100 ? "%.0f ms" : "%.1f ms", value);
    return text;
}

std::string megabytes(long kilobytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kilobytes) / 1024.0);
    return text;
}

std::string ratioGoal(double goal) {
    char text[32];
    std::snprintf(text, sizeof text, "<= %g", goal);
    return text;
}

void printTable(const std::vector<Row>& rows, int rounds) {
    std::printf("\nProject / peer, medians of %d paired runs; peak memory from wait4 (largest run).\n\n", rounds);
    std::printf("%-50s %9s %9s %6s %7s %-7s | %8s %8s %7s %-7s\n", "operation", "project", "peer", "ratio", "goal",
                "met", "mem proj", "mem peer", "goal", "met");
    std::printf("%s\n", std::string(50 + 10 + 10 + 7 + 8 + 8 + 2 + 9 + 9 + 8 + 8, '-').c_str());
    int met = 0, missed = 0;
    for (const Row& row : rows) {
        if (!row.failure.empty()) {
            std::printf("%-50s %s\n", row.operation.c_str(), row.failure.c_str());
            ++missed;
            continue;
        }
        const double ours = median(row.project);
        const double theirs = median(row.peer);
        const double ratio = theirs > 0 ? ours / theirs : 0.0;
        const bool timeMet = theirs > 0 && ratio <= row.goal;
        const bool memoryMet = row.memoryGoal <= 0 || row.projectPeak <= row.memoryGoal * 1024;
        (timeMet ? met : missed) += 1;
        if (row.memoryGoal > 0) (memoryMet ? met : missed) += 1;
        std::printf("%-50s %9s %9s %6.2f %7s %-7s | %8s %8s %7s %-7s\n", row.operation.c_str(),
                    milliseconds(ours).c_str(), milliseconds(theirs).c_str(), ratio, ratioGoal(row.goal).c_str(),
                    timeMet ? "met" : "NOT MET", megabytes(row.projectPeak).c_str(), megabytes(row.peerPeak).c_str(),
                    row.memoryGoal > 0 ? ("<= " + std::to_string(row.memoryGoal)).c_str() : "",
                    row.memoryGoal <= 0 ? "" : memoryMet ? "met" : "NOT MET");
    }
    std::printf("\n%d goals met, %d not met.\n", met, missed);
}

// The pairs of one round.
struct Rounds {
    Setup& setup;
    bool privateFolders;

    // One pair: the project's run and the peer's, in alternating order from
    // round to round; `prepare` lays out what a run needs, untimed.
    void pair(Row& row, int round, const std::function<std::vector<std::string>()>& prepareOurs,
              const std::function<std::vector<std::string>()>& prepareTheirs) {
        if (!row.failure.empty()) return;
        Measured ours, theirs;
        for (int side = 0; side < 2; ++side) {
            const bool projectNow = (side == 0) == (round % 2 == 0);
            if (projectNow) {
                const std::vector<std::string> argv = prepareOurs();
                ours = launcher.run(argv, setup.log);
            } else {
                const std::vector<std::string> argv = prepareTheirs();
                theirs = launcher.run(argv, setup.log);
            }
        }
        if (ours.status != 0 || theirs.status != 0) {
            row.failure = "failed (project status " + std::to_string(ours.status) + ", peer status " +
                          std::to_string(theirs.status) + "; see " + setup.log + ")";
            return;
        }
        row.add(ours, theirs);
    }

    std::function<std::vector<std::string>()> unpack(const std::string& image) {
        return [this, image] {
            const std::string destination = freshDirectory(setup, "project");
            return std::vector<std::string>{kInstaller, "-gui=0", "-bin=" + image, "-unpackInstall=" + destination};
        };
    }

    std::function<std::vector<std::string>()> untar(const char* mode, const std::string& archive) {
        return [this, mode, archive] {
            const std::string destination = freshDirectory(setup, "peer");
            return std::vector<std::string>{"tar", mode, archive, "-C", destination};
        };
    }

    std::string installed() const { return setup.root + "/installed"; }

    std::function<std::vector<std::string>()> install(const Corpus& corpus) {
        return [this, &corpus] {
            std::filesystem::remove_all(installed());
            ::sync();
            return std::vector<std::string>{kInstaller, "-gui=0", "-auto", "-fileTree=" + corpus.plain.tree,
                                            "-VARIABLE_INSTALL_ROOT=" + installed()};
        };
    }

    std::function<std::vector<std::string>()> uninstall(const Corpus& corpus) {
        return [&corpus] {
            ::sync();
            return std::vector<std::string>{kInstaller, "-gui=0", "-auto", "-uninstall=" + corpus.installLog,
                                            "-uninstallApp=Bulk"};
        };
    }

    std::function<std::vector<std::string>()> copyAndSync(const Corpus& corpus) {
        return [this, &corpus] {
            const std::string destination = freshDirectory(setup, "copied");
            return std::vector<std::string>{"sh", "-c", "cp -a \"$0\"/. \"$1\" && sync", corpus.plain.tree + "/files",
                                            destination};
        };
    }
};

// The rows every corpus has.
struct CorpusRows {
    Row unpackGz, unpackTar, solidGz, installCopySync;

    explicit CorpusRows(const std::string& name)
        : unpackGz{"[" + name + "] unpack-only, plain image vs tar -xzf", 0.33, 64},
          unpackTar{"[" + name + "] unpack-only, plain image vs tar -xf", 1.0, 64},
          solidGz{"[" + name + "] unpack-only, solid image vs tar -xzf", 0.5, 64},
          installCopySync{"[" + name + "] -auto install from a tree vs cp -a; sync", 1.0, 64} {}
};

}  // namespace

int main() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "ZYNDO_INSTALLER_DEBUG", "ZYNDO_INSTALLER_DIR"}) {
        ::unsetenv(name);
    }
    const char* roundsText = std::getenv("ROUNDS");
    const int rounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 3;
    const std::string scratch = bench::enterPrivateSystemFolders(kSystemFolders);
    const bool privateFolders = !scratch.empty();
    if (!launcher.start()) std::fprintf(stderr, "warning: no launcher process; peak memory includes this one's\n");
    if (!privateFolders) std::fprintf(stderr, "warning: not root or no private mount namespace: installs skipped\n");

    Setup setup;
    try {
        setup = prepare();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_peers: %s\n", error.what());
        launcher.stop();
        bench::leavePrivateSystemFolders(scratch, kSystemFolders);
        return 1;
    }

    std::vector<CorpusRows> perCorpus;
    for (const Corpus& corpus : setup.corpora) perCorpus.emplace_back(corpus.name);
    // The further rows of bulk.
    Row installCopy{"[bulk] -auto install from a tree vs cp -a", 1.2, 64};
    Row installDpkg{"[bulk] -auto install vs dpkg -i", 0.35, 64};
    Row uninstallRm{"[bulk] uninstall vs rm -rf", 1.2, 16};
    Row uninstallDpkg{"[bulk] uninstall vs dpkg -r", 1.2, 16};
    Row testRun{"-testRun vs a minimal C program", 2, 8};
    Row help{"-gui=0 -help vs a minimal C program", 2, 0};

    Rounds pairs{setup, privateFolders};
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
        for (size_t k = 0; k < setup.corpora.size(); ++k) {
            const Corpus& corpus = setup.corpora[k];
            CorpusRows& rows = perCorpus[k];
            pairs.pair(rows.unpackGz, round, pairs.unpack(corpus.plain.image), pairs.untar("-xzf", corpus.plain.tarball));
            pairs.pair(rows.unpackTar, round, pairs.unpack(corpus.plain.image), pairs.untar("-xf", corpus.tar));
            pairs.pair(rows.solidGz, round, pairs.unpack(corpus.solidImage), pairs.untar("-xzf", corpus.plain.tarball));
            if (!privateFolders) continue;
            const bool bulk = corpus.name == "bulk" && !setup.deb.empty();
            if (bulk) {
                pairs.pair(installCopy, round, pairs.install(corpus), [&] {
                    const std::string destination = freshDirectory(setup, "copied");
                    return std::vector<std::string>{"cp", "-a", corpus.plain.tree + "/files/.", destination};
                });
                pairs.pair(uninstallRm, round, pairs.uninstall(corpus), [&] {
                    ::sync();
                    return std::vector<std::string>{"rm", "-rf", setup.root + "/copied"};
                });
            }
            pairs.pair(rows.installCopySync, round, pairs.install(corpus), pairs.copyAndSync(corpus));
            // Untimed: the next install starts from a machine without it.
            if (rows.installCopySync.failure.empty()) {
                if (run(pairs.uninstall(corpus)(), setup) != 0) rows.installCopySync.failure = "the uninstall failed";
            }
            if (bulk) {
                std::string dpkgRoot;
                pairs.pair(installDpkg, round, pairs.install(corpus), [&] {
                    dpkgRoot = freshDpkgRoot(setup);
                    return dpkg(dpkgRoot, {"-i", setup.deb});
                });
                pairs.pair(uninstallDpkg, round, pairs.uninstall(corpus), [&] {
                    ::sync();
                    return dpkg(dpkgRoot, {"-r", "zyndo-bench-bulk"});
                });
            }
        }

        auto minimal = [&] { return std::vector<std::string>{kMinimal}; };
        for (int repeat = 0; repeat < 5; ++repeat) {
            pairs.pair(testRun, round, [&] { return std::vector<std::string>{kInstaller, "-testRun"}; }, minimal);
            pairs.pair(help, round, [&] { return std::vector<std::string>{kInstaller, "-gui=0", "-help"}; }, minimal);
        }
    }

    std::vector<Row> rows;
    for (size_t k = 0; k < setup.corpora.size(); ++k) {
        const CorpusRows& corpusRows = perCorpus[k];
        rows.insert(rows.end(), {corpusRows.unpackGz, corpusRows.unpackTar, corpusRows.solidGz});
        if (!privateFolders) continue;
        if (setup.corpora[k].name == "bulk" && !setup.deb.empty()) rows.push_back(installCopy);
        rows.push_back(corpusRows.installCopySync);
        if (setup.corpora[k].name == "bulk" && !setup.deb.empty()) {
            rows.insert(rows.end(), {installDpkg, uninstallRm, uninstallDpkg});
        }
    }
    rows.insert(rows.end(), {testRun, help});
    printTable(rows, rounds);

    std::error_code ignored;
    if (std::getenv("KEEP_BENCH_DIR") == nullptr) std::filesystem::remove_all(setup.root, ignored);
    launcher.stop();
    bench::leavePrivateSystemFolders(scratch, kSystemFolders);
    return 0;
}
