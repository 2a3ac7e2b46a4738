// The filter as the Windows DLL the imaging toolkit loads: its export and
// import tables (read with the cross toolchain's objdump), and the DLL at work
// under Wine, driven by the Windows test host and compared with the Linux
// build on the same files. The Linux build makes the files and the Group 4
// references that stand in for libtiff under Windows (win/reference_store.h).
// Without the cross toolchain or Wine these tests skip.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter/abi/kernel_services.h"
#include "filter/abi/result_codes.h"
#include "filter/format/header.h"
#include "host/fax/fax_codec.h"
#include "tests/support/files.h"
#include "tests/support/raster_files.h"
#include "win/host_session.h"
#include "win/reference_store.h"

namespace {

#ifdef IRAST_WINDOWS_BIN
const std::string kWindowsBin = IRAST_WINDOWS_BIN;
const std::string kObjdump = IRAST_OBJDUMP;
#else
// Without the build's macros the strings stay empty instead of undefined, so the file still
// compiles and the skip macros below can test for them.
const std::string kWindowsBin;
const std::string kObjdump;
#endif
#ifdef IRAST_WINE
const std::string kWine = IRAST_WINE;
const std::string kWineServer = IRAST_WINESERVER;
const std::string kWinePrefix = IRAST_WINE_PREFIX;
#else
const std::string kWine;
const std::string kWineServer;
const std::string kWinePrefix;
#endif

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body
// or in SetUp, not in a helper that returns a value.
#define SKIP_WITHOUT_CROSS_BUILD()                                                              \
    if (kWindowsBin.empty())                                                                    \
    GTEST_SKIP() << "no mingw-w64 i686 toolchain: the Windows DLL was not built "              \
                    "(scripts/bootstrap --windows installs it)"

// The cross build is checked first, so that a machine with neither tool reports the missing DLL.
// The access check also catches a Wine path that was configured but is no longer there or not
// executable.
#define SKIP_WITHOUT_WINE()                                                                     \
    SKIP_WITHOUT_CROSS_BUILD();                                                                 \
    if (kWine.empty() || access(kWine.c_str(), X_OK) != 0)                                      \
    GTEST_SKIP() << "no Wine: the Windows DLL cannot be run here "                             \
                    "(scripts/bootstrap --windows installs it)"

// Makes one shell word of the text. Single quotes switch off everything the shell would expand; a
// quote inside the text has to close the word, add an escaped quote and open it again, so it's
// becomes 'it'\''s'.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct CommandResult {
    // Stays -1 when the command could not be started or did not exit normally, which keeps it
    // apart from real exit codes of 0 to 255.
    int status = -1;
    std::string output;
};

// Runs the command through the shell and gathers its standard output. Standard error is not
// captured unless the command redirects it, and arguments must already have gone through Quote.
CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t got;
    // The pipe is drained to its end before pclose, since closing it early could kill a command
    // that is still writing. Appending by length keeps zero bytes in the output.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    int status = pclose(pipe);
    // A shell ended by a signal gives -1, and so does a failed pclose: its own -1 does not satisfy
    // WIFEXITED.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// ---------------------------------------------------------------------------
// Export and import tables

struct ImportEntry {
    // Decides how the next two fields are read: an ordinal with an empty name, or a hint with the
    // name.
    bool byOrdinal;
    int ordinal;       // the ordinal, or the name's hint
    std::string name;  // empty for an import by ordinal
};

// Filled by ReadPeTables. If objdump fails, the fields keep their empty defaults, so the tests'
// expectations fail rather than pass by accident.
struct PeTables {
    std::string fileFormat;
    bool isDll = false;
    std::map<int, std::string> exports;  // ordinal -> name, empty for NONAME
    std::map<std::string, std::vector<ImportEntry>> imports;  // DLL -> entries
};

