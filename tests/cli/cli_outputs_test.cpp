// Where irast writes, and what it never destroys: outputs that are devices,
// FIFOs or standard output are written through, never renamed over; the
// report, the list of inputs, the inputs and the outputs (page files
// included) never stand for one another; the pages of one input are put in
// place together or not at all; lists with NUL bytes; and report lines that
// name exactly one file whatever bytes its name holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/files.h"

using clitest::Bytes;
using clitest::Noise;
using clitest::PbmHolds;
using clitest::Picture;
using clitest::RunIrast;
using clitest::RunResult;
using clitest::Text;

namespace {

class OutputsTest : public ::testing::Test {
protected:
    // A raw PBM of `pages` one after another: a multi-page input.
    void WritePages(const std::string& path, const std::vector<Picture>& pages)
    {
        std::vector<uint8_t> stream;
        for (const Picture& page : pages) {
            std::vector<uint8_t> one = clitest::RawPbm(page);
            stream.insert(stream.end(), one.begin(), one.end());
        }
        WriteWholeFile(path, stream);
    }

    mode_t TypeOf(const std::string& path)
    {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
    }

    ScratchDir dir;
};

// A FIFO, a character device and standard output named by a path receive the
// output through themselves and are still what they were afterwards.
TEST_F(OutputsTest, OutputsThatAreNoRegularFilesAreWrittenThrough)
{
    Picture picture = Noise(40, 30, 3);
    std::vector<uint8_t> pbm = clitest::RawPbm(picture);
    std::string input = dir.File("in.pbm");
    WriteWholeFile(input, pbm);

    // The FIFO's reader is this test, open before irast runs (the output is
    // smaller than a pipe holds, so irast never waits for it).
    std::string fifo = dir.File("out.pbm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunResult r = RunIrast({"convert", input, fifo});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<uint8_t> got(pbm.size() + 100);
    ssize_t read = ::read(reader, got.data(), got.size());
    close(reader);
    got.resize(read > 0 ? size_t(read) : 0);
    EXPECT_EQ(got, pbm);
    EXPECT_EQ(TypeOf(fifo), mode_t(S_IFIFO));

    // Standard output by a name that leads to it (as /dev/stdout does), for
    // the single output and for --output.
    std::string link = dir.File("stdout");
    ASSERT_EQ(symlink("/proc/self/fd/1", link.c_str()), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", "--to", "pbm", input, link},
          std::vector<std::string>{"convert", "--to", "pbm", "-o", link, input},
          std::vector<std::string>{"convert", "--to", "pbm", input, "/dev/stdout"}}) {
        SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
        r = RunIrast(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Bytes(r.out), pbm);
        EXPECT_EQ(TypeOf(link), mode_t(S_IFLNK));
        EXPECT_EQ(TypeOf("/dev/stdout"), mode_t(S_IFLNK));
    }

    // A multi-page input cannot go to one stream as separate files.
    WritePages(dir.File("two.pbm"), {picture, picture});
    r = RunIrast({"convert", "--to", "png", dir.File("two.pbm"), link});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("2 pages"), std::string::npos) << r.err;
    EXPECT_EQ(clitest::ListDirectory(dir.path), (std::vector<std::string>{"in.pbm", "out.pbm", "stdout", "two.pbm"}));

