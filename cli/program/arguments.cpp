/*
 * Turns the command line into a filled Arguments structure, or into a usage error that says what
 * to change. ParseArguments reads global options up to the command word, then options and operands
 * in any mix, and hands the options of info and convert to a parser for each. A Cursor shared by
 * these functions moves along argv, and OptionValue moves it one further when a value is an
 * argument of its own. Rules that involve several options wait until the whole line is read:
 * CheckConvert then tests the combinations and settles the output format. The help texts at the
 * end are plain literals.
 */
#include "cli/program/arguments.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/pipeline/input.h"
#include "cli/pipeline/status.h"
#include "cli/system/standard_streams.h"

namespace {
// Each refusal made here goes through this function and so carries CODE_USAGE, which keeps a
// mistake on the command line apart from other failures.
Status UsageError(std::string reason)
{
    return Fail(std::move(reason), CODE_USAGE);
}

// The upper end of -j and --jobs; the lower end is 1, so 0 is refused as well.
constexpr int MAX_JOBS = 1024;
// Slurm's largest array is far smaller; this only keeps the numbers sane.
constexpr int MAX_SHARDS = 1 << 30;
// In seconds, so the longest interval is one day. The lower end is 0, which asks for no progress
// lines.
constexpr int MAX_PROGRESS_INTERVAL = 86400;
// The largest resolution the Intergraph header's field holds (as -32768).
constexpr int MAX_DPI = 32768;

// Walks the arguments, splitting "--name=value" and joined short options ("-j4").
struct Cursor {
    int argc;
    char** argv;
    // The next argument not yet read. ParseArguments moves it past an option before parsing that
    // option, so inside OptionValue it points at a possible separate value.
    int index;
    bool AtEnd() const { return index >= argc; }
    // Copies the argument without moving on, and may be called only while AtEnd is false.
    std::string Peek() const { return argv[index]; }
};

// Accepts decimal text that is used up to its last character and lies from minimum to maximum,
// both included: for 1 to 1024, "12" passes, while "12x", "0" and "" fail. The value is written
// only on success, so a default already in the field survives bad text. Both bounds have to fit an
// int, as the result is narrowed to one.
bool ParseInteger(const std::string& text, long minimum, long maximum, int* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports overflow through errno and leaves errno alone on success, so a value left by
    // an earlier call would look like a failure here.
    errno = 0;
    long number = std::strtol(text.c_str(), &end, 10);
    // Without the test of *end, trailing text would be ignored and "300dpi" would pass as 300.
    if (errno != 0 || *end != '\0' || number < minimum || number > maximum)
        return false;
    *value = int(number);
    return true;
}

// --scale MIN:MAX: two finite numbers, MIN below MAX.
bool ParseScale(const std::string& text, PixelRules* rules)
{
    // The search starts at the second character so that MIN cannot be empty: ":5" has no colon
    // from index 1 on and is refused, while "-1:5" splits at index 2.
    const size_t colon = text.find(':', 1);
    if (colon == std::string::npos)
        return false;
    // "10:200.5" gives low "10" and high "200.5". A second colon would end up in high, where
    // strtod stops at it and the text is refused.
    const std::string low = text.substr(0, colon), high = text.substr(colon + 1);
    char* end = nullptr;
    errno = 0;
    const double min = std::strtod(low.c_str(), &end);
    // strtod also reads words such as inf and nan without setting errno, hence the separate
    // isfinite test.
    if (low.empty() || errno != 0 || *end != '\0' || !std::isfinite(min))
        return false;
    const double max = std::strtod(high.c_str(), &end);
    // Equal ends are refused along with reversed ones, so "5:5" fails and the range has a width
    // above zero.
    if (high.empty() || errno != 0 || *end != '\0' || !std::isfinite(max) || !(min < max))
        return false;
    // The rules change only after both numbers have passed, so a refused text leaves them as they
    // were.
    rules->scaled = true;
    rules->scaleMin = min;
    rules->scaleMax = max;
    return true;
}

// The value of an option: from "--name=value", from the rest of "-jN", or the next argument.
Status OptionValue(Cursor* cursor, const std::string& argument, const std::string& name, std::string* value)
{
    // This form is tested first, so the short "-o=x" gives "x" and not "=x". An empty value, as in
    // "--to=", comes back as Ok; it is up to the caller to refuse it.
    if (argument.size() > name.size() && argument[name.size()] == '=') {
        *value = argument.substr(name.size() + 1);
        return Ok();
    }
    // The joined short form: "-j4" with the name "-j" gives "4". It relies on Matches having
    // already found the name at the start of the argument.
    if (name.size() == 2 && argument.size() > 2) {
        *value = argument.substr(2);
        return Ok();
    }
    // The next argument is taken whatever it looks like, so "-o -" names standard output. The
    // cursor steps over it, or the main loop would read the value again as an operand.
    if (cursor->AtEnd())
        return UsageError("option " + name + " needs a value");
    *value = cursor->Peek();
    ++cursor->index;
    return Ok();
}

// Tells whether an argument is the option name, alone or with a value attached. A long name needs
// the equals sign, which keeps --to from claiming "--total". A two-character name takes any text
// after it, so "-j4" matches -j; "--jobs" does not, because its second character is a dash.
bool Matches(const std::string& argument, const std::string& name)
{
    if (argument == name)
        return true;
    if (argument.compare(0, name.size(), name) != 0)
        return false;
    if (name.size() == 2)  // short option with its value joined
        return true;
    return argument.size() > name.size() && argument[name.size()] == '=';
}

// The options of info are flags compared as whole words, so none takes a value and "--json=1" is
// refused as unknown.
Status ParseInfoOption(const std::string& argument, Arguments* arguments)
{
    if (argument == "--json") {
        arguments->json = true;
        return Ok();
    }
    if (argument == "--check") {
        arguments->check = true;
        return Ok();
    }
    if (argument == "-r" || argument == "--recursive") {
        arguments->recursive = true;
        return Ok();
    }
    return UsageError("unknown option '" + argument + "' for info (see irast info --help)");
}

// Handles one option of convert and moves the cursor past its value if that is a separate
// argument. Flags are compared as whole words, so letters cannot be bundled: "-qv" is unknown.
// Values are checked one by one here; whether the options go together is left to CheckConvert.
// When an option with a value is repeated, the last one counts.
Status ParseConvertOption(Cursor* cursor, const std::string& argument, Arguments* arguments)
{
    std::string value;
    if (argument == "--no-clobber") {
        arguments->convert.noClobber = true;
    } else if (argument == "--world-file") {
        arguments->convert.worldFile = true;
    } else if (argument == "-r" || argument == "--recursive") {
        arguments->recursive = true;
    } else if (argument == "--keep-ext") {
        arguments->keepExtension = true;
    } else if (argument == "--null" || argument == "-0") {
        arguments->nullSeparated = true;
    } else if (argument == "-q" || argument == "--quiet") {
        // Quiet and verbose share one field, so the later of -q and -v on the line wins.
        arguments->verbosity = Verbosity::Quiet;
    } else if (argument == "-v" || argument == "--verbose") {
        arguments->verbosity = Verbosity::Verbose;
    } else if (Matches(argument, "-o") || Matches(argument, "--output")) {
        // Both spellings lead here. The one that was typed goes to OptionValue, which uses its
        // length to find the value, and it is also the one quoted in the error.
        std::string name = argument.compare(0, 8, "--output") == 0 ? "--output" : "-o";
        Status status = OptionValue(cursor, argument, name, &value);
        if (!status.ok)
            return status;
        // CheckConvert takes an empty output to mean that --output was not given, so an empty name
        // has to be stopped here.
        if (value.empty())
            return UsageError(name + " needs a file name");
        arguments->output = value;
    } else if (Matches(argument, "--files-from")) {
        Status status = OptionValue(cursor, argument, "--files-from", &value);
        if (!status.ok)
            return status;
        // As with --output, an empty string later means that no list was given, and the option
        // would be dropped without a word.
        if (value.empty())
            return UsageError("--files-from needs a file name (- for standard input)");
        arguments->filesFrom = value;
    } else if (argument == "--exit-with-parent") {
        arguments->exitWithParent = true;
    } else if (Matches(argument, "--progress-interval")) {
        Status status = OptionValue(cursor, argument, "--progress-interval", &value);
        if (!status.ok)
            return status;
        if (!ParseInteger(value, 0, MAX_PROGRESS_INTERVAL, &arguments->progressInterval))
            return UsageError("--progress-interval takes a whole number of seconds from 0 (none) to " +
                              std::to_string(MAX_PROGRESS_INTERVAL) + ", not '" + value + "'");
    } else if (Matches(argument, "--relative-to")) {
        Status status = OptionValue(cursor, argument, "--relative-to", &value);
        if (!status.ok)
            return status;
        if (value.empty())
            return UsageError("--relative-to needs a folder");
        arguments->relativeTo = value;
    } else if (Matches(argument, "--shard")) {
        Status status = OptionValue(cursor, argument, "--shard", &value);
        if (!status.ok)
            return status;
        // The text is cut at the first slash: "3/8" gives index 3 and count 8. "8/8" is refused
        // because the indexes start at 0, and "1/2/3" because "2/3" is not a number.
        size_t slash = value.find('/');
        int index = 0, count = 0;
        if (slash == std::string::npos || !ParseInteger(value.substr(0, slash), 0, MAX_SHARDS - 1, &index) ||
            !ParseInteger(value.substr(slash + 1), 1, MAX_SHARDS, &count) || index >= count)
            return UsageError("--shard takes I/N, a shard I from 0 to N-1 of N (at most " + std::to_string(MAX_SHARDS) +
                              "), not '" + value + "'");
        arguments->shardIndex = size_t(index);
        // "0/1" is valid and stands for the whole list, which is why CheckConvert asks for a count
        // above 1 to see whether the run is sharded.
        arguments->shardCount = size_t(count);
    } else if (Matches(argument, "--report")) {
        Status status = OptionValue(cursor, argument, "--report", &value);
        if (!status.ok)
            return status;
        if (value.empty())
            return UsageError("--report needs a file name (- for standard output)");
        arguments->reportPath = value;
    } else if (Matches(argument, "--dpi")) {
        Status status = OptionValue(cursor, argument, "--dpi", &value);
        if (!status.ok)
            return status;
        int dpi = 0;
        if (!ParseInteger(value, 1, MAX_DPI, &dpi))
            return UsageError("--dpi takes a whole number of dots per inch from 1 to " + std::to_string(MAX_DPI) + ", not '" +
                     value + "'");
        // ParseInteger writes an int, so the number goes through a local before it reaches the
        // unsigned field. The lower bound of 1 makes the cast harmless.
        arguments->convert.dpi = uint32_t(dpi);
    } else if (Matches(argument, "--default-dpi")) {
        Status status = OptionValue(cursor, argument, "--default-dpi", &value);
        if (!status.ok)
            return status;
        int dpi = 0;
        if (!ParseInteger(value, 1, MAX_DPI, &dpi))
            return UsageError("--default-dpi takes a whole number of dots per inch from 1 to " +
                              std::to_string(MAX_DPI) + ", not '" + value + "'");
        arguments->convert.defaultDpi = uint32_t(dpi);
    } else if (Matches(argument, "--format")) {
        Status status = OptionValue(cursor, argument, "--format", &value);
        if (!status.ok)
            return status;
        int type = 0;
        // Both fields are cleared first so that a second --format replaces the first. Otherwise
        // "--format g4 --format 2" would leave Group 4 forced alongside data type 2.
        arguments->convert.forcedFormat = 0;
        arguments->convert.rasterDataType = 0;
        if (value == "rle" || value == "9") {
            arguments->convert.forcedFormat = FORMAT_CODE_RUN_LENGTH;
        } else if (value == "g4" || value == "24") {
            arguments->convert.forcedFormat = FORMAT_CODE_GROUP4;
        } else if (value == "tg4") {
            // Tiled Group 4 travels as a raster data type for now; CheckConvert later turns it
            // into an output kind.
            arguments->convert.rasterDataType = irast::DATA_TYPE_TILED;
        } else if (ParseInteger(value, 1, 99, &type) && WrittenRasterDataType(uint16_t(type))) {
            // The bound of 99 keeps the cast to uint16_t lossless; WrittenRasterDataType then
            // decides which of those numbers are accepted.
            arguments->convert.rasterDataType = uint16_t(type);
        } else {
            return UsageError("--format takes rle (9), g4 (24), tg4 (65) or a data type 2, 3, 4, 5, 6, 27, 28 or 29, "
                              "not '" + value + "'");
        }
    } else if (Matches(argument, "--pdf-profile")) {
        Status status = OptionValue(cursor, argument, "--pdf-profile", &value);
        if (!status.ok)
            return status;
        if (!PdfProfileFromName(value, &arguments->convert.pdf.profile))
            return UsageError("--pdf-profile takes pdfa-2b or plain, not '" + value + "'");
    } else if (Matches(argument, "--icc-profile")) {
        Status status = OptionValue(cursor, argument, "--icc-profile", &value);
        if (!status.ok)
            return status;
        if (value.empty())
            return UsageError("--icc-profile needs a file name");
        arguments->convert.pdf.iccProfile = value;
    } else if (Matches(argument, "--orientation")) {
        Status status = OptionValue(cursor, argument, "--orientation", &value);
        if (!status.ok)
            return status;
        // This choice is not kept in arguments: TakeIntergraphRowsAsStored is called while the
        // line is being parsed, so parsing has to be done before the inputs are opened.
        if (value != "stored" && value != "file")
            return UsageError("--orientation takes stored or file, not '" + value + "'");
        // One setting for every input the run opens.
        TakeIntergraphRowsAsStored(value == "stored");
    } else if (Matches(argument, "--threshold")) {
        Status status = OptionValue(cursor, argument, "--threshold", &value);
        if (!status.ok)
            return status;
        // Black means a luma below the threshold, and luma runs from 0 to 255. So 0 makes no pixel
        // black and 256 makes them all black, which is why the range goes one past 255.
        if (!ParseInteger(value, 0, 256, &arguments->convert.threshold))
            return UsageError("--threshold takes a whole number from 0 to 256, not '" + value + "'");
        // Kept beside the value because an explicit "--threshold 128" could not otherwise be told
        // from the default of 128.
        arguments->convert.pixels.thresholdGiven = true;
    } else if (Matches(argument, "--scale")) {
        Status status = OptionValue(cursor, argument, "--scale", &value);
        if (!status.ok)
            return status;
        if (!ParseScale(value, &arguments->convert.pixels))
            return UsageError("--scale takes MIN:MAX, two numbers with MIN below MAX, not '" + value + "'");
    } else if (Matches(argument, "--to")) {
        Status status = OptionValue(cursor, argument, "--to", &value);
        if (!status.ok)
            return status;
        if (!OutputKindFromExtension(value, &arguments->toKind))
            return UsageError(std::string("--to takes ") + KnownExtensions() + ", not '" + value + "'");
        // Stored without a leading dot, so ".png" and "png" end up the same. A non-empty
        // toExtension is also how the later checks know that --to was given.
        arguments->toExtension = value[0] == '.' ? value.substr(1) : value;
    } else if (Matches(argument, "--out-dir")) {
        Status status = OptionValue(cursor, argument, "--out-dir", &value);
        if (!status.ok)
            return status;
        // An empty folder name would leave batch false in CheckConvert, and the line would be
        // judged as INPUT OUTPUT.
        if (value.empty())
            return UsageError("--out-dir needs a directory");
        arguments->outDir = value;
    } else if (Matches(argument, "-j") || Matches(argument, "--jobs")) {
        // As for --output, the typed spelling decides how the value is cut out: "-j8" and
        // "--jobs=8" both give 8.
        std::string name = argument.compare(0, 6, "--jobs") == 0 ? "--jobs" : "-j";
        Status status = OptionValue(cursor, argument, name, &value);
        if (!status.ok)
            return status;
        if (!ParseInteger(value, 1, MAX_JOBS, &arguments->jobs))
            return UsageError(name + " takes a number of conversions from 1 to " + std::to_string(MAX_JOBS) + ", not '" +
                     value + "'");
    } else {
        // Also reached by a known flag with a value attached, such as "--no-clobber=1", since
        // flags are compared as whole words.
        return UsageError("unknown option '" + argument + "' for convert (see irast convert --help)");
    }
    return Ok();
}

// The format of the one output `name`: --to's when given (it must agree
// with a name that has a known extension), else the name's.
Status SettleOutputKind(const std::string& name, Arguments* arguments)
{
    // Holds a value only when known is true, so each use below comes after a test of known.
    OutputKind named;
    // Standard output has no extension to go by. It counts as unknown, and its format has to come
    // from --to.
    bool known = !IsStandardStream(name) && OutputKindFromExtension(ExtensionOf(name), &named);
    // Without --to the name decides: "out.png" settles on the kind for png, and a bare "out" is
    // refused. When --to was given, ParseConvertOption has already set toKind and only a
    // contradiction is left to look for.
    if (arguments->toExtension.empty()) {
        if (IsStandardStream(name))
            return UsageError("writing to standard output (-) needs --to EXT to name the format");
        if (!known)
            return UsageError("cannot tell the output format from '" + name +
                     "' (name it .rle, .cit, .tg4, .cot, .rgb, .pbm, .png, .tif, .tiff or .pdf, or give --to EXT)");
        arguments->toKind = named;
    } else if (known && named != arguments->toKind) {
        // With "--to png", the name "out.tif" stops here, while "out" and "-" pass because they
        // claim no format.
        return UsageError("the output '" + name + "' is named for another format than --to " + arguments->toExtension +
                 " (to convert many files, give --out-dir DIR)");
    }
    return Ok();
}

// A folder as the INPUT of INPUT OUTPUT: says which command converts what
// it holds, into a folder or, for OUTPUT.pdf, into one PDF.
Status CheckNotAFolder(const std::string& input, const std::string& output)
{
    struct stat about;
    // A path that stat cannot reach passes, so a missing input is not reported from here. stat
    // follows symbolic links, so a link to a folder counts as a folder.
    if (IsStandardStream(input) || stat(input.c_str(), &about) != 0 || !S_ISDIR(about.st_mode))
        return Ok();
    OutputKind kind;
    std::string extension = ExtensionOf(output);
    bool known = OutputKindFromExtension(extension, &kind);
    // known has to be tested first, because kind is not set for an extension that was not
    // recognised.
    if (known && kind == OutputKind::Pdf)
        return UsageError(input + " is a folder: to join the pictures in it into one PDF, give -r --output " +
                          output + " " + input);
    // Builds a command to try from what was typed. If the output has a known extension, that
    // becomes the --to value and DIR is left to fill in. If not, as for "out", the output is taken
    // for the folder and the possible extensions are listed.
    return UsageError(input + " is a folder: to convert the pictures in it into a folder, give -r --to " +
                      (known ? extension : std::string("EXT")) + " --out-dir " + (known ? "DIR" : output) + " " +
                      input + (known ? "" : std::string(" (EXT: ") + KnownExtensions() + ")"));
}

// Judges the options of convert as a whole and settles toKind. The line has one of three shapes:
// batch with --out-dir, join with --output, or a plain INPUT OUTPUT pair. Each shape refuses
// options that make no sense for it, and the --format rules at the end apply to all three.
Status CheckConvert(Arguments* arguments)
{
    // A reference and not a copy, so the change made to rasterDataType further down shows through
    // it as well.
    const ConvertOptions& options = arguments->convert;
    bool join = !arguments->output.empty();
    arguments->batch = !arguments->outDir.empty();
    bool listed = !arguments->filesFrom.empty();
    size_t standardInputs = 0;
    // In the INPUT OUTPUT form a "-" among the operands may be the output. The count is therefore
    // used only for batch and join, where the operands are all inputs.
    for (const std::string& operand : arguments->operands)
        standardInputs += IsStandardStream(operand) ? 1 : 0;
    if (join && arguments->batch)
        return UsageError("--output FILE and --out-dir DIR do not go together");
    if (arguments->batch || join) {
        if (arguments->batch && arguments->toExtension.empty())
            return UsageError("converting many files needs both --to EXT and --out-dir DIR");
        // A list can stand in for operands. It is not opened here, so a list without any names
        // still passes this test.
        if (arguments->operands.empty() && !listed)
            return UsageError("convert needs at least one input file");
        if (arguments->batch && standardInputs > 0)
            return UsageError("standard input (-) holds one picture: convert it as INPUT OUTPUT, or with --output FILE");
        // Standard input may be named twice as an input, or once as an input and once as the list.
        // Either way two readers would compete for one stream, and the second would find it used
        // up.
        if (standardInputs > 1 || (standardInputs > 0 && IsStandardStream(arguments->filesFrom)))
            return UsageError("standard input (-) can be read only once");
        if (join && arguments->keepExtension)
            return UsageError("--keep-ext names the outputs of --out-dir DIR; --output FILE names its own");
        // These options shape how a folder of outputs is laid out or divided, which one joined
        // file has no use for. A shard count of 1 is not counted as sharding, so "--shard 0/1"
        // passes.
        if (join && (!arguments->relativeTo.empty() || arguments->shardCount > 1))
            return UsageError(std::string(arguments->shardCount > 1 ? "--shard" : "--relative-to") +
                              " needs --out-dir DIR; --output FILE takes every input");
        // A shard's task reads the list twice: once for its inputs, once for
        // the outputs of the other shards that its own could collide with.
        if (arguments->shardCount > 1 && IsStandardStream(arguments->filesFrom))
            return UsageError("--shard reads the list twice: give --files-from a file, not standard input");
        // Batch needs no such step: --to is required there and has already set toKind.
        if (join) {
            Status status = SettleOutputKind(arguments->output, arguments);
            if (!status.ok)
                return status;
        }
    } else {
        // Neither --out-dir nor --output was given, so these options have nothing to act on. If
        // several are present, the message names one, looking at -r first, then --keep-ext, then
        // --files-from.
        if (arguments->recursive || arguments->keepExtension || listed)
            return UsageError(std::string(arguments->recursive ? "-r" : arguments->keepExtension ? "--keep-ext" : "--files-from") +
                     " needs --out-dir DIR (or --output FILE)");
        if (!arguments->relativeTo.empty() || arguments->shardCount > 1)
            return UsageError(std::string(arguments->shardCount > 1 ? "--shard" : "--relative-to") +
                              " needs --out-dir DIR");
        // The message follows what was probably wanted. Without --to, fewer than two operands get
        // the full usage and three or more get the hint about joining; with --to, the missing
        // --out-dir is pointed out.
        if (arguments->operands.size() != 2)
            return UsageError(arguments->toExtension.empty() && arguments->operands.size() < 2
                         ? "convert needs an INPUT and an OUTPUT (or --to EXT --out-dir DIR INPUT..., "
                           "or --output FILE INPUT...)"
                     : arguments->toExtension.empty()
                         ? "convert needs an INPUT and an OUTPUT; to join several pictures into one PDF, give "
                           "--output FILE.pdf"
                         : "converting many files needs both --to EXT and --out-dir DIR");
        // Comes before SettleOutputKind so that a folder gets advice about folders. In the other
        // order, "convert scans out" would stop at the missing extension of "out" and the real
        // mistake would go unmentioned.
        Status folder = CheckNotAFolder(arguments->operands[0], arguments->operands[1]);
        if (!folder.ok)
            return folder;
        Status status = SettleOutputKind(arguments->operands[1], arguments);
        if (!status.ok)
            return status;
    }
    // A reference to toKind, so the assignments below change the result itself.
    OutputKind& kind = arguments->toKind;
    bool intergraphOutput = kind == OutputKind::RunLength || kind == OutputKind::Group4 ||
                            kind == OutputKind::TiledGroup4 || kind == OutputKind::Cot || kind == OutputKind::Rgb;
    // Tested before kind is changed below, so it judges the format that the name or --to asked
    // for: "--format g4" with an output "x.png" is refused and not turned into an Intergraph file.
    if ((options.forcedFormat != 0 || options.rasterDataType != 0) && !intergraphOutput)
        return UsageError("--format applies only to Intergraph outputs (.rle, .cit, .tg4, .cot, .rgb)");
    // --format's data type decides the Intergraph output, whatever its name.
    if (options.forcedFormat != 0 && kind != OutputKind::RunLength && kind != OutputKind::Group4)
        kind = options.forcedFormat == FORMAT_CODE_RUN_LENGTH ? OutputKind::RunLength : OutputKind::Group4;
    // Tiled output has a kind of its own, so the choice moves into kind and the data type goes
    // back to 0. Without the reset the same choice would be recorded in two places.
    if (options.rasterDataType == irast::DATA_TYPE_TILED) {
        kind = OutputKind::TiledGroup4;
        arguments->convert.rasterDataType = 0;
    } else if (options.rasterDataType != 0) {
        const bool rgb = options.rasterDataType == irast::DATA_TYPE_RGB ||
                         options.rasterDataType == irast::DATA_TYPE_ADAPTIVE_RGB;
        // The two RGB data types lead to Rgb and the others to Cot, so "x.rle" with "--format 2"
        // is written as Cot in spite of its name.
        kind = rgb ? OutputKind::Rgb : OutputKind::Cot;
    }
    return Ok();
}
}  // namespace