// Reads the objdump listing line by line as a small state machine: a heading selects the section,
// and table rows are matched only inside their own section, because rows of different tables look
// alike. The exit status is not looked at; a failed dump shows as empty tables.
PeTables ReadPeTables(const std::string& path)
{
    PeTables tables;
    CommandResult dump = RunCommand(Quote(kObjdump) + " -p " + Quote(path) + " 2>&1");
    std::istringstream in(dump.output);
    std::string line;
    static const std::regex format(R"(file format (\S+))");
    static const std::regex base(R"(^Export Address Table -- Ordinal Base (\d+))");
    // The second group is the ordinal with the base already added, which is why it can be used as
    // the key directly; the first is the bare table index.
    static const std::regex address(R"(^\s+\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]+) Export RVA)");
    // The end anchor allows a single word after the index, so rows with further columns do not
    // match as names.
    static const std::regex name(R"(^\s+\[\s*(\d+)\] (\S+)$)");
    static const std::regex dllName(R"(^\s+DLL Name: (\S+))");
    // An import: "<tab>vma<tab> hint-or-ordinal  name" (name "<none>" by ordinal).
    static const std::regex import(R"(^\t([0-9a-f]+)\t\s*(\d+)\s+(\S+))");
    enum class Section { None, Addresses, Names, Imports } section = Section::None;
    int ordinalBase = 0;
    std::string dll;
    std::smatch m;
    while (std::getline(in, line)) {
        if (tables.fileFormat.empty() && std::regex_search(line, m, format))
            tables.fileFormat = m[1];
        if (line == "\tDLL")
            tables.isDll = true;
        if (std::regex_search(line, m, base)) {
            // Kept for the name table, whose rows carry the index without the base. With base 1,
            // fltInfo at index 99 becomes ordinal 100.
            ordinalBase = std::stoi(m[1]);
            section = Section::Addresses;
        } else if (line.rfind("[Ordinal/Name Pointer] Table", 0) == 0) {
            section = Section::Names;
        } else if (std::regex_search(line, m, dllName)) {
            dll = m[1];
            // The lookup alone creates the entry, so a DLL is recorded as imported even if no
            // import row follows it.
            tables.imports[dll];
            section = Section::Imports;
        } else if (line.empty() && section != Section::Imports) {
            // A blank line ends the export tables but not the imports, where the rows may come
            // after blank lines.
            section = Section::None;
        } else if (section == Section::Addresses && std::regex_search(line, m, address)) {
            // Creates the ordinal with an empty name and leaves an existing one alone. An export
            // that never turns up in the name table therefore stays recorded as nameless.
            tables.exports[std::stoi(m[2])];
        } else if (section == Section::Names && std::regex_search(line, m, name)) {
            tables.exports[std::stoi(m[1]) + ordinalBase] = m[2];
        } else if (section == Section::Imports && std::regex_search(line, m, import)) {
            // In a 32-bit image the top bit of an import entry marks an import by ordinal:
            // 80000064 has it set and means ordinal 100, hex 64. The value needs stoul, as stoi
            // would throw for a number above 7fffffff.
            bool byOrdinal = (std::stoul(m[1], nullptr, 16) & 0x80000000u) != 0;
            tables.imports[dll].push_back(
                {byOrdinal, std::stoi(m[2]), byOrdinal ? std::string() : std::string(m[3])});
        } else if (line.rfind("There is", 0) == 0 || line.rfind("PE File", 0) == 0) {
            section = Section::None;
        }
    }
    return tables;
}

// Used from both sides: the filter must import exactly this set from the kernel DLL, and the
// kernel DLL must export at least this set.
const std::set<int> kKernelOrdinals{188, 189, 190, 191, 192, 282, 283, 126, 100, 129, 141, 221};

// What the C runtime may import on its own behalf.
bool IsRuntimeDll(const std::string& dll)
{
    // Import tables spell DLL names in varying case, so names are compared in lower case. The cast
    // matters because tolower is undefined for negative char values.
    std::string lower;
    for (char c : dll)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    // The last test accepts the whole family of C runtime API sets by prefix; rfind with position
    // 0 can match only at the start of the name.
    return lower == "kernel32.dll" || lower == "msvcrt.dll" || lower == "ucrtbase.dll" ||
           lower.rfind("api-ms-win-crt-", 0) == 0;
}

TEST(WindowsDll, ExportsTheEntryPointsAtTheirOrdinalsAndNothingElse)
{
    SKIP_WITHOUT_CROSS_BUILD();
    PeTables tables = ReadPeTables(kWindowsBin + "/irast.dll");
    EXPECT_EQ(tables.fileFormat, "pei-i386");
    EXPECT_TRUE(tables.isDll);
    // The maps are compared as a whole, so an additional export, a missing one, a moved ordinal or
    // a changed name each fail the test.
    const std::map<int, std::string> expected{
        {1, "DllMain"}, {100, "fltInfo"}, {101, "fltLoad"}, {102, "fltSave"}};
    EXPECT_EQ(tables.exports, expected);
}

TEST(WindowsDll, ImportsKernelAndFaxServicesByOrdinalOnly)
{
    SKIP_WITHOUT_CROSS_BUILD();
    PeTables tables = ReadPeTables(kWindowsBin + "/irast.dll");
    // Stops here with a clear message when the dump gave nothing, before the checks on single DLLs
    // blame a missing kernel import.
    ASSERT_FALSE(tables.imports.empty()) << "no import table read from irast.dll";

    struct Expected {
        const char* dll;
        std::set<int> ordinals;
    };
    const Expected services[] = {{"irast_kernel.dll", kKernelOrdinals}, {"irast_fax.dll", {201}}};
    for (const Expected& expected : services) {
        SCOPED_TRACE(expected.dll);
        ASSERT_EQ(tables.imports.count(expected.dll), 1u);
        // A set, so that an ordinal listed twice counts once. Comparing it for equality below
        // catches a service that is no longer imported as well as a new one.
        std::set<int> ordinals;
        for (const ImportEntry& entry : tables.imports[expected.dll]) {
            EXPECT_TRUE(entry.byOrdinal) << "imported by name: " << entry.name;
            ordinals.insert(entry.ordinal);
        }
        EXPECT_EQ(ordinals, expected.ordinals);
    }
    // What is left after the two host libraries must belong to the C runtime; any other dependency
    // might be absent on the machine that loads the filter.
    for (const auto& [dll, entries] : tables.imports) {
        if (dll == "irast_kernel.dll" || dll == "irast_fax.dll")
            continue;
        EXPECT_TRUE(IsRuntimeDll(dll)) << "unexpected import from " << dll;
    }
}

