// Output files of `sfhost build -o` and `sfhost sim --log` when writing fails: a full disk, a
// read-only folder, a folder in place of the file, a device. Each failure exits 1 and leaves an
// existing file as it was, with no temporary file behind; a device or a pipe is written to and
// never replaced by a file.
//
// As root the test mounts a small file system of its own, so that "full" and "read-only" are
// real and a device node can be made there (a mistake then replaces that node, not /dev/full).
// Without root it uses a plain folder, a folder without write permission and /dev/full.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model_support.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using sfb_test::readFile;
using sfb_test::runProcess;

const std::string kModel = sfb_test::modelText(
    sfb_test::sfunction("P", "PinSense", "1, 13, 2, 0, 0") + sfb_test::builtin("Scope", "S") + sfb_test::line("P", 1, "S", 1),
    "FixedStep \"0.01\"\n  StopTime \"0.05\"");

bool isRoot() { return ::geteuid() == 0; }

sfb_test::ProcessResult shell(const std::string& command) { return runProcess({"/bin/sh", "-c", command}); }

// Where the outputs go: a small mounted file system as root, else a scratch folder.
class Place {
public:
    Place() {
        if (isRoot()) {
            mounted_ = shell("mount -t tmpfs -o size=256k,mode=0755 sfb-output-test '" + root().string() + "'").status == 0;
        }
    }
    ~Place() {
        if (mounted_) {
            shell("umount '" + root().string() + "'");
        }
    }
    const fs::path& root() const { return scratch_.path(); }
    bool mounted() const { return mounted_; }

    // Fills the file system so that no further byte fits.
    void fill() const {
        std::ofstream filler(root() / "filler", std::ios::binary);
        const std::string chunk(4096, 'x');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
        }
    }
    // Makes the file system (or, without root, the folder) read-only.
    bool makeReadOnly() const {
        if (mounted_) {
            return shell("mount -o remount,ro '" + root().string() + "'").status == 0;
        }
        return ::chmod(root().c_str(), 0555) == 0;
    }

private:
    sfb_test::ScratchDir scratch_;
    bool mounted_ = false;
};

struct Command {
    const char* name;
    std::vector<std::string> args;  // the output path follows
};

std::vector<Command> commands(const fs::path& model) {
    return {{"build", {SFB_SFHOST, "build", model.string(), "-o"}},
            {"sim", {SFB_SFHOST, "sim", model.string(), "--log"}}};
}

sfb_test::ProcessResult run(const Command& c, const fs::path& output) {
    std::vector<std::string> argv = c.args;
    argv.push_back(output.string());
    return runProcess(argv);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The model lives apart from the outputs, so that a full or read-only place does not stop its reading.
class OutputFiles : public ::testing::Test {
protected:
    sfb_test::ScratchDir models;
    fs::path model = models.write("m.mdl", kModel);
};

TEST_F(OutputFiles, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
    Place place;
    if (!place.mounted()) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    for (const Command& c : commands(model)) {
        const fs::path out = place.root() / "out.txt";
        std::ofstream(out) << "old\n";
        place.fill();
        const auto r = run(c, out);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(readFile(out), "old\n") << c.name;
        EXPECT_EQ(names(place.root()), (std::vector<std::string>{"filler", "out.txt"})) << c.name;
        fs::remove(place.root() / "filler");
    }
}

TEST_F(OutputFiles, AReadOnlyFolderLeavesTheOldFile) {
    Place place;
    const fs::path out = place.root() / "out.txt";
    std::ofstream(out) << "old\n";
    if (isRoot() && !place.mounted()) {
        GTEST_SKIP() << "root writes into a folder without write permission, and no file system could be mounted";
    }
    ASSERT_TRUE(place.makeReadOnly());
    for (const Command& c : commands(model)) {
        const auto r = run(c, out);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("cannot write " + out.string()), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(readFile(out), "old\n") << c.name;
        EXPECT_EQ(names(place.root()), (std::vector<std::string>{"out.txt"})) << c.name;
    }
    if (!place.mounted()) {
        ::chmod(place.root().c_str(), 0755);
    }
}

TEST_F(OutputFiles, AFolderInPlaceOfTheFileIsLeftAlone) {
    Place place;
    const fs::path folder = place.root() / "out.txt";
    fs::create_directory(folder);
    std::ofstream(folder / "inside") << "kept\n";
    for (const Command& c : commands(model)) {
        const auto r = run(c, folder);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "sfhost: cannot write " + folder.string() + ": it is a folder\n") << c.name;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(names(folder), (std::vector<std::string>{"inside"}));
        EXPECT_EQ(names(place.root()), (std::vector<std::string>{"out.txt"})) << c.name;
    }
}