    // A character device of our own (the null device's numbers), where we may make one.
    std::string device = dir.File("null.pbm");
    if (geteuid() == 0 && mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        r = RunIrast({"convert", input, device});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(TypeOf(device), mode_t(S_IFCHR));
    }
    // A folder is refused by name and left as it is.
    ASSERT_EQ(mkdir(dir.File("folder.pbm").c_str(), 0777), 0);
    r = RunIrast({"convert", input, dir.File("folder.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("irast: cannot put the output in place as " + dir.File("folder.pbm") + ": it is a folder", 0),
              0u)
        << r.err;
    EXPECT_EQ(TypeOf(dir.File("folder.pbm")), mode_t(S_IFDIR));
}

// The report never replaces an input, the list or an output: the run is
// refused before anything is written, naming both files.
TEST_F(OutputsTest, TheReportIsNeverAnInputTheListOrAnOutput)
{
    Picture picture = Noise(20, 10, 4);
    std::vector<uint8_t> cit = clitest::RunLengthFile(picture);
    WriteWholeFile(dir.File("a.cit"), cit);
    WriteWholeFile(dir.File("b.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("l.txt"), Bytes(dir.File("b.pbm") + "\n"));
    ASSERT_EQ(mkdir(dir.File("out").c_str(), 0777), 0);
    WriteWholeFile(dir.File("out/old.png"), Bytes("old"));
    ASSERT_EQ(link(dir.File("l.txt").c_str(), dir.File("hard.txt").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string report;
        std::string other;  // the file it would have destroyed
    };
    std::string out = dir.File("out");
    const Case cases[] = {
        {{"convert", dir.File("a.cit"), dir.File("a.pbm")}, dir.File("a.cit"), dir.File("a.cit")},
        {{"convert", "--to", "png", "--out-dir", out, "--files-from", dir.File("l.txt")}, dir.File("l.txt"),
         dir.File("l.txt")},
        {{"convert", "--to", "png", "--out-dir", out, "--files-from", dir.File("l.txt")}, dir.File("hard.txt"),
         dir.File("l.txt")},
        {{"convert", "--to", "png", "--out-dir", out, dir.File("b.pbm")}, out + "/b.png", out + "/b.png"},
        {{"convert", "--to", "png", "--out-dir", out, dir.File("b.pbm")}, out + "//./b.png", out + "/b.png"},
        {{"convert", "--to", "png", "--out-dir", out + "/", dir.File("old.pbm")}, out + "/old.png",
         out + "/old.png"},
        {{"convert", "-o", dir.File("j.pdf"), dir.File("b.pbm"), dir.File("a.cit")}, dir.File("j.pdf"),
         dir.File("j.pdf")},
        {{"convert", dir.File("b.pbm"), dir.File("a.cit")}, dir.File("a.cit"), dir.File("a.cit")},
        // The list is no output either, with a report or without one.
        {{"convert", "--files-from", dir.File("l.pdf"), "-o", dir.File("l.pdf")}, "", dir.File("l.pdf")},
        {{"convert", "--to", "png", "--out-dir", dir.path, "--files-from", dir.File("b.png")}, "", dir.File("b.png")},
    };
    WriteWholeFile(dir.File("old.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("l.pdf"), Bytes(dir.File("b.pbm") + "\n"));
    std::vector<uint8_t> listAsPdf = ReadWholeFile(dir.File("l.pdf"));
    // A list that the batch's last output would replace, after the first was written.
    WriteWholeFile(dir.File("b.png"), Bytes(dir.File("a.cit") + "\n" + dir.File("b.pbm") + "\n"));
    std::vector<std::string> before = clitest::ListDirectory(dir.path);
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (!c.report.empty())
            args.insert(args.begin() + 1, {"--report", c.report});
        SCOPED_TRACE(c.report + " " + c.other);
        RunResult r = RunIrast(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.other), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(dir.File("a.cit")), cit);
        EXPECT_EQ(Text(ReadWholeFile(dir.File("l.txt"))), dir.File("b.pbm") + "\n");
        EXPECT_EQ(clitest::ListDirectory(out), std::vector<std::string>{"old.png"});
        EXPECT_EQ(Text(ReadWholeFile(dir.File("out/old.png"))), "old");
        EXPECT_EQ(ReadWholeFile(dir.File("l.pdf")), listAsPdf);
        EXPECT_EQ(clitest::ListDirectory(dir.path), before);
    }
}

// Page files are outputs like any other: one that is another input's output
// fails that input (all its pages), and the report names the files written.
TEST_F(OutputsTest, PageFilesTakePartInTheCollisionCheck)
{
    Picture one = Noise(16, 8, 1), two = Noise(24, 9, 2), other = Noise(8, 8, 3);
    WritePages(dir.File("a.pbm"), {one, two});
    WriteWholeFile(dir.File("a-p1.pbm"), clitest::RawPbm(other));
    WritePages(dir.File("c.pbm"), {two, one});
    std::string out = dir.File("out");
    RunResult r = RunIrast({"convert", "-j", "2", "--to", "pbm", "--out-dir", out, "--report", dir.File("r.jsonl"),
                            dir.File("a.pbm"), dir.File("a-p1.pbm"), dir.File("c.pbm")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("converted 2, skipped 0, failed 1"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(dir.File("a.pbm") + ": its output " + out + "/a-p1.pbm is already the output of " +
                         dir.File("a-p1.pbm")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(clitest::ListDirectory(out), (std::vector<std::string>{"a-p1.pbm", "c-p1.pbm", "c-p2.pbm"}));
    EXPECT_TRUE(PbmHolds(out + "/a-p1.pbm", other));
    EXPECT_TRUE(PbmHolds(out + "/c-p1.pbm", two));

    std::string report = Text(ReadWholeFile(dir.File("r.jsonl")));
    EXPECT_EQ(report.find("\"" + out + "/c.pbm\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"outputs\": [\"" + out + "/c-p1.pbm\", \"" + out + "/c-p2.pbm\"]"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\"outputs\": [\"" + out + "/a-p1.pbm\"]"), std::string::npos) << report;
    EXPECT_NE(report.find("\"outputs\": []"), std::string::npos) << report;
}

// A multi-page input whose second page cannot be put in place costs no
// existing file: nothing is replaced before every page is ready.
TEST_F(OutputsTest, PagesArePutInPlaceTogetherOrNotAtAll)
{
    Picture one = Noise(16, 8, 1), two = Noise(24, 9, 2), old = Noise(8, 8, 3);
    WritePages(dir.File("in.pbm"), {one, two, one});
    std::vector<uint8_t> oldBytes = clitest::RawPbm(old);
    WriteWholeFile(dir.File("out-p1.pbm"), oldBytes);
    for (const char* blocker : {"out-p2.pbm", "out-p3.pbm"}) {
        SCOPED_TRACE(blocker);
        ASSERT_EQ(mkdir(dir.File(blocker).c_str(), 0777), 0);
        RunResult r = RunIrast({"convert", dir.File("in.pbm"), dir.File("out.pbm")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(dir.File(blocker)), std::string::npos) << r.err;
        EXPECT_EQ(ReadWholeFile(dir.File("out-p1.pbm")), oldBytes);
        EXPECT_EQ(clitest::ListDirectory(dir.path),
                  (std::vector<std::string>{"in.pbm", "out-p1.pbm", blocker}));
        ASSERT_EQ(rmdir(dir.File(blocker).c_str()), 0);
    }
    RunResult r = RunIrast({"convert", dir.File("in.pbm"), dir.File("out.pbm")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(PbmHolds(dir.File("out-p1.pbm"), one));
    EXPECT_TRUE(PbmHolds(dir.File("out-p3.pbm"), one));
}

// A list line holding a NUL byte is refused with its number; --null (-0)
// reads lists whose names end in NUL bytes, as find -print0 writes them.
TEST_F(OutputsTest, NulBytesInListsAreRefusedOrSeparate)
{
    Picture picture = Noise(10, 10, 5);
    WriteWholeFile(dir.File("a.pbm"), clitest::RawPbm(picture));
    WriteWholeFile(dir.File("b c\nd.pbm"), clitest::RawPbm(picture));
    std::string list = dir.File("a.pbm") + "\n" + dir.File("a.pbm") + std::string(1, '\0') + ".png\n";
    WriteWholeFile(dir.File("l.txt"), Bytes(list));
    RunResult r = RunIrast({"convert", "--to", "png", "--out-dir", dir.File("out"), "--files-from", dir.File("l.txt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("irast: " + dir.File("l.txt") + ": line 2 ", 0), 0u) << r.err;
    EXPECT_FALSE(FileExists(dir.File("out/a.png")));

    std::string nulList = dir.File("a.pbm") + std::string(1, '\0') + dir.File("b c\nd.pbm") + std::string(1, '\0');
    WriteWholeFile(dir.File("l0.txt"), Bytes(nulList));
    for (const char* option : {"--null", "-0"}) {
        SCOPED_TRACE(option);
        ScratchDir out;
        r = RunIrast({"convert", option, "--to", "png", "--out-dir", out.path, "--files-from", dir.File("l0.txt")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(clitest::ListDirectory(out.path), (std::vector<std::string>{"a.png", "b c\nd.png"}));
    }
}

// Names that are no UTF-8 stay apart in the report, by a reversible
// spelling of their bytes; what a walk meets that is no file is counted and
// reported as skipped, with the reason.
TEST_F(OutputsTest, ReportLinesNameOneFileEachAndWalksSayWhatTheySkip)
{
    Picture picture = Noise(10, 10, 6);
    std::string tree = dir.File("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0777), 0);
    WriteWholeFile(tree + "/x\xff.pbm", clitest::RawPbm(picture));
    WriteWholeFile(tree + "/x\xfe.pbm", clitest::RawPbm(picture));
    WriteWholeFile(tree + "/y\\xfe.pbm", clitest::RawPbm(picture));
    ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop2", (tree + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (tree + "/loop2").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0666), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string socketPath = tree + "/socket";
    bool socketMade = socketPath.size() < sizeof address.sun_path;
    if (socketMade) {
        socketPath.copy(address.sun_path, socketPath.size());
        socketMade = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    close(sock);
    bool deviceMade = geteuid() == 0 && mknod((tree + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    size_t odd = 4 + socketMade + deviceMade;

    std::string out = dir.File("out");
    RunResult r = RunIrast({"convert", "-r", "--to", "png", "--out-dir", out, "--report", dir.File("r.jsonl"), tree});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("converted 3, skipped " + std::to_string(odd) + ", failed 0"), std::string::npos) << r.out;
    std::vector<std::string> lines = clitest::Lines(Text(ReadWholeFile(dir.File("r.jsonl"))));
    ASSERT_EQ(lines.size(), 3 + odd);
    std::vector<std::string> inputs;
    for (const std::string& line : lines) {
        size_t at = line.find("\"input\": "), bytes = line.find("\"input_bytes\": ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_NE(bytes, std::string::npos) << line;
        inputs.push_back(line.substr(at, line.find(", \"output\"", at) - at) +
                         line.substr(bytes, line.find(", \"", bytes) - bytes));
    }
    std::sort(inputs.begin(), inputs.end());
    EXPECT_EQ(std::adjacent_find(inputs.begin(), inputs.end()), inputs.end());
    std::string joined = Text(ReadWholeFile(dir.File("r.jsonl")));
    EXPECT_NE(joined.find("\"input_bytes\": \"" + tree + "/x\\\\xff.pbm\""), std::string::npos) << joined;
    EXPECT_NE(joined.find("\"input_bytes\": \"" + tree + "/x\\\\xfe.pbm\""), std::string::npos) << joined;
    // A backslash of a name that is UTF-8 needs no second spelling.
    auto backslashed = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("\"input\": \"" + tree + "/y\\\\xfe.pbm\"") != std::string::npos;
    });
    ASSERT_NE(backslashed, lines.end()) << joined;
    EXPECT_NE(backslashed->find("\"input_bytes\": null"), std::string::npos) << *backslashed;
    struct Skip {
        const char* name;
        const char* reason;
    };
    std::vector<Skip> skips = {{"dangling", "a symbolic link to nothing"},
                               {"loop1", "a loop of symbolic links"},
                               {"loop2", "a loop of symbolic links"},
                               {"fifo", "a FIFO"}};
    if (socketMade)
        skips.push_back({"socket", "a socket"});
    if (deviceMade)
        skips.push_back({"device", "a device"});
    for (const Skip& skip : skips) {
        SCOPED_TRACE(skip.name);
        std::string path = tree + "/" + skip.name;
        EXPECT_NE(joined.find("\"input\": \"" + path + "\""), std::string::npos) << joined;
        EXPECT_NE(joined.find("\"outcome\": \"skipped\", \"reason\": \"" + path + ": " + skip.reason), std::string::npos)
            << joined;
    }
}

}  // namespace