TEST(WindowsDll, StandInsExportTheHostOrdinalsWithoutNames)
{
    SKIP_WITHOUT_CROSS_BUILD();
    struct Case {
        const char* dll;
        std::set<int> ordinals;
        // False for the kernel library, whose further exports are accepted; its listed ordinals
        // still have to be there without names.
        bool nothingElse;  // the fax library exports the writer alone
    };
    const Case cases[] = {{"irast_kernel.dll", kKernelOrdinals, false},
                          {"irast_fax.dll", {201}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dll);
        PeTables tables = ReadPeTables(kWindowsBin + "/" + c.dll);
        EXPECT_TRUE(tables.isDll);
        for (int ordinal : c.ordinals) {
            // Must come before the name check and must stop the test: indexing the map with a
            // missing ordinal would insert an empty name, and the next line would then pass.
            ASSERT_EQ(tables.exports.count(ordinal), 1u) << "ordinal " << ordinal << " missing";
            EXPECT_EQ(tables.exports[ordinal], "") << "ordinal " << ordinal << " has a name";
        }
        if (c.nothingElse) {
            EXPECT_EQ(tables.exports.size(), c.ordinals.size());
        }
    }
}

// ---------------------------------------------------------------------------
// Wine

// Creates the prefix if the build did not (one process at a time).
bool EnsureWinePrefix()
{
    // The registry file is taken as the sign of a finished prefix, so the usual case needs neither
    // the lock nor a Wine start.
    if (access((kWinePrefix + "/system.reg").c_str(), F_OK) == 0)
        return true;
    // The lock file lies beside the prefix and not inside it, because the prefix directory may not
    // exist yet.
    std::string lockPath = kWinePrefix + ".lock";
    int lock = open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0)
        return false;
    // Blocks while another test process is creating the prefix.
    flock(lock, LOCK_EX);
    // Checked again under the lock: the process that held it before may have created the prefix
    // while this one waited, and a second wineboot would be wasted.
    if (access((kWinePrefix + "/system.reg").c_str(), F_OK) != 0) {
        // DISPLAY is removed so that no window can open, and the empty override disables mscoree
        // and mshtml, which keeps Wine from offering to install Mono and Gecko during the setup.
        std::string environment = "env -u DISPLAY WINEPREFIX=" + Quote(kWinePrefix) +
                                  " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' ";
        RunCommand(environment + Quote(kWine) + " wineboot -i >/dev/null 2>&1");
        // Waits for the Wine server to end, because it is the server that writes the registry
        // files. Without the wait the check at the end could come before system.reg exists.
        RunCommand(environment + Quote(kWineServer) + " -w >/dev/null 2>&1");
    }
    flock(lock, LOCK_UN);
    close(lock);
    // The exit codes of both commands are ignored; the presence of the file alone decides.
    return access((kWinePrefix + "/system.reg").c_str(), F_OK) == 0;
}

// A path as the Windows side names it: Wine's drive Z: is the Unix root.
std::string WinePath(const std::string& path)
{
    // Works for absolute paths only: /tmp/a.rle becomes Z:/tmp/a.rle, while a relative path would
    // be resolved against the current directory of drive Z:.
    return "Z:" + path;
}

// Windows programs end text lines with a carriage return and a newline. Dropping the carriage
// returns lets the transcript be compared directly with the Linux one.
std::string WithoutCarriageReturns(std::string text)
{
    std::string plain;
    for (char c : text)
        if (c != '\r')
            plain += c;
    return plain;
}

// Runs the Windows test host with `arguments` (already quoted); its transcript.
CommandResult RunWindowsHost(const std::string& arguments, const std::string& references)
{
    // A UTF-8 locale, so that Wine passes non-ASCII arguments on unchanged.
    std::string command = "env -u DISPLAY LC_ALL=C.UTF-8 WINEPREFIX=" + Quote(kWinePrefix) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='" +
                          " IRAST_WIN_REFERENCES=" + Quote(WinePath(references)) + " " +
                          Quote(kWine) + " " + Quote(kWindowsBin + "/irast_test_host.exe") + " " +
                          arguments + " 2>/dev/null";
    // The status is that of the host process, not the filter's result, which stands in the
    // transcript. Standard error is discarded so that messages from Wine cannot disturb the
    // comparison.
    CommandResult result = RunCommand(command);
    result.output = WithoutCarriageReturns(result.output);
    return result;
}

// The absent ordinals matter as much as the found ones: they probe 0, the neighbours of the real
// entry points, and 201, which belongs to the fax library. The scratch directory serves as a
// reference folder with nothing in it.
TEST(WindowsHost, FindsTheEntryPointsByOrdinalAndDllMainAnswersOne)
{
    SKIP_WITHOUT_WINE();
    ASSERT_TRUE(EnsureWinePrefix()) << "Wine cannot create its prefix " << kWinePrefix;
    ScratchDir scratch;
    CommandResult run = RunWindowsHost("exports", scratch.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output,
              "ordinal1=DllMain\n"
              "ordinal100=fltInfo\n"
              "ordinal101=fltLoad\n"
              "ordinal102=fltSave\n"
              "ordinal0=absent\n"
              "ordinal2=absent\n"
              "ordinal99=absent\n"
              "ordinal103=absent\n"
              "ordinal201=absent\n"
              "dllMain=1,1,1,1\n");
}

// ---------------------------------------------------------------------------
// Sessions: the same requests on both builds

struct TestPictureSpec {
    // Selects the pattern in Black and also forms the base name of the files made from the
    // picture.
    const char* name;
    int32_t width;
    int32_t height;
};