// A device is written to, not replaced: a full device is a write error, and the node stays.
TEST_F(OutputFiles, ADeviceIsWrittenToAndNeverReplaced) {
    Place place;
    fs::path device = "/dev/full";  // without root nobody can replace it
    if (isRoot()) {
        device = place.root() / "full";
        if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            GTEST_SKIP() << "root, but no device node can be made for a private full device";
        }
    }
    for (const Command& c : commands(model)) {
        const auto r = run(c, device);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("cannot write " + device.string() + ": No space left on device"), std::string::npos)
            << c.name << ": " << r.err;
        struct stat info {};
        ASSERT_EQ(::lstat(device.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << c.name << ": the device node was replaced";
    }
}

// A log with 3000 columns: its header alone is larger than the stream's buffer, so that the
// first write already fails. It is a diagnostic with exit 1 like any other write failure.
TEST_F(OutputFiles, ALogThatFailsOnItsHeaderIsADiagnostic) {
    std::string value = "[1";
    for (int i = 2; i <= 3000; ++i) {
        value += " " + std::to_string(i);
    }
    const fs::path wide = models.write(
        "wide.mdl", sfb_test::modelText(sfb_test::builtin("Constant", "C", "Value \"" + value + "]\"") +
                                            sfb_test::builtin("Scope", "S") + sfb_test::line("C", 1, "S", 1)));
    Place place;
    std::vector<fs::path> targets = {"/dev/full"};
    if (place.mounted()) {
        targets = {place.root() / "full", place.root() / "out.csv"};
        if (::mknod(targets[0].c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            targets.erase(targets.begin());
        }
        std::ofstream(targets.back()) << "old\n";
        place.fill();
    }
    for (const fs::path& target : targets) {
        const auto r = runProcess({SFB_SFHOST, "sim", wide.string(), "--log", target.string()});
        EXPECT_EQ(r.status, 1) << target << ": " << r.err;
        EXPECT_EQ(r.err, "sfhost: cannot write " + target.string() + ": No space left on device\n");
        EXPECT_EQ(r.out, "");
    }
    if (place.mounted()) {
        EXPECT_EQ(readFile(place.root() / "out.csv"), "old\n");
        fs::remove(place.root() / "filler");
        fs::remove(place.root() / "full");
        EXPECT_EQ(names(place.root()), (std::vector<std::string>{"out.csv"})) << "no temporary file";
    }
}

// What a command prints must reach standard output: a full one there is a diagnostic, never
// success. The shell only redirects; the arguments reach sfhost as they are.
TEST_F(OutputFiles, AFullStandardOutputIsADiagnostic) {
    const std::vector<std::vector<std::string>> runs = {
        {"rtw", "PinSense", "1", "13.7", "2", "-0.2", "0"},
        {"inspect", "--json", "PinSense", "1", "13.7", "2", "-0.2", "0"},
        {"build", model.string()},
        {"list"},
        {"sheet", "--all", "--library"},
    };
    for (const auto& args : runs) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", SFB_SFHOST};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = runProcess(argv);
        EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "sfhost: cannot write standard output\n") << args[0];
    }
}

// A run ended by a signal leaves what it had: the old file, and no half-written temporary one.
TEST_F(OutputFiles, ASignalThatEndsARunRemovesItsTemporaryFile) {
    sfb_test::ScratchDir place;
    const fs::path out = place.path() / "out.csv";
    for (const char* signal : {"TERM", "HUP"}) {
        std::ofstream(out) << "old\n";
        // 10^9 steps: far longer than the second after which the signal comes.
        const auto r = runProcess({"/usr/bin/env", "timeout", "-k", "20", "-s", signal, "1", SFB_SFHOST, "sim",
                                   model.string(), "--stop", "1e7", "--max-steps", "2000000000", "--max-log-size",
                                   "1000000000000", "--log", out.string()});
        EXPECT_EQ(r.status, 124) << signal << ": the run was not ended by the signal";
        EXPECT_EQ(names(place.path()), (std::vector<std::string>{"out.csv"})) << signal;
        EXPECT_EQ(readFile(out), "old\n") << signal;
    }
}

