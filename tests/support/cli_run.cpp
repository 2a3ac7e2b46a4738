/*
 * Runs command-line programs for tests and collects their output, and makes and reads the picture
 * files those tests feed in or check. Picture, one byte per pixel with 1 for black, is the common
 * form: generators produce it, PackedRows packs it for the file writers, and the readers unpack
 * files back into it for PictureDifference. Run starts a child, drains both its outputs and only
 * then reaps it; RunIrast and RunWithLimit build on it. Most writers report failure by throwing
 * through Check, while the readers return false.
 */
#include "tests/support/cli_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/raster_files.h"
#include "tests/support/reference_codec.h"

// POSIX has programs declare this variable themselves.
extern char** environ;

namespace clitest {
namespace {

// Starts from this process's environment and applies each change in order. "NAME=value" replaces
// or adds a variable, while "NAME=" or a bare "NAME" removes it. A later change to the same name
// wins.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry)
        result.emplace_back(*entry);
    for (const std::string& change : changes) {
        std::string name = change.substr(0, change.find('='));
        // The comparison includes the '=', so changing PATH leaves a variable such as PATH_EXTRA
        // alone.
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; }),
                     result.end());
        // "A=" has size 2, which is not more than 1 + 1, so the variable stays erased and nothing
        // is added.
        if (change.size() > name.size() + 1)
            result.push_back(change);
    }
    return result;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them and stay
// unchanged while they are in use. The closing null marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The header from the tests' one header builder.
std::vector<uint8_t> IntergraphHeader(int32_t blocks, uint16_t dataType, const Picture& picture,
                                      int16_t resolution, uint8_t orientation, bool scannable)
{
    RasterFileFields fields;
    // The count covers the whole header in units of 256 words per block, less two words: 2 blocks
    // give 510.
    fields.wordsToFollow = uint16_t(blocks * 256 - 2);
    fields.dataType = dataType;
    fields.width = uint32_t(picture.width);
    fields.height = uint32_t(picture.height);
    fields.deviceResolution = resolution;
    fields.scanlineOrientation = orientation;
    fields.scannable = scannable ? 1 : 0;
    return BuildRasterHeader(fields, 0);
}