// The order counts: MakeOddFiles takes the noise picture by its index 2. Each name also needs its
// pattern in Black, where an unknown name falls through to the noise.
const TestPictureSpec kPictures[] = {
    {"dot", 1, 1},         // a one-row image: flags 15
    {"stripes", 37, 5},    // rows that end inside a byte, and on pixels at the right edge
    {"noise", 203, 61},    // many short runs
    {"bands", 1000, 4},    // all white, all black, half and half, every other pixel
};

// Tells whether a pixel is black. Row y of the stripes has bars y + 1 pixels wide, so in row 2
// pixels 0 to 2 are black and 3 to 5 white. Only the noise advances the random state, so its
// pixels depend on being asked for in a fixed order.
bool Black(const std::string& name, int32_t x, int32_t y, uint32_t* random)
{
    if (name == "dot")
        return true;
    if (name == "stripes")
        return (x / (y + 1)) % 2 == 0;
    if (name == "bands")
        return y == 1 || (y == 2 && x < 500) || (y == 3 && x % 2 == 1);
    *random = *random * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after a few steps.
    // Remainders 0 and 1 out of 5 give black, about two pixels in five.
    return (*random >> 16) % 5 < 2;
}

// Packs the pattern into rows of one bit per pixel, a set bit being black. The unused bits at the
// end of a row stay zero.
Picture MakeTestPicture(const TestPictureSpec& spec)
{
    Picture picture;
    picture.width = spec.width;
    picture.height = spec.height;
    int32_t rowBytes = PictureRowBytes(spec.width);
    picture.rows.assign(size_t(rowBytes) * size_t(spec.height), 0);
    // A fixed seed makes repeated calls give the same picture, which MakeOddFiles needs: it builds
    // the noise again and pairs it with files saved from the earlier copy.
    uint32_t random = 7;
    // The leftmost pixel is the highest bit of its byte: pixel 10 goes into byte 1 with mask 0x80
    // >> 2, that is 0x20.
    for (int32_t y = 0; y < spec.height; ++y)
        for (int32_t x = 0; x < spec.width; ++x)
            if (Black(spec.name, x, y, &random))
                picture.rows[size_t(y) * size_t(rowBytes) + size_t(x / 8)] |=
                    uint8_t(0x80 >> (x % 8));
    return picture;
}

// The filter library of the Linux build, as a host loads it.
class LinuxFilter {
public:
    // Leaves the entries null on failure instead of reporting it, since a gtest assertion cannot
    // return from a constructor; callers ask Loaded. RTLD_NOW makes an unresolved symbol fail here
    // and not in the middle of a call.
    LinuxFilter()
    {
        module_ = dlopen(IRAST_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!module_)
            return;
        entries_.info = reinterpret_cast<FilterEntryFn>(dlsym(module_, "fltInfo"));
        entries_.load = reinterpret_cast<FilterEntryFn>(dlsym(module_, "fltLoad"));
        entries_.save = reinterpret_cast<FilterEntryFn>(dlsym(module_, "fltSave"));
    }
    // The function pointers given out by Entries are dead after this, so they must not outlive the
    // object.
    ~LinuxFilter()
    {
        if (module_)
            dlclose(module_);
    }
    // A copy would close the same module handle a second time.
    LinuxFilter(const LinuxFilter&) = delete;
    LinuxFilter& operator=(const LinuxFilter&) = delete;
    // False when the library did not open and also when one of its three symbols is missing. Check
    // it before using Entries.
    bool Loaded() const { return entries_.info && entries_.load && entries_.save; }
    const FilterEntries& Entries() const { return entries_; }

private:
    void* module_ = nullptr;
    FilterEntries entries_{};
};

// The bytes from the given position on. A position at or past the end gives an empty vector, so a
// file shorter than its header does no harm.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t from)
{
    return from < bytes.size() ? std::vector<uint8_t>(bytes.begin() + long(from), bytes.end())
                               : std::vector<uint8_t>();
}

// A file shorter than the header is copied as far as it goes and the rest stays zero, so neither
// buffer is overrun.
uint32_t FileDataOffset(const std::vector<uint8_t>& file)
{
    RasterHeader header{};
    std::memcpy(header.bytes, file.data(), std::min(file.size(), sizeof header.bytes));
    return DataOffset(&header);
}

// Splits a run-length data area of non-scannable rows and puts a four-word
// line header before every row, as scanners write them.
std::vector<uint8_t> WithLineHeaders(const std::vector<uint8_t>& data, int32_t width,
                                     int32_t height)
{
    std::vector<uint16_t> values;
    size_t at = 0;
    for (int32_t row = 0; row < height; ++row) {
        // The third word is the row number counted from 1; the others are the same for each row.
        values.insert(values.end(), {0x5900, 3, uint16_t(row + 1), 0});
        int64_t sum = 0;
        // A row ends at an even index once its runs add up to the width, so it holds an odd number
        // of values. With width 8 and runs 3, 5, 0 the sum is reached at index 1, but the row goes
        // on to take the closing 0 at index 2.
        for (size_t index = 0;; ++index, at += 2) {
            // Values are stored low byte first. The checked access throws if the data ends before
            // the last row is complete, instead of reading past the end.
            uint16_t value = uint16_t(data.at(at) | data.at(at + 1) << 8);
            values.push_back(value);
            sum += value;
            if (index % 2 == 0 && sum == width) {
                // The break skips the loop's own increment, so the value just used has to be
                // stepped over here. Otherwise the next row would begin with it again.
                at += 2;
                break;
            }
        }
    }
    return RunValueBytes(values);
}