// The start time of process `pid` as the temporaries' names carry it (field 22 of its stat).
std::string startTime(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int k = 3; k <= 22; ++k) {
        fields >> field;
    }
    return field;
}

// A writer that was killed leaves its temporary file; the next writer of the same target
// removes it, and leaves a live writer's alone.
TEST_F(OutputFiles, ADeadWritersTemporaryFileIsRemovedByTheNextRun) {
    sfb_test::ScratchDir place;
    const fs::path out = place.path() / "out.csv";
    // Pid 1 runs, but did not start at tick 1: its file is a dead writer's, as is one of a pid
    // that cannot exist. This test process is a live writer.
    const std::string dead = ".out.csv.sfhost-1-1-abcdef";
    const std::string gone = ".out.csv.sfhost-2147483647-5-ABC123";
    const std::string live = ".out.csv.sfhost-" + std::to_string(::getpid()) + "-" + startTime(::getpid()) + "-x1y2z3";
    const std::string other = ".other.csv.sfhost-1-1-abcdef";  // another target's
    for (const auto& name : {dead, gone, live, other}) {
        std::ofstream(place.path() / name) << "partial";
    }
    const auto r = run(commands(model)[1], out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(place.path()), (std::vector<std::string>{other, live, "out.csv"}));
}

// Standard output and an open descriptor are written where they stand: appended to a log
// opened with >>, poured into a pipe; never replaced by a renamed file.
TEST_F(OutputFiles, StandardOutputIsWrittenWhereItStands) {
    sfb_test::ScratchDir place;
    const fs::path log = place.path() / "build.log";
    const auto printed = runProcess({SFB_SFHOST, "build", model.string()});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string summary = "m: 2 blocks, 1 module loaded; 1 SFcnParamSettings record with 4 entries and 0 "
                                "run-time parameters written to ";
    for (const char* target : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"}) {
        std::ofstream(log) << "old\n";
        const auto appended = shell("'" SFB_SFHOST "' build '" + model.string() + "' -o " + target + " >> '" +
                                    log.string() + "'");
        EXPECT_EQ(appended.status, 0) << target << ": " << appended.err;
        EXPECT_EQ(readFile(log), "old\n" + printed.out + summary + target + "\n") << target;
        const auto piped = shell("'" SFB_SFHOST "' build '" + model.string() + "' -o " + target + " | cat");
        EXPECT_EQ(piped.status, 0) << target << ": " << piped.err;
        EXPECT_EQ(piped.out, printed.out + summary + target + "\n") << target;
    }
    EXPECT_EQ(names(place.path()), (std::vector<std::string>{"build.log"}));
}

// A pipe receives the whole output and stays a pipe; a link keeps pointing at the replaced file.
TEST_F(OutputFiles, APipeIsWrittenToAndALinkIsFollowed) {
    Place place;
    const fs::path pipe = place.root() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path file = place.root() / "real.rtw";
    const fs::path link = place.root() / "link.rtw";
    std::ofstream(file) << "old\n";
    fs::create_symlink(file.filename(), link);
    const auto printed = runProcess({SFB_SFHOST, "build", model.string()});
    ASSERT_EQ(printed.status, 0) << printed.err;

    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const auto r = run(commands(model)[0], pipe);  // the record text fits in the pipe's buffer
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got(printed.out.size() + 1, '\0');
    const ssize_t n = ::read(reader, got.data(), got.size());
    ::close(reader);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, printed.out);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));

    const auto through = run(commands(model)[0], link);
    EXPECT_EQ(through.status, 0) << through.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(file), printed.out);
    EXPECT_EQ(names(place.root()), (std::vector<std::string>{"link.rtw", "pipe", "real.rtw"}));
}

}  // namespace