// Fields whose options are not given keep what the caller put there. Parsing stops at the first
// error with earlier options already stored, so arguments can be relied on only after Ok. Help and
// version also return Ok, before the operands are checked, so the caller has to look at those two
// flags before acting on the command.
Status ParseArguments(int argc, char** argv, Arguments* arguments)
{
    // Starts at 1 to pass over the program name.
    Cursor cursor{argc, argv, 1};
    // Global options, before the command.
    while (!cursor.AtEnd() && arguments->command == Command::None) {
        std::string argument = cursor.Peek();
        ++cursor.index;
        // The command is still None at this point, which sets a request for general help apart
        // from help asked for after a command.
        if (argument == "--help" || argument == "-h") {
            arguments->help = true;
            return Ok();
        } else if (argument == "--version") {
            arguments->version = true;
            return Ok();
        } else if (Matches(argument, "--filter")) {
            std::string value;
            Status status = OptionValue(&cursor, argument, "--filter", &value);
            if (!status.ok)
                return status;
            // This option is known only ahead of the command word. After it, "--filter" reaches
            // the options of the command and is refused as unknown.
            if (value.empty())
                return UsageError("--filter needs a path");
            arguments->filterPath = value;
        } else if (argument == "info") {
            arguments->command = Command::Info;
        } else if (argument == "convert") {
            arguments->command = Command::Convert;
        } else if (argument == "report-summary") {
            arguments->command = Command::ReportSummary;
        } else if (argument == "help") {
            // "help" alone leaves the command at None. "help convert" sets both the flag and the
            // command, the same state that "convert --help" produces, so the caller needs no
            // separate case for it. Words after the topic are not read.
            arguments->help = true;
            if (!cursor.AtEnd()) {
                std::string topic = cursor.Peek();
                if (topic == "info")
                    arguments->command = Command::Info;
                else if (topic == "convert")
                    arguments->command = Command::Convert;
                else if (topic == "report-summary")
                    arguments->command = Command::ReportSummary;
                else {
                    return UsageError("no help on '" + topic + "' (commands: info, convert)");
                }
            }
            return Ok();
        } else if (!argument.empty() && argument[0] == '-') {
            return UsageError("unknown option '" + argument + "' (see irast --help)");
        } else {
            return UsageError("unknown command '" + argument + "' (commands: info, convert)");
        }
    }
    // Reached when the arguments ran out before a command, as with the bare program name or with
    // "--filter PATH" and nothing more.
    if (arguments->command == Command::None)
        return UsageError("no command given (commands: info, convert; see irast --help)");
    // Set by "--", after which each argument is an operand. This is how a file whose name starts
    // with a dash, such as "-x.png", can be given.
    bool optionsEnded = false;
    while (!cursor.AtEnd()) {
        std::string argument = cursor.Peek();
        ++cursor.index;
        // A lone "-" means a standard stream and is an operand, not an option. An empty argument
        // is kept as an operand too, so the number of operands that CheckConvert sees is the
        // number typed.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            arguments->operands.push_back(argument);
        } else if (argument == "--") {
            // The marker itself is not stored. A second "--" would be, because optionsEnded is
            // tested first.
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            // Skips everything after it on the line, though a bad option before it has already
            // ended the parse. In "--report --help" the word is taken as the value of --report and
            // does not reach this test.
            arguments->help = true;
            return Ok();
        } else if (arguments->command == Command::Info) {
            Status status = ParseInfoOption(argument, arguments);
            if (!status.ok)
                return status;
        } else if (arguments->command == Command::ReportSummary) {
            // Apart from help, report-summary has no options, so anything else that starts with a
            // dash ends here.
            return UsageError("unknown option '" + argument + "' for report-summary (see irast report-summary --help)");
        } else if (Status status = ParseConvertOption(&cursor, argument, arguments); !status.ok) {
            // The option was parsed inside the condition above. Success has no branch of its own:
            // the loop goes on with the next argument, past any value that OptionValue took.
            return status;
        }
    }
    // info and report-summary take their files from the operands alone, so an empty list leaves
    // nothing to do. convert can also get its inputs from --files-from, which is why its count is
    // left to CheckConvert.
    if (arguments->command == Command::Info && arguments->operands.empty())
        return UsageError("info needs at least one file");
    if (arguments->command == Command::ReportSummary && arguments->operands.empty())
        return UsageError("report-summary needs at least one report (--report FILE of convert)");
    if (arguments->command == Command::Convert)
        return CheckConvert(arguments);
    return Ok();
}