// Carries characters that take two and three bytes in UTF-8. It reaches the Windows host intact
// thanks to the UTF-8 locale that RunWindowsHost sets.
const char* const kUnicodeName = "point-\u00eb\u20ac.rle";

// The files of one session test, made by the Linux build, and the Group 4
// references for the Windows doubles.
class WindowsSession : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so each works on its own set of files. The order is
    // fixed: the library must be loaded and the reference folder exist before MakeFiles, and
    // MakeOddFiles reads back what MakeFiles saved.
    void SetUp() override
    {
        SKIP_WITHOUT_WINE();
        ASSERT_TRUE(EnsureWinePrefix()) << "Wine cannot create its prefix " << kWinePrefix;
        ASSERT_TRUE(linux_.Loaded()) << "cannot load " << IRAST_FILTER_PATH;
        references_ = scratch_.File("references");
        ASSERT_EQ(mkdir(references_.c_str(), 0755), 0);
        for (const TestPictureSpec& spec : kPictures)
            MakeFiles(spec);
        MakeOddFiles();
    }

    void MakeFiles(const TestPictureSpec& spec)
    {
        Picture picture = MakeTestPicture(spec);
        std::string base = scratch_.File(spec.name);
        ASSERT_TRUE(WritePbm(base + ".pbm", picture));
        const struct {
            const char* extension;
            int32_t format;
        } saves[] = {{".rle", FORMAT_RUN_LENGTH}, {".g4", FORMAT_GROUP4}};
        // Saves the picture in both formats, top-down at one bit per pixel. The transcript must
        // begin with the success line, since every later comparison is built on these files.
        for (const auto& save : saves) {
            std::string transcript = SessionSave(linux_.Entries(), (base + ".pbm").c_str(),
                                                 save.format, 1, false, (base + save.extension).c_str());
            ASSERT_EQ(transcript.rfind("result=1\n", 0), 0u) << spec.name << save.extension << "\n"
                                                             << transcript;
        }
        std::vector<uint8_t> g4 = ReadWholeFile(base + ".g4");
        // The start of the data is taken from the file's own header, so the reference holds the
        // bare Group 4 data.
        std::vector<uint8_t> data = Tail(g4, FileDataOffset(g4));
        // The fax writer double writes what the Linux writer wrote for this picture.
        ASSERT_TRUE(WriteFileBytes(PictureReferencePath(references_, picture), data));
        AddDecodedReference(data, spec.width, spec.height);
    }

    // The decompress double's answer for `data`: what libtiff decodes it to.
    void AddDecodedReference(const std::vector<uint8_t>& data, int32_t width, int32_t height)
    {
        int32_t rowBytes = PictureRowBytes(width);
        std::vector<uint8_t> rows(size_t(rowBytes) * size_t(height));
        // Runs the Linux decoder directly on the data. A failure here means that the saved file is
        // bad, before Windows comes into it.
        ASSERT_EQ(faxDecodeGroup4(data.data(), int32_t(data.size()), width, height, rows.data(),
                                  rowBytes),
                  RESULT_OK);
        // The reference is found by the data bytes themselves, not by a file name. Any file with
        // the same Group 4 data shares it, and a single changed bit leaves the data without one.
        ASSERT_TRUE(WritePbm(DataReferencePath(references_, data.data(), data.size()),
                             MakePicture(rows.data(), width, height, rowBytes)));
    }

    void MakeOddFiles()
    {
        // Files made elsewhere: a 21-block header, line headers, another orientation.
        Picture noise = MakeTestPicture(kPictures[2]);
        RasterFileFields fields;
        // 21 blocks of 512 bytes are 10752 bytes or 5376 words; without the first two words, which
        // the count leaves out, that gives 5374.
        fields.wordsToFollow = 5374;
        fields.width = uint32_t(noise.width);
        fields.height = uint32_t(noise.height);
        fields.scanlineOrientation = 0x50;
        fields.deviceResolution = 300;
        fields.scannable = 1;
        // The saved files serve as a source of valid data: their first 1024 bytes are header, and
        // the rest is put behind the new one.
        std::vector<uint8_t> rle = ReadWholeFile(scratch_.File("noise.rle"));
        WriteRasterFile(scratch_.File("noise-scanned.rle"), fields,
                        WithLineHeaders(Tail(rle, 1024), noise.width, noise.height));
        // The fields are reused from the run-length file, so the flag for line headers has to be
        // cleared before Group 4 data is written under them.
        fields.scannable = 0;
        fields.dataType = DATA_TYPE_GROUP4;
        // The data itself is not changed, so the reference stored for noise.g4 also answers for
        // the long-header file.
        std::vector<uint8_t> g4 = ReadWholeFile(scratch_.File("noise.g4"));
        WriteRasterFile(scratch_.File("noise-long-header.g4"), fields, Tail(g4, 1024));

        // A name beyond ASCII: the open service takes UTF-8.
        WriteWholeFile(scratch_.File(kUnicodeName), ReadWholeFile(scratch_.File("dot.rle")));

        // Files that must be refused.
        WriteWholeFile(scratch_.File("text.txt"),
                       std::vector<uint8_t>(600, uint8_t('x')));
        // Cut at 535 bytes, this file fails with a read error, while the 600 bytes of text above
        // get as far as a format error.
        std::vector<uint8_t> short_ = rle;
        short_.resize(535);
        WriteWholeFile(scratch_.File("short.rle"), short_);
        std::vector<uint8_t> truncated = rle;
        // Keeps the header and half of the data, so the header still promises rows that the data
        // cannot fill.
        truncated.resize(1024 + (rle.size() - 1024) / 2);
        WriteWholeFile(scratch_.File("truncated.rle"), truncated);
        // Exactly the header remains: a valid description with no data at all.
        g4.resize(1024);
        WriteWholeFile(scratch_.File("empty-data.g4"), g4);
        std::vector<uint8_t> unknown = ReadWholeFile(scratch_.File("stripes.g4"));
        unknown.back() ^= 0x01;  // data no reference knows
        WriteWholeFile(scratch_.File("unknown-data.g4"), unknown);
    }

    std::string Path(const std::string& name) const { return scratch_.File(name); }

    // Quotes the arguments one by one and joins them with spaces, so names with spaces or special
    // characters reach the host as single arguments.
    CommandResult Windows(const std::vector<std::string>& arguments)
    {
        std::string line;
        for (const std::string& argument : arguments)
            line += (line.empty() ? "" : " ") + Quote(argument);
        return RunWindowsHost(line, references_);
    }

    ScratchDir scratch_;
    std::string references_;
    // Loaded when the fixture is constructed, which is before SetUp. A failed load is reported
    // there, after the skip checks.
    LinuxFilter linux_;
};