// Packed rows, most significant bit leftmost; `oneIsBlack` picks the bit for black.
std::vector<uint8_t> PackedRows(const Picture& picture, bool oneIsBlack)
{
    size_t rowBytes = (size_t(picture.width) + 7) / 8;
    // Starting from zeros leaves the padding bits 0 for either meaning of a bit.
    std::vector<uint8_t> rows(rowBytes * size_t(picture.height), 0);
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            bool black = picture.At(x, y) != 0;
            // Sets a bit for black pixels or for white ones, depending on the flag. Black, white,
            // black gives 0xA0 with `oneIsBlack` and 0x40 without it.
            if (black == oneIsBlack)
                rows[size_t(y) * rowBytes + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return rows;
}

void Check(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error(what);
}

// Owns the output file and the libpng write structures, so they are released when WritePngRows
// returns or throws. The file is checked before anything else is acquired, because the destructor
// does not run for a constructor that threw.
struct PngWriter {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    explicit PngWriter(const std::string& path)
    {
        file = std::fopen(path.c_str(), "wb");
        Check(file != nullptr, "cannot create " + path);
        // With no error callbacks given, libpng reports errors by jumping to the buffer that
        // WritePngRows sets up.
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info = png_create_info_struct(png);
        png_init_io(png, file);
    }
    ~PngWriter()
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
};

// Writes rows that are already in PNG layout.
void WritePngRows(const std::string& path, int32_t width, int32_t height, int bitDepth, int colourType,
                  const std::vector<std::vector<uint8_t>>& rows, int32_t dpi, bool interlaced,
                  const std::vector<uint8_t>& palette = {}, const std::vector<uint8_t>& alpha = {})
{
    PngWriter w(path);
    // setjmp returns nonzero when a later libpng call fails and jumps back here, which turns the
    // failure into an exception.
    if (setjmp(png_jmpbuf(w.png)))
        throw std::runtime_error("libpng failed to write " + path);
    png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // Takes whole triples of red, green and blue; one or two bytes left at the end are ignored, so
    // 7 bytes give two colours.
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back(png_color{palette[i], palette[i + 1], palette[i + 2]});
    if (!colours.empty())
        png_set_PLTE(w.png, w.info, colours.data(), int(colours.size()));
    if (!alpha.empty())
        png_set_tRNS(w.png, w.info, alpha.data(), int(alpha.size()), nullptr);
    // A dpi of 0 leaves the resolution chunk out altogether.
    if (dpi > 0) {
        // PNG stores pixels per metre as a whole number, hence the rounding: 300 / 0.0254 is
        // 11811.02, stored as 11811.
        png_uint_32 perMetre = png_uint_32(dpi / 0.0254 + 0.5);
        png_set_pHYs(w.png, w.info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    // Palette, transparency and resolution have to be set before this call, which writes the
    // chunks that precede the pixels.
    png_write_info(w.png, w.info);
    std::vector<png_bytep> pointers;
    // libpng's row pointers are not const. All rows are handed over together because
    // png_write_image makes the seven Adam7 passes itself and needs the full picture for each.
    for (const std::vector<uint8_t>& row : rows)
        pointers.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(w.png, pointers.data());
    png_write_end(w.png, w.info);
}

// Closes the TIFF at the end of the scope, also when Check throws. For a file being written,
// closing is also what flushes the last data and the directory. A null handle is allowed so that
// callers can test the result of TIFFOpen after wrapping it.
struct TiffHandle {
    TIFF* tiff;
    explicit TiffHandle(TIFF* t) : tiff(t) {}
    ~TiffHandle()
    {
        if (tiff)
            TIFFClose(tiff);
    }
};

// Writes one page in a single strip. `rows` must hold height * rowBytes bytes with the leftmost
// pixel in the most significant bit; `fillOrder` affects only how the stored bytes are arranged,
// so callers pack their rows the same way for both orders.
void WriteTiffRows(const std::string& path, int32_t width, int32_t height, uint16_t bits, uint16_t samples,
                   uint16_t photometric, uint16_t compression, uint16_t fillOrder,
                   const std::vector<uint8_t>& rows, size_t rowBytes, int32_t dpi)
{
    TiffHandle t(TIFFOpen(path.c_str(), "w"));
    Check(t.tiff != nullptr, "cannot create " + path);
    TIFFSetField(t.tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t.tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t.tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t.tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t.tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t.tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t.tiff, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(t.tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    // As many rows per strip as the picture has gives exactly one strip, which Group4File needs
    // when it reads strip 0 as the complete data.
    TIFFSetField(t.tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    if (dpi > 0) {
        TIFFSetField(t.tiff, TIFFTAG_XRESOLUTION, float(dpi));
        TIFFSetField(t.tiff, TIFFTAG_YRESOLUTION, float(dpi));
        TIFFSetField(t.tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    // TIFFWriteScanline takes a writable buffer and may swap bytes in it, so each row goes through
    // this copy and the caller's data stays const.
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < height; ++y) {
        std::copy_n(rows.begin() + std::ptrdiff_t(size_t(y) * rowBytes), rowBytes, row.begin());
        Check(TIFFWriteScanline(t.tiff, row.data(), uint32_t(y), 0) >= 0, "cannot write " + path);
    }
}
}  // namespace

// Does one read for each descriptor that poll reported and appends the bytes to its sink. When a
// stream ends, its descriptor is closed and `open` goes down by one, which is how the loop in Run
// knows when to stop.
void DrainReadyPipes(pollfd fds[2], std::string* const sinks[2], int* open)
{
    for (int i = 0; i < 2; ++i) {
        // A hang-up still leads to a read, because output the child wrote before exiting may be
        // waiting. Closed entries hold -1, which poll ignores too.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, size_t(n));
        } else {
            // Zero is the end of a pipe. A negative result counts as the end as well: on Linux,
            // reading a pseudo-terminal's master fails with EIO once the terminal side is closed.
            close(fds[i].fd);
            fds[i].fd = -1;
            --*open;
        }
    }
}

// A pseudo-terminal as a pipe: [0] the master to read, [1] the terminal for the child.
void TerminalPipe(int ends[2])
{
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal. O_CLOEXEC
    // leaves the child with just the copies that Run makes for it.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal side can be opened only after it has been granted and unlocked, in that order.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0)
        throw std::runtime_error("cannot open the pseudo-terminal");
    ends[0] = master;
    ends[1] = terminal;
}

// Runs `program`, a path that is not looked up in PATH, and returns when both its outputs have
// ended and it has exited. `args` leaves out the program name, which is put in front here. With
// `terminalStderr` the child finds a terminal on its standard error, so code that asks isatty can
// be tested. There is no time limit.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
              bool terminalStderr)
{
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (terminalStderr)
        TerminalPipe(errPipe);
    else if (pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps 1 and 2 while the
    // original pipe ends close by themselves.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // A program that reads standard input sees its end at once instead of waiting on the test's
    // own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // argv and envp must stay alive until posix_spawn returns, since the pointer arrays refer to
    // their characters.
    std::vector<std::string> envp = MergedEnvironment(env);
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(envp);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends; while it held them the pipes would never report their
    // end and the loop below would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        // posix_spawn returns the error number instead of setting errno, so that value is what
        // gets described.
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }

    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* const sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both streams are read as they fill. Reading one to its end before the other could hang: a
    // child blocked on a full standard error pipe would never finish its standard output.
    while (open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        DrainReadyPipes(fds, sinks, &open);
    }
    int status = 0;
    // Reaping comes after the draining, because a child with unread output could block before it
    // exits.
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs a program under a lowered resource limit, such as RLIMIT_FSIZE for writes that must fail.
// The limit and the signal setting belong to the whole process, so other threads are subject to
// them too until this returns.
RunResult RunWithLimit(const std::string& program, const std::vector<std::string>& args, int resource, long limit)
{
    // The child inherits the limit and the ignored signal at its start; this
    // process takes its own back at once.
    rlimit saved;
    getrlimit(resource, &saved);
    rlimit limited = saved;
    // Only the soft limit changes. Raising it again up to the untouched hard limit needs no
    // privilege, which is what makes the restore possible.
    limited.rlim_cur = rlim_t(limit);
    struct sigaction ignore, previous;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    // By default SIGXFSZ kills a process that writes past its file size limit. Ignored, the write
    // fails with EFBIG instead, and the program's own error handling gets to run.
    sigaction(SIGXFSZ, &ignore, &previous);
    setrlimit(resource, &limited);
    RunResult result;
    // Run throws when the child cannot be started, and the saved limit and signal action must come
    // back on that path as well.
    try {
        result = Run(program, args);
    } catch (...) {
        setrlimit(resource, &saved);
        sigaction(SIGXFSZ, &previous, nullptr);
        throw;
    }
    setrlimit(resource, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    return result;
}

// Returns the plugin folder of the build tree, or an empty string when the plugin file is not in
// it, which lets callers find out whether there is a plugin to test.
std::string GdalPluginFolder()
{
    const std::string folder = std::string(IRAST_BINARY_DIR) + "/lib/irast/gdalplugins";
    return access((folder + "/gdal_IRAST.so").c_str(), F_OK) == 0 ? folder : "";
}

// Makes a prefix of variable assignments to put in front of a shell command; the blank at its end
// separates it from the command. The values are in single quotes so that blanks in a path do not
// split them.
std::string WithGdalPlugin()
{
    std::string environment = "GDAL_DRIVER_PATH='" + GdalPluginFolder() + "' ";
    const std::string runtimes = IRAST_SANITIZER_RUNTIMES;
    // A host program built without the sanitizer needs its runtime loaded before the instrumented
    // plugin, hence the preload. Leak reports are turned off, and an error aborts the program.
    if (!runtimes.empty())
        environment += "LD_PRELOAD='" + runtimes + "' ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 ";
    return environment;
}

RunResult RunIrast(const std::vector<std::string>& args, const std::vector<std::string>& env, bool terminalStderr)
{
    return Run(IRAST_CLI_PATH, args, env, terminalStderr);
}

// '#' is black and any other character is white. All rows must be as long as the first; an empty
// list gives a 0 x 0 picture.
Picture PictureFromRows(const std::vector<std::string>& rows)
{
    Picture picture;
    picture.height = int32_t(rows.size());
    picture.width = rows.empty() ? 0 : int32_t(rows[0].size());
    for (const std::string& row : rows) {
        if (int32_t(row.size()) != picture.width)
            throw std::runtime_error("rows of different lengths");
        for (char c : row)
            picture.pixels.push_back(c == '#' ? 1 : 0);
    }
    return picture;
}

// A linear congruential generator, so the same seed gives the same picture on every platform; the
// unsigned arithmetic wraps at 2^32 by definition.
Picture Noise(int32_t width, int32_t height, uint32_t seed)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (int64_t i = 0; i < int64_t(width) * height; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Bit 16 is taken because the low bits of such a generator repeat quickly: bit 0 merely
        // alternates between 0 and 1.
        picture.pixels.push_back((seed >> 16) & 1);
    }
    return picture;
}

// Cycles through six kinds of row, so that a picture at least six rows high holds every kind and
// neighbouring rows differ in their runs.
Picture PatternPicture(int32_t width, int32_t height)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(size_t(width) * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t black;
            switch (y % 6) {
            case 0: black = 1; break;                                      // all black
            case 1: black = 0; break;                                      // all white
            case 2: black = x == 0 || x == width - 1; break;               // both ends
            // Runs of three pixels. Rows of this kind have odd numbers, so they start black: x 0
            // to 2 are black and 3 to 5 white.
            case 3: black = (x / 3 + y) % 2; break;                        // short runs
            // The middle third: with width 10, x from 3 to 5.
            case 4: black = x >= width / 3 && x < 2 * width / 3; break;    // one long run
            // Every eleventh pixel, shifted from row to row: in row 5 these are x = 1, 12, 23 and
            // so on.
            default: black = (x * 7 + y * 3) % 11 == 0; break;             // isolated pixels
            }
            picture.pixels[size_t(y) * size_t(width) + size_t(x)] = black;
        }
    }
    return picture;
}

// Returns an empty string for equal pictures. Otherwise it counts all differing pixels but places
// only the first, in reading order, so a failure message stays short and still shows how large the
// damage is.
std::string PictureDifference(const Picture& expected, const Picture& actual)
{
    if (expected.width != actual.width || expected.height != actual.height)
        return "size " + std::to_string(actual.width) + " x " + std::to_string(actual.height) + ", expected " +
               std::to_string(expected.width) + " x " + std::to_string(expected.height);
    int differing = 0;
    std::string first;
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            if (expected.At(x, y) != actual.At(x, y)) {
                if (differing++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                            (actual.At(x, y) ? "black" : "white");
            }
        }
    }
    if (differing == 0)
        return "";
    return std::to_string(differing) + " pixels differ, the first " + first;
}

// Joins a header and the reference encoder's data into a file. The layout's `lineHeaders` goes
// both into the header and into the encoder options, so the header's flag agrees with the data
// behind it.
std::vector<uint8_t> RunLengthFile(const Picture& picture, const RunLengthLayout& layout)
{
    std::vector<uint8_t> file = IntergraphHeader(layout.headerBlocks, 9, picture, layout.deviceResolution,
                                                 layout.scanlineOrientation, layout.lineHeaders);
    // Line headers as other programs write them: the mark, the words after the
    // count, the line number from 1, and 0.
    ReferenceEncodeOptions options;
    options.lineHeaders = layout.lineHeaders;
    options.words = LineHeaderWords::Counted;
    options.firstLineNumber = 1;
    std::vector<uint8_t> data = ReferenceEncode(ToBilevelImage(picture), options);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

BilevelImage ToBilevelImage(const Picture& picture)
{
    // The packed rows are a temporary that lives until the end of this statement, which is enough
    // because ImageFromBytes copies them. A 1 bit means black on both sides.
    return ImageFromBytes(PackedRows(picture, true).data(), picture.width, picture.height,
                          PackedStride(picture.width));
}

// Reads through Black, so images of any stride convert, and padding never reaches the result.
Picture FromBilevelImage(const BilevelImage& image)
{
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels.assign(size_t(image.width) * size_t(image.height), 0);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            picture.pixels[size_t(y) * size_t(image.width) + size_t(x)] = image.Black(x, y) ? 1 : 0;
    return picture;
}

::testing::AssertionResult PbmHolds(const std::string& pbm, const Picture& expected)
{
    Picture actual;
    std::string error;
    if (!ReadRawPbm(pbm, &actual, &error))
        return ::testing::AssertionFailure() << error;
    // The expected picture goes first, since the message words the second one as what was found.
    std::string difference = PictureDifference(expected, actual);
    if (!difference.empty())
        return ::testing::AssertionFailure() << pbm << ": " << difference;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult LoadsAs(const std::string& file, const Picture& expected, const std::string& scratch)
{
    // The process id keeps test processes that share a scratch folder from overwriting each
    // other's file. Without a scratch folder the PBM lands beside the input.
    std::string pbm = (scratch.empty() ? file + ".check" : scratch + "/check-" + std::to_string(getpid())) + ".pbm";
    // The check uses the program's own conversion to PBM and then compares pixels, so it works for
    // any input format the program reads.
    RunResult r = RunIrast({"convert", file, pbm});
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "converting " << file << " to PBM: " << r.err;
    ::testing::AssertionResult same = PbmHolds(pbm, expected);
    // Removed before the verdict is looked at, so a mismatch leaves no file behind either.
    unlink(pbm.c_str());
    // Wraps the message again so that it names the tested file and not just the deleted PBM.
    if (!same)
        return ::testing::AssertionFailure() << file << ": " << same.message();
    return same;
}

std::vector<uint8_t> Group4File(const Picture& picture, int16_t deviceResolution)
{
    // libtiff encodes into a one-strip TIFF; its raw strip is the data area.
    char name[] = "/tmp/irast-cli-g4-XXXXXX";
    int fd = mkstemp(name);
    Check(fd >= 0, "cannot make a temporary file");
    // mkstemp is needed only to reserve a unique name; libtiff opens the file again by path.
    close(fd);
    size_t rowBytes = (size_t(picture.width) + 7) / 8;
    // The stored code bits run from the least significant bit up, and the dpi of 0 leaves out the
    // resolution tags. The file is closed when this call returns, so the strip is complete on disk
    // before it is reopened.
    WriteTiffRows(name, picture.width, picture.height, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
                  FILLORDER_LSB2MSB, PackedRows(picture, true), rowBytes, 0);
    std::vector<uint8_t> data;
    {
        TiffHandle t(TIFFOpen(name, "r"));
        Check(t.tiff != nullptr, "cannot reopen the Group 4 strip");
        // Raw strip calls return the compressed bytes as stored, without decoding; a short read
        // fails the check.
        tmsize_t size = TIFFRawStripSize(t.tiff, 0);
        data.resize(size_t(size));
        Check(TIFFReadRawStrip(t.tiff, 0, data.data(), size) == size, "cannot read the Group 4 strip");
    }
    unlink(name);
    std::vector<uint8_t> file = IntergraphHeader(2, 24, picture, deviceResolution, 4, false);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// Writes one digit per pixel with a separator after each. The comment line in the header is part
// of the format, so readers have to skip it.
std::vector<uint8_t> PlainPbm(const Picture& picture)
{
    std::string text = "P1\n# plain test picture\n" + std::to_string(picture.width) + " " +
                       std::to_string(picture.height) + "\n";
    for (int32_t y = 0; y < picture.height; ++y) {
        for (int32_t x = 0; x < picture.width; ++x) {
            text += picture.At(x, y) ? '1' : '0';
            // A break after every 20 pixels keeps lines at 40 characters, below the 70 that plain
            // PBM recommends. The breaks are just white space and carry no meaning for the rows.
            text += (x % 20 == 19) ? '\n' : ' ';
        }
        text += '\n';
    }
    return {text.begin(), text.end()};
}

// PBM uses 1 for black and packs rows without padding bytes, so the output of PackedRows can
// follow the header directly.
std::vector<uint8_t> RawPbm(const Picture& picture)
{
    std::string header = "P4\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    std::vector<uint8_t> rows = PackedRows(picture, true);
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

// A stricter reader than ReadPbm: it accepts no comments in the header and no bytes after the
// pixels, so stray output from the program under test shows up as an error.
bool ReadRawPbm(const std::string& path, Picture* picture, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) {
        *error = "cannot read " + path;
        return false;
    }
    // "P4" whitespace width whitespace height, one whitespace, then the rows.
    std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    int width = 0, height = 0, consumed = 0;
    // %n is not counted in sscanf's result, so 2 means both numbers were read. `consumed` must
    // then lie before the end, as a white space byte has to follow the height.
    if (std::sscanf(text.c_str(), "P4 %d %d%n", &width, &height, &consumed) != 2 || consumed >= int(bytes.size())) {
        *error = path + " is not a raw PBM";
        return false;
    }
    // Exactly one byte is skipped. Skipping all white space would eat pixel bytes that happen to
    // have the value of a blank or a line break.
    size_t start = size_t(consumed) + 1;
    size_t rowBytes = (size_t(width) + 7) / 8;
    // The size must match exactly: 10 x 3 pixels need 2 bytes a row and 6 in all.
    if (bytes.size() != start + rowBytes * size_t(height)) {
        *error = path + " holds " + std::to_string(bytes.size() - start) + " raster bytes, expected " +
                 std::to_string(rowBytes * size_t(height));
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->pixels.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture->pixels[size_t(y) * size_t(width) + size_t(x)] =
                (bytes[start + size_t(y) * rowBytes + size_t(x / 8)] >> (7 - x % 8)) & 1;
    return true;
}

void WriteBilevelPng(const std::string& path, const Picture& picture, int32_t dpi)
{
    std::vector<uint8_t> packed = PackedRows(picture, false);  // PNG greyscale: 0 is black
    size_t rowBytes = (size_t(picture.width) + 7) / 8;
    std::vector<std::vector<uint8_t>> rows;
    // Cuts the packed block into one vector per row, the form WritePngRows takes.
    for (int32_t y = 0; y < picture.height; ++y)
        rows.emplace_back(packed.begin() + std::ptrdiff_t(size_t(y) * rowBytes),
                          packed.begin() + std::ptrdiff_t(size_t(y + 1) * rowBytes));
    WritePngRows(path, picture.width, picture.height, 1, PNG_COLOR_TYPE_GRAY, rows, dpi, false);
}

// With PHOTOMETRIC_MINISWHITE a 0 bit is white, so black pixels are packed as 1.
void WriteBilevelTiff(const std::string& path, const Picture& picture, int32_t dpi)
{
    size_t rowBytes = (size_t(picture.width) + 7) / 8;
    WriteTiffRows(path, picture.width, picture.height, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4,
                  FILLORDER_MSB2LSB, PackedRows(picture, true), rowBytes, dpi);
}

// Writes one TIFF page for each picture; the pages may differ in size but share photometric and
// compression.
void WriteBilevelTiffPages(const std::string& path, const std::vector<Picture>& pages, uint16_t photometric,
                           uint16_t compression)
{
    TiffHandle t(TIFFOpen(path.c_str(), "w"));
    Check(t.tiff != nullptr, "cannot create " + path);
    for (const Picture& picture : pages) {
        TIFFSetField(t.tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
        TIFFSetField(t.tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
        TIFFSetField(t.tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
        TIFFSetField(t.tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
        TIFFSetField(t.tiff, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(t.tiff, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t.tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(3));  // several strips
        size_t rowBytes = (size_t(picture.width) + 7) / 8;
        // The bits follow the photometric tag, so a page shows the same picture with either
        // setting.
        std::vector<uint8_t> rows = PackedRows(picture, photometric == PHOTOMETRIC_MINISWHITE);
        for (int32_t y = 0; y < picture.height; ++y)
            Check(TIFFWriteScanline(t.tiff, rows.data() + size_t(y) * rowBytes, uint32_t(y), 0) >= 0,
                  "cannot write " + path);
        // Finishes the page and starts an empty directory, which is why every tag is set again for
        // the next picture.
        Check(TIFFWriteDirectory(t.tiff) != 0, "cannot finish a page of " + path);
    }
}

// `samples` has one byte per sample, row by row with the channels interleaved, even when the file
// is to have 16 bits per sample.
void WritePng(const std::string& path, int32_t width, int32_t height, int32_t channels, int32_t bitDepth,
              const std::vector<uint8_t>& samples, bool interlaced)
{
    // Indexed by the channel count, 1 to 4; entry 0 just fills the unused place.
    static const int colourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                      PNG_COLOR_TYPE_RGB_ALPHA};
    size_t perRow = size_t(width) * size_t(channels);
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row;
        for (size_t i = 0; i < perRow; ++i) {
            uint8_t v = samples[size_t(y) * perRow + i];
            row.push_back(v);
            // Repeating the byte scales 8 bits to the full 16-bit range: 0x80 becomes 0x8080, and
            // 0xFF becomes 0xFFFF.
            if (bitDepth == 16)
                row.push_back(v);  // big-endian 16-bit sample v * 257
        }
        rows.push_back(row);
    }
    WritePngRows(path, width, height, bitDepth, colourTypes[channels], rows, 0, interlaced);
}

// `palette` holds red, green and blue triples and `indexes` one byte per pixel. `alpha` may be
// shorter than the palette, as PNG treats the entries it does not cover as opaque.
void WritePalettePng(const std::string& path, int32_t width, int32_t height, const std::vector<uint8_t>& palette,
                     const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& indexes)
{
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < height; ++y)
        rows.emplace_back(indexes.begin() + std::ptrdiff_t(y * width), indexes.begin() + std::ptrdiff_t((y + 1) * width));
    WritePngRows(path, width, height, 8, PNG_COLOR_TYPE_PALETTE, rows, 0, false, palette, alpha);
}

// One channel is written as greyscale with 0 for black, any other count as RGB, so colour callers
// pass 3.
void WriteTiff8(const std::string& path, int32_t width, int32_t height, int32_t channels,
                const std::vector<uint8_t>& samples, bool lzw)
{
    WriteTiffRows(path, width, height, 8, uint16_t(channels),
                  channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB,
                  lzw ? COMPRESSION_LZW : COMPRESSION_NONE, FILLORDER_MSB2LSB, samples,
                  size_t(width) * size_t(channels), 0);
}

void WriteTiledTiff8(const std::string& path, int32_t width, int32_t height, int32_t channels,
                     const std::vector<uint8_t>& samples)
{
    // TIFF requires tile sides to be multiples of 16, so this is the smallest size and even little
    // pictures get several tiles.
    constexpr uint32_t TILE = 16;
    TiffHandle t(TIFFOpen(path.c_str(), "w"));
    Check(t.tiff != nullptr, "cannot create " + path);
    TIFFSetField(t.tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t.tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t.tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t.tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(channels));
    TIFFSetField(t.tiff, TIFFTAG_PHOTOMETRIC, uint16_t(channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(t.tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t.tiff, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(t.tiff, TIFFTAG_TILELENGTH, TILE);
    std::vector<uint8_t> tile(TILE * TILE * size_t(channels));
    // Steps through tile corners. A width of 20 gives corners at 0 and 16, the second tile holding
    // 4 columns of pixels and 12 of padding.
    for (uint32_t top = 0; top < uint32_t(height); top += TILE) {
        for (uint32_t left = 0; left < uint32_t(width); left += TILE) {
            // The buffer is reused, so without this the padding of an edge tile would keep pixels
            // from the tile before.
            std::fill(tile.begin(), tile.end(), 0);
            // The picture's edge clips both loops, while the index inside the tile always uses the
            // full tile width. With one channel, pixel (18, 17) goes to 1 * 16 + 2 = 18 in the
            // tile at (16, 16).
            for (uint32_t y = top; y < std::min(top + TILE, uint32_t(height)); ++y)
                for (uint32_t x = left; x < std::min(left + TILE, uint32_t(width)); ++x)
                    for (int32_t c = 0; c < channels; ++c)
                        tile[((y - top) * TILE + (x - left)) * size_t(channels) + size_t(c)] =
                            samples[(size_t(y) * size_t(width) + x) * size_t(channels) + size_t(c)];
            // libtiff finds the tile from the pixel coordinates of its corner.
            Check(TIFFWriteTile(t.tiff, tile.data(), left, top, 0, 0) >= 0, "cannot write a tile of " + path);
        }
    }
}

// Returns whether the PNG has a pHYs chunk. Without one the outputs become 0; when the file cannot
// be opened or libpng fails, they keep their old values.
bool ReadPngPhys(const std::string& path, uint32_t* x, uint32_t* y, int* unit)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool found = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_uint_32 px = 0, py = 0;
        int u = 0;
        found = png_get_pHYs(png, info, &px, &py, &u) != 0;
        *x = px;
        *y = py;
        *unit = u;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return found;
}

// True means only that the file opened. TIFFGetField does not touch its output when a tag is
// absent, so such a fact keeps the value the caller gave it.
bool ReadTiffFacts(const std::string& path, TiffFacts* facts)
{
    TiffHandle t(TIFFOpen(path.c_str(), "r"));
    if (!t.tiff)
        return false;
    TIFFGetField(t.tiff, TIFFTAG_XRESOLUTION, &facts->xResolution);
    TIFFGetField(t.tiff, TIFFTAG_YRESOLUTION, &facts->yResolution);
    TIFFGetField(t.tiff, TIFFTAG_RESOLUTIONUNIT, &facts->resolutionUnit);
    TIFFGetField(t.tiff, TIFFTAG_COMPRESSION, &facts->compression);
    TIFFGetField(t.tiff, TIFFTAG_PHOTOMETRIC, &facts->photometric);
    TIFFGetField(t.tiff, TIFFTAG_BITSPERSAMPLE, &facts->bitsPerSample);
    return true;
}

// Writes the pixels in the order they are stored and merely records `orientation`; turning the
// picture upright is left to the reader. `bits` is 1 for Group 4, or 8 or 16 for uncompressed
// greyscale.
void WriteOrientedTiff(const std::string& path, const Picture& stored, uint16_t orientation, uint16_t bits)
{
    TiffHandle t(TIFFOpen(path.c_str(), "w"));
    Check(t.tiff != nullptr, "cannot create " + path);
    TIFFSetField(t.tiff, TIFFTAG_IMAGEWIDTH, uint32_t(stored.width));
    TIFFSetField(t.tiff, TIFFTAG_IMAGELENGTH, uint32_t(stored.height));
    TIFFSetField(t.tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t.tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t.tiff, TIFFTAG_PHOTOMETRIC, uint16_t(bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK));
    TIFFSetField(t.tiff, TIFFTAG_COMPRESSION, uint16_t(bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE));
    TIFFSetField(t.tiff, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t.tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(7));
    std::vector<uint8_t> packed = PackedRows(stored, true);
    size_t rowBytes = (size_t(stored.width) + 7) / 8;
    // One bit per pixel needs packed rows, the others one or two whole bytes per pixel.
    std::vector<uint8_t> row(bits == 1 ? rowBytes : size_t(stored.width) * (bits / 8));
    for (int32_t y = 0; y < stored.height; ++y) {
        if (bits == 1) {
            std::copy_n(packed.begin() + std::ptrdiff_t(size_t(y) * rowBytes), rowBytes, row.begin());
        } else {
            for (int32_t x = 0; x < stored.width; ++x) {
                // Greyscale here has 0 for black, so white is the largest value: 255 with 8 bits,
                // 65535 with 16.
                uint16_t value = stored.At(x, y) ? 0 : uint16_t((1u << bits) - 1);
                if (bits == 8)
                    row[size_t(x)] = uint8_t(value);
                else
                    std::memcpy(&row[size_t(x) * 2], &value, 2);
            }
        }
        Check(TIFFWriteScanline(t.tiff, row.data(), uint32_t(y), 0) >= 0, "cannot write " + path);
    }
}

// Reads either photometric setting into the same form, 1 for black. `strips` receives the strip
// count so that a test can check the layout. If a row fails, the picture has its size but only the
// rows before it.
bool ReadBilevelTiff(const std::string& path, Picture* picture, uint32_t* strips, std::string* error)
{
    TiffHandle t(TIFFOpen(path.c_str(), "r"));
    if (!t.tiff) {
        *error = "libtiff cannot open " + path;
        return false;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0;
    TIFFGetField(t.tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t.tiff, TIFFTAG_IMAGELENGTH, &height);
    // Files may omit these two tags; the defaulted call then supplies TIFF's default of 1 for
    // each.
    TIFFGetFieldDefaulted(t.tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t.tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(t.tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (bits != 1 || samples != 1 || photometric > PHOTOMETRIC_MINISBLACK) {
        *error = path + " is not a bi-level TIFF";
        return false;
    }
    *strips = TIFFNumberOfStrips(t.tiff);
    picture->width = int32_t(width);
    picture->height = int32_t(height);
    picture->pixels.assign(size_t(width) * height, 0);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t.tiff)));
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are read in rising order, as compressed strips are decoded from their start.
        if (TIFFReadScanline(t.tiff, row.data(), y, 0) < 0) {
            *error = "libtiff cannot read row " + std::to_string(y) + " of " + path;
            return false;
        }
        for (uint32_t x = 0; x < width; ++x) {
            // Takes the leftmost pixel from the most significant bit: x = 10 is bit 5 of byte 1.
            // The line below flips it when 1 stands for white.
            uint8_t one = (row[x / 8] >> (7 - x % 8)) & 1;
            picture->pixels[size_t(y) * width + x] = photometric == PHOTOMETRIC_MINISWHITE ? one : one ^ 1;
        }
    }
    return true;
}

bool ReadBilevelPng(const std::string& path, Picture* picture, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool read = false;
    // Declared before setjmp, so a jump back after a libpng error does not bypass its destructor.
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
        // No conversions are requested from libpng, so just the layout the loop below can unpack
        // is accepted. Interlaced files would need several passes over the rows.
        if (png_get_bit_depth(png, info) == 1 && png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY &&
            png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
            picture->width = int32_t(width);
            picture->height = int32_t(height);
            picture->pixels.assign(size_t(width) * height, 0);
            row.resize((size_t(width) + 7) / 8);
            for (png_uint_32 y = 0; y < height; ++y) {
                png_read_row(png, row.data(), nullptr);
                // In greyscale a 1 bit is white, so each bit is inverted to give 1 for black.
                for (png_uint_32 x = 0; x < width; ++x)
                    picture->pixels[size_t(y) * width + x] = ((row[x / 8] >> (7 - x % 8)) & 1) ^ 1;
            }
            // Reads on to the end of the file, so damage behind the last row also makes the read
            // fail.
            png_read_end(png, nullptr);
            read = true;
        } else {
            *error = path + " is not a 1-bit greyscale PNG";
        }
    } else {
        *error = "libpng cannot read " + path;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return read;
}

// A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> ListDirectory(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Splits at line breaks and drops them. A break at the end adds no empty line, but empty lines in
// between are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A text search and not a JSON parser: it finds the first `"key": ` with exactly one blank after
// the colon and returns the value as written, quotes and escapes included. A missing key gives a
// text that says so, which then shows up in the failed comparison.
std::string JsonValue(const std::string& line, const std::string& key)
{
    std::string marker = "\"" + key + "\": ";
    size_t at = line.find(marker);
    if (at == std::string::npos)
        return "(no " + key + ")";
    at += marker.size();
    size_t end = at;
    if (line[at] == '"') {
        // A backslash skips the character after it, so an escaped quote does not end the string.
        for (end = at + 1; end < line.size() && line[end] != '"'; ++end)
            if (line[end] == '\\')
                ++end;
        ++end;
    } else {
        // Numbers and words end before the next comma or closing brace; with neither, substr takes
        // the rest of the line.
        end = line.find_first_of(",}", at);
    }
    return line.substr(at, end - at);
}

}  // namespace clitest