// Returns a string literal, which lasts for the whole run and must not be freed. The commands are
// listed by hand, so a new command in ParseArguments needs a line here too.
const char* MainHelp()
{
    return "Usage: irast [--filter PATH] COMMAND [OPTIONS] FILE...\n"
           "\n"
           "Inspects and converts Intergraph raster files (run-length and CCITT Group 4).\n"
           "\n"
           "Commands:\n"
           "  info [--json] [--check] [-r] FILE...  describe each file (and decode it whole)\n"
           "  convert [OPTIONS] INPUT OUTPUT     convert one file; OUTPUT's extension picks the format\n"
           "  convert [OPTIONS] --output FILE.pdf INPUT...\n"
           "                                     join several pictures into one PDF, a page each\n"
           "  convert [OPTIONS] --to EXT --out-dir DIR INPUT...\n"
           "                                     convert many files (-r: folders), several at a time\n"
           "  report-summary REPORT...           merge the reports of many runs: the last attempt\n"
           "                                     of each input, and the counts\n"
           "  help [COMMAND]                     show help\n"
           "\n"
           "Global options:\n"
           "  --filter PATH    run every Intergraph description, load and save through this\n"
           "                   filter library, as an imaging host does (default: IRAST_FILTER;\n"
           "                   only the 32-bit x86 build of irast can load it)\n"
           "  --help           show this help\n"
           "  --version        show the version\n"
           "\n"
           "Inputs are recognised by content: Intergraph, PBM, PNG, TIFF.\n"
           "Outputs: .rle (Intergraph run-length), .cit .tg4 (Intergraph CCITT Group 4), .pbm,\n"
           ".png, .tif .tiff (Group 4 TIFF), .pdf (Group 4 pages). - is standard input or output.\n"
           "Exit status: 0 success, 1 some file failed, 2 usage error, 75 the environment failed\n"
           "(disk full, folder not writable, ...): retry later.\n";
}