// The first line without its newline. If there is no newline, the whole text comes back.
std::string ResultLine(const std::string& transcript)
{
    return transcript.substr(0, transcript.find('\n'));
}

struct InfoCase {
    const char* file;
    int32_t result;
};

TEST_F(WindowsSession, InfoMatchesTheLinuxBuild)
{
    const InfoCase cases[] = {
        {"dot.rle", RESULT_OK},           {"noise.rle", RESULT_OK},
        {"bands.g4", RESULT_OK},          {"noise-scanned.rle", RESULT_OK},
        {"noise-long-header.g4", RESULT_OK}, {"text.txt", ERR_FILE_FORMAT},
        {"short.rle", ERR_FILE_READ},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::string expected = SessionInfo(linux_.Entries(), Path(c.file).c_str());
        // The Linux answer is held against a fixed result first. Comparing the two builds alone
        // would also pass if both gave the same wrong answer.
        EXPECT_EQ(ResultLine(expected), "result=" + std::to_string(c.result));
        CommandResult windows = Windows({"info", WinePath(Path(c.file))});
        // The host exits with 0 even where the filter refuses the file; the refusal is part of the
        // transcript.
        EXPECT_EQ(windows.status, 0);
        EXPECT_EQ(windows.output, expected);
    }
}

struct LoadCase {
    const char* file;    // null: a request without a file name
    const char* picture; // the picture the load must give, or null
    int32_t result;
};

TEST_F(WindowsSession, LoadMatchesTheLinuxBuild)
{
    const LoadCase cases[] = {
        {"dot.rle", "dot", RESULT_OK},
        {"stripes.rle", "stripes", RESULT_OK},
        {"noise.rle", "noise", RESULT_OK},
        {"bands.rle", "bands", RESULT_OK},
        {"noise-scanned.rle", "noise", RESULT_OK},
        {"dot.g4", "dot", RESULT_OK},
        {"stripes.g4", "stripes", RESULT_OK},
        {"noise.g4", "noise", RESULT_OK},
        {"bands.g4", "bands", RESULT_OK},
        {"noise-long-header.g4", "noise", RESULT_OK},
        {kUnicodeName, "dot", RESULT_OK},
        {"missing.rle", nullptr, ERR_FILE_OPEN},
        {nullptr, nullptr, ERR_NO_FILE_NAME},
        {"text.txt", nullptr, ERR_FILE_FORMAT},
        {"short.rle", nullptr, ERR_FILE_READ},
        {"truncated.rle", nullptr, ERR_FILE_FORMAT},
        {"empty-data.g4", nullptr, ERR_FILE_FORMAT},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file name)");
        std::string linuxPbm = Path("linux.pbm");
        std::string windowsPbm = Path("windows.pbm");
        // The output names are the same in every case, so leftovers are removed first. Otherwise a
        // picture from an earlier case could pass for the result of this one.
        std::remove(linuxPbm.c_str());
        std::remove(windowsPbm.c_str());
        // Held in a variable because the session takes a plain pointer into it. A case without a
        // file name passes a null pointer on Linux and the word :null: on the host's command line.
        std::string file = c.file ? Path(c.file) : std::string();
        std::string expected =
            SessionLoad(linux_.Entries(), c.file ? file.c_str() : nullptr, linuxPbm.c_str());
        EXPECT_EQ(ResultLine(expected), "result=" + std::to_string(c.result));
        CommandResult windows =
            Windows({"load", c.file ? WinePath(file) : ":null:", WinePath(windowsPbm)});
        EXPECT_EQ(windows.status, 0);
        EXPECT_EQ(windows.output, expected);
        // A refused load must not leave a picture behind, and there is nothing further to compare.
        if (!c.picture) {
            EXPECT_FALSE(FileExists(windowsPbm));
            continue;
        }
        Picture source, loaded;
        // The check is made against the picture the files came from, not against the Linux output,
        // so it proves the content independently of the Linux load.
        ASSERT_TRUE(ReadPbm(Path(std::string(c.picture) + ".pbm"), &source));
        ASSERT_TRUE(ReadPbm(windowsPbm, &loaded));
        EXPECT_EQ(loaded.width, source.width);
        EXPECT_EQ(loaded.height, source.height);
        EXPECT_TRUE(loaded.rows == source.rows) << "the Windows load changed the picture";
    }
}

// Data that no reference knows is refused by the Windows decompress double,
// and that refusal reaches the host unchanged, with nothing left open.
TEST_F(WindowsSession, DecompressRefusalReachesTheHost)
{
    // There is no comparison with Linux here, as the lookup by reference exists only in the
    // Windows double. The file differs from a good one in the last bit of its data, so its header
    // still passes.
    CommandResult windows = Windows({"load", WinePath(Path("unknown-data.g4"))});
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(ResultLine(windows.output), "result=" + std::to_string(ERR_FILE_FORMAT));
    // No row may have been delivered before the refusal. The newlines on both sides make the
    // search match a complete line of the transcript.
    EXPECT_NE(windows.output.find("\nrows=0\n"), std::string::npos) << windows.output;
    EXPECT_NE(windows.output.find("\nleakedHandles=0\nleakedAllocations=0\n"), std::string::npos)
        << windows.output;
}

struct SaveCase {
    const char* picture;
    int32_t format;
    int32_t bitsPerPixel;
    bool bottomUp;
    // Puts the output into a folder that is never created, so that creating the file fails.
    bool inMissingFolder;
    int32_t result;
};

// The Group 4 cases must use pictures from kPictures, because the Windows fax writer has
// references for those alone.
TEST_F(WindowsSession, SaveMatchesTheLinuxBuild)
{
    const SaveCase cases[] = {
        {"dot", FORMAT_RUN_LENGTH, 1, false, false, RESULT_OK},
        {"stripes", FORMAT_RUN_LENGTH, 1, false, false, RESULT_OK},
        {"noise", FORMAT_RUN_LENGTH, 1, true, false, RESULT_OK},
        {"bands", FORMAT_RUN_LENGTH, 1, false, false, RESULT_OK},
        {"dot", FORMAT_GROUP4, 1, false, false, RESULT_OK},
        {"noise", FORMAT_GROUP4, 1, true, false, RESULT_OK},
        {"bands", FORMAT_GROUP4, 1, false, false, RESULT_OK},
        {"stripes", FORMAT_RUN_LENGTH, 2, true, false, ERR_BITS_PER_PIXEL},
        {"stripes", FORMAT_RUN_LENGTH, 1, false, true, ERR_FILE_CREATE},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " format " + std::to_string(c.format) +
                     (c.bottomUp ? " bottom-up" : ""));
        std::string folder = c.inMissingFolder ? Path("missing") + "/" : Path("");
        std::string linuxFile = folder + "linux.out";
        std::string windowsFile = folder + "windows.out";
        std::remove(linuxFile.c_str());
        std::remove(windowsFile.c_str());
        // Refused saves get no such file, since the check below demands that none exists after
        // them.
        if (c.result == RESULT_OK) {
            // A save replaces a longer file of the same name: the file must end
            // where its data ends.
            const std::vector<uint8_t> longer(100000, 0xEE);
            WriteWholeFile(linuxFile, longer);
            WriteWholeFile(windowsFile, longer);
        }
        std::string pbm = Path(std::string(c.picture) + ".pbm");
        std::string expected = SessionSave(linux_.Entries(), pbm.c_str(), c.format,
                                           c.bitsPerPixel, c.bottomUp, linuxFile.c_str());
        EXPECT_EQ(ResultLine(expected), "result=" + std::to_string(c.result));
        CommandResult windows =
            Windows({"save", WinePath(pbm), std::to_string(c.format), std::to_string(c.bitsPerPixel),
                     c.bottomUp ? "bottomup" : "topdown", WinePath(windowsFile)});
        EXPECT_EQ(windows.status, 0);
        EXPECT_EQ(windows.output, expected);
        if (c.result != RESULT_OK) {
            EXPECT_FALSE(FileExists(windowsFile));
            continue;
        }
        ASSERT_TRUE(FileExists(windowsFile));
        // Compared byte for byte, header included. The plain true check keeps a failure from
        // printing file contents.
        EXPECT_TRUE(ReadWholeFile(windowsFile) == ReadWholeFile(linuxFile))
            << "the Windows and the Linux build wrote different files";
    }
}

// Writes a rule in the form the Windows host reads: service, call number and, if there is one, the
// value. FailWith with call 2 and value 0 ends in :2:0, while Fail with call 2 ends in :2, so a
// forced result of 0 stays distinct from a plain failure.
std::string FaultArgument(const FaultRule& rule)
{
    if (rule.kind == FAULT_SHORT)
        return "--short=" + std::to_string(rule.service) + ":" + std::to_string(rule.nth) + ":" +
               std::to_string(rule.value);
    return "--fail=" + std::to_string(rule.service) + ":" + std::to_string(rule.nth) +
           (rule.hasValue ? ":" + std::to_string(rule.value) : std::string());
}

enum class Call { Info, Load, Save };

struct FaultCase {
    const char* what;
    Call call;
    const char* file;  // the file to describe or load, or the picture to save
    int32_t format;    // save only
    FaultRule rule;
    int32_t result;
};

// The call number counts from 1, and earlier calls of the service go through. Without a value, the
// result is left to the service's own way of failing.
FaultRule Fail(int32_t service, int32_t nth)
{
    return FaultRule{service, nth, FAULT_FAIL, 0, false};
}