// Describes the options that ParseInfoOption accepts; the two have to change together, since
// nothing ties the text to the parser.
const char* InfoHelp()
{
    return "Usage: irast info [--json] [--check] [-r] FILE...\n"
           "\n"
           "Describes each file: for Intergraph raster files what the filter reports (data type,\n"
           "format code, size, bits per pixel, image size, compression, resolution); PBM, PNG and\n"
           "TIFF images are described too. - reads standard input.\n"
           "\n"
           "  --json   one JSON object per file and line, with the keys file, format, format_code,\n"
           "           width, height, bits_per_pixel, image_size, compression, resolution_dpi,\n"
           "           resolution_dpi_y, resolution_given; a file that fails gives file, error\n"
           "           and code\n"
           "  --check  decode every row of every page too, and say the row where the data breaks;\n"
           "           with --json the keys check (\"ok\" or the error), check_page and check_row\n"
           "  -r, --recursive  walk folders among the files, as convert -r does\n"
           "\n"
           "A file that gives no resolution is shown at the 300 dpi irast assumes for it.\n"
           "\n"
           "Exit status: 0 when every file was described (and checked), 1 otherwise, 2 usage error.\n";
}

// Defaults and accepted values are typed into the text and not built from the constants above. The
// range errors in ParseConvertOption quote MAX_JOBS, MAX_DPI and the like directly, so a changed
// limit shows up there by itself, but a changed default must be edited here by hand.
const char* ConvertHelp()
{
    return "Usage: irast convert [OPTIONS] INPUT OUTPUT\n"
           "       irast convert [OPTIONS] --output FILE INPUT...\n"
           "       irast convert [OPTIONS] --to EXT --out-dir DIR INPUT...\n"
           "\n"
           "Converts between Intergraph raster (run-length, Group 4), PBM, PNG, TIFF and PDF.\n"
           "Inputs are recognised by content; the output format follows OUTPUT's extension\n"
           "(or EXT): rle run-length; cit Group 4; tg4 tiled Group 4; cot grey, palette or deep\n"
           "(uncompressed); rgb colour (uncompressed); pbm; pgm, ppm, pnm (P5 grey, P6 colour); png;\n"
           "tif, tiff; pdf. - as INPUT is standard input, as OUTPUT standard output (with --to).\n"
           "Each output is written to a temporary file and renamed into place when complete.\n"
           "\n"
           "  --format TYPE       Intergraph data type to write, whatever the extension says:\n"
           "                      rle (9), g4 (24), tg4 (65, tiled Group 4), 2 grey, 29 adaptive\n"
           "                      run-length grey, 28 RGB, 27 adaptive run-length RGB, 3 16-bit,\n"
           "                      4 32-bit, 5 float, 6 double\n"
           "  --orientation stored|file\n"
           "                      Intergraph inputs: take the rows as stored, the first line on\n"
           "                      top (stored), or turn them upright as the file's scan-line\n"
           "                      orientation says (file, the default)\n"
           "  --threshold N       grey and colour pixels whose luma (0-255) is below N become\n"
           "                      black (default 128); transparent pixels count as white\n"
           "  --scale MIN:MAX     deep samples (16/32-bit, float): [MIN, MAX] mapped onto 8-bit\n"
           "                      0-255, values outside clamped (without it they are refused\n"
           "                      where the output would narrow them)\n"
           "  --dpi N             the resolution of every input, both ways (default: the input's)\n"
           "  --default-dpi N     the resolution of an input that gives none; without it such\n"
           "                      an input's PDF page assumes 300 dpi, other outputs get none\n"
           "  --pdf-profile P     PDF outputs: pdfa-2b (default), archival PDF/A-2b with XMP\n"
           "                      metadata, an output intent, an /ID and for several inputs an\n"
           "                      outline; or plain, without them\n"
           "  --icc-profile FILE  the output intent's ICC profile for PDF/A (default:\n"
           "                      /usr/share/color/icc/Gray.icc, from icc-profiles-free)\n"
           "  --no-clobber        leave existing outputs alone (counted as skipped)\n"
           "  --world-file        beside each output, a world file of where its picture lies\n"
           "                      (.pgw for .png, .tfw for .tif, .wld for others)\n"           "  -o, --output FILE   every input into FILE: several only into a PDF, a page each\n"
           "  --to EXT            the output format, for --out-dir, --output or OUTPUT -\n"
           "  --out-dir DIR       write DIR/<input name without extension>.EXT (DIR made as needed)\n"
           "  -r, --recursive     walk folders among the inputs; their trees are mirrored in DIR\n"
           "  --keep-ext          name outputs DIR/<input name>.EXT, so x.cit and x.png stay apart\n"
           "  --files-from FILE   read inputs from FILE, one a line (- for standard input)\n"
           "  -0, --null          --files-from names end in NUL bytes (find -print0)\n"
           "  --relative-to ROOT  named inputs keep their folders under ROOT in DIR, as -r does\n"
           "  --shard I/N         convert only every N-th input from the I-th (0 to N-1), in the\n"
           "                      order of the list (walked folders in sorted order)\n"           "  --exit-with-parent  end when the process that started irast ends (Linux)\n"
           "  --progress-interval N  with --out-dir and standard error not a terminal: a progress\n"
           "                      line every N seconds (default 60; 0: none)\n"
           "  --report FILE       one JSON line per input: input, output, outcome, reason, width,\n"
           "                      height, format, data_type, seconds, resolution_dpi,\n"
           "                      resolution_dpi_y, resolution_given, resolution_from, ...,\n"
           "                      start, end, exit_code, retryable, host, pid (FILE appended to,\n"
           "                      its folder made as needed; - for standard output)\n"
           "  -j, --jobs N        conversions at once with --out-dir (default: the allocation: the\n"
           "                      processors irast may run on, its cgroup's CPU quota and\n"
           "                      SLURM_CPUS_PER_TASK, the least of them); alone, the threads a\n"
           "                      TIFF of samples deflates its strips on\n"
           "  -q, --quiet         only failures; -v, --verbose: a line for every input too\n"
           "\n"
           "Exit status: 0 success, 1 some file failed, 2 usage error, 75 the environment failed\n"
           "(a full disk, a folder that cannot be written, the list or report): retry later.\n";
}

// Lists no options because ParseArguments refuses all but help for this command. The exit codes
// given here are a promise to scripts that decide on a retry, so they have to stay in step with
// what the command returns.
const char* ReportSummaryHelp()
{
    return "Usage: irast report-summary REPORT...\n"
           "\n"
           "Merges the reports (convert --report) of many runs, such as the tasks of a job\n"
           "array and their attempts: for each input the line of its last attempt (the\n"
           "latest \"end\"), one a line on standard output, then on standard error the\n"
           "counts: inputs, converted, skipped, failed (retryable among them). - reads\n"
           "standard input.\n"
           "\n"
           "Exit status: 0 when no input's last attempt failed, 1 when one failed as a bad\n"
           "input (or a report line could not be read), 75 when the only failures are the\n"
           "environment's (retryable), 2 usage error.\n";
}