// Makes the call return the given value, so a test can tell whether that very number reaches the
// host.
FaultRule FailWith(int32_t service, int32_t nth, int32_t value)
{
    return FaultRule{service, nth, FAULT_FAIL, value, true};
}

FaultRule Short(int32_t service, int32_t nth, int32_t bytes)
{
    return FaultRule{service, nth, FAULT_SHORT, bytes, true};
}

// The error exits under Windows: each failure reaches the host as the same
// single result as on Linux, and leaves nothing open or allocated.
TEST_F(WindowsSession, FailuresMatchTheLinuxBuild)
{
    // In these loads read 1 fetches the header and read 2 the data. The same second read gives
    // different results: an outright failure is a read error, an end of file a format error, and a
    // short chunk is no error for run-length data but is one for Group 4. Values such as -33 and
    // -21 must come through unchanged.
    const FaultCase cases[] = {
        {"info: header read short", Call::Info, "dot.rle", 0, Short(ORDINAL_READ, 1, 1), ERR_FILE_READ},
        {"load: open refused", Call::Load, "noise.rle", 0, Fail(ORDINAL_OPEN, 1), ERR_FILE_OPEN},
        {"load: first buffer not allocated", Call::Load, "noise.rle", 0, Fail(ORDINAL_ALLOC, 1),
         ERR_NO_MEMORY},
        {"load: data area read fails", Call::Load, "noise.rle", 0, Fail(ORDINAL_READ, 2),
         ERR_FILE_READ},
        {"load: data area ends early", Call::Load, "noise.rle", 0, FailWith(ORDINAL_READ, 2, 0),
         ERR_FILE_FORMAT},
        {"load: a short chunk is read on from", Call::Load, "noise.rle", 0,
         Short(ORDINAL_READ, 2, 7), RESULT_OK},
        {"load: Group 4 data buffer not allocated", Call::Load, "noise.g4", 0,
         Fail(ORDINAL_ALLOC, 1), ERR_NO_MEMORY},
        {"load: Group 4 data read short", Call::Load, "noise.g4", 0, Short(ORDINAL_READ, 2, 1),
         ERR_FILE_READ},
        {"load: decompress refuses", Call::Load, "noise.g4", 0,
         FailWith(SERVICE_DECOMPRESS, 1, -33), -33},
        {"load: get-row fails", Call::Load, "noise.g4", 0, Fail(ORDINAL_GET_ROW, 3), -1},
        {"load: row callback stops", Call::Load, "noise.g4", 0,
         FailWith(SERVICE_ROW_CALLBACK, 2, 0), 0},
        {"save: preparation refuses", Call::Save, "noise", FORMAT_GROUP4,
         FailWith(SERVICE_SAVE_PREPARE, 1, 0), 0},
        {"save: open refused", Call::Save, "noise", FORMAT_RUN_LENGTH, Fail(ORDINAL_OPEN, 1),
         ERR_FILE_CREATE},
        {"save: header written short", Call::Save, "noise", FORMAT_RUN_LENGTH,
         Short(ORDINAL_WRITE, 1, 1), ERR_FILE_WRITE},
        {"save: run data written short", Call::Save, "noise", FORMAT_RUN_LENGTH,
         Short(ORDINAL_WRITE, 2, 1), ERR_FILE_WRITE},
        {"save: save row fails", Call::Save, "noise", FORMAT_RUN_LENGTH,
         FailWith(SERVICE_SAVE_ROW, 5, -21), -21},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A save starts from the picture file, so the case gives a bare picture name and the
        // extension is added here; the other calls name the filter's file in full.
        std::string file = Path(c.call == Call::Save ? std::string(c.file) + ".pbm" : c.file);
        std::string linuxOut = Path("linux.out");
        std::string windowsOut = Path("windows.out");
        std::string expected;
        // The fault option goes ahead of the command word; the same rule is handed to the Linux
        // session as an object.
        std::vector<std::string> arguments{FaultArgument(c.rule)};
        switch (c.call) {
        case Call::Info:
            expected = SessionInfo(linux_.Entries(), file.c_str(), {c.rule});
            arguments.insert(arguments.end(), {"info", WinePath(file)});
            break;
        case Call::Load:
            // No output picture is asked for on either side, as these cases compare transcripts
            // only.
            expected = SessionLoad(linux_.Entries(), file.c_str(), nullptr, {c.rule});
            arguments.insert(arguments.end(), {"load", WinePath(file)});
            break;
        case Call::Save:
            expected = SessionSave(linux_.Entries(), file.c_str(), c.format, 1, false,
                                   linuxOut.c_str(), {c.rule});
            // One bit per pixel and top-down, matching the Linux call above. The two must be
            // changed together or the transcripts describe different requests.
            arguments.insert(arguments.end(), {"save", WinePath(file), std::to_string(c.format), "1",
                                               "topdown", WinePath(windowsOut)});
            break;
        }
        EXPECT_EQ(ResultLine(expected), "result=" + std::to_string(c.result));
        // Checked on the Linux transcript alone; the equality below then carries the same demand
        // over to Windows.
        EXPECT_NE(expected.find("\nleakedHandles=0\nleakedAllocations=0\n"), std::string::npos)
            << expected;
        CommandResult windows = Windows(arguments);
        EXPECT_EQ(windows.status, 0);
        EXPECT_EQ(windows.output, expected);
    }
}

}  // namespace
