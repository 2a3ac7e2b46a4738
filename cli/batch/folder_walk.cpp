#include "cli/batch/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "cli/batch/file_list.h"
#include "cli/formats/pbm.h"
#include "cli/formats/png.h"
#include "cli/formats/tiff.h"
#include "cli/program/messages.h"
#include "cli/system/file_io.h"

namespace {
struct FileIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool Is(const struct stat& info) const { return known && info.st_dev == device && info.st_ino == inode; }
};

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// What a walk met that is neither a file nor a folder, in words.
std::string KindOf(mode_t mode)
{
    return S_ISFIFO(mode)                        ? "a FIFO"
           : S_ISSOCK(mode)                      ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode)      ? "a device"
                                                 : "neither a file nor a folder";
}

// What a walk finds, in order.
using Found = std::function<void(BatchInput&& input)>;

// Every file under `folder`, whose outputs go to `subfolder` under the output folder.
void Walk(const std::string& folder, const std::string& subfolder, const FileIdentity& skip, bool keepOdd,
          const Found& found)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        found(BatchInput{folder, subfolder, true, Fail("cannot be read as a folder: " + ErrnoText(errno), CODE_FILE_OPEN), ""});
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        // Hidden names, "." and ".." among them.
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    int readError = errno;
    closedir(dir);
    if (readError != 0)
        found(BatchInput{folder, subfolder, true, Fail("cannot be read as a folder: " + ErrnoText(readError), CODE_FILE_OPEN), ""});
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = Join(folder, name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            found(BatchInput{path, subfolder, true, Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN), ""});
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!skip.Is(info))
                Walk(path, Join(subfolder, name), skip, keepOdd, found);
        } else if (S_ISREG(info.st_mode)) {
            found(BatchInput{path, subfolder, true, Ok(), ""});
        } else if (S_ISLNK(info.st_mode)) {
            // A link to a file is that file; links to folders are not followed,
            // so that no walk goes round in circles.
            struct stat target;
            if (stat(path.c_str(), &target) != 0) {
                if (!keepOdd)
                    continue;
                const char* why = errno == ELOOP ? "a loop of symbolic links" : "a symbolic link to nothing";
                found(BatchInput{path, subfolder, true, Ok(), why});
            } else if (S_ISREG(target.st_mode)) {
                found(BatchInput{path, subfolder, true, Ok(), ""});
            } else if (!S_ISDIR(target.st_mode) && keepOdd) {
                found(BatchInput{path, subfolder, true, Ok(), "a symbolic link to " + KindOf(target.st_mode)});
            }
        } else if (keepOdd) {
            // Devices, pipes and sockets are no pictures; reading a FIFO would wait for a writer.
            found(BatchInput{path, subfolder, true, Ok(), KindOf(info.st_mode)});
        }
    }
}

// `path` split into its components, "." and empty ones left out, each ".."
// taking the component before it away (by name: a link is not followed).
std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    return parts;
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char here[PATH_MAX];
    return std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
}

// Where under the output folder the outputs of `path` go with --relative-to
// `root`: its folders under the root (for a folder that is walked, the
// folder itself too), by their names alone, so that a list may name its
// files as it likes ("./a/x.cit", "a//x.cit", "../scans/a/x.cit"). A name
// outside the root fails; since the place is made of the components after
// the root's, it never leads out of the output folder.
Status PlaceUnder(const std::string& root, const std::string& path, bool isFolder, std::string* place)
{
    std::vector<std::string> rootParts = Components(Absolute(root)), parts = Components(Absolute(path));
    bool under = parts.size() > rootParts.size() || (isFolder && parts.size() == rootParts.size());
    for (size_t i = 0; under && i < rootParts.size(); ++i)
        under = parts[i] == rootParts[i];
    if (!under)
        return Fail("is not under the --relative-to folder " + root, CODE_FILE_OPEN);
    place->clear();
    size_t end = isFolder ? parts.size() : parts.size() - 1;
    for (size_t i = rootParts.size(); i < end; ++i)
        *place = Join(*place, parts[i]);
    return Ok();
}

void AddInput(const std::string& name, const InputSources& sources, const BatchSelection& selection,
              const FileIdentity& skip, const Found& found)
{
    struct stat info;
    bool folder = sources.recursive && stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    std::string place;
    if (!selection.relativeTo.empty()) {
        Status placed = PlaceUnder(selection.relativeTo, name, folder, &place);
        if (!placed.ok) {
            found(BatchInput{name, "", false, placed, ""});
            return;
        }
    }
    if (folder) {
        Walk(WithoutTrailingSlashes(name), place, skip, sources.keepOddEntries, found);
        return;
    }
    // Anything else, a folder without -r too, is converted or fails as itself.
    found(BatchInput{name, place, false, Ok(), ""});
}
}  // namespace

Status VisitInputs(const InputSources& sources, const BatchSelection& selection, const InputVisitor& visit)
{
    FileIdentity skip;
    struct stat info;
    if (!sources.outDir.empty() && stat(sources.outDir.c_str(), &info) == 0) {
        skip.known = true;
        skip.device = info.st_dev;
        skip.inode = info.st_ino;
    }
    size_t position = 0;
    Found found = [&](BatchInput&& input) { visit(position++, std::move(input)); };
    for (const std::string& operand : sources.operands)
        AddInput(operand, sources, selection, skip, found);
    if (sources.filesFrom.empty())
        return Ok();
    return ReadFileList(sources.filesFrom, sources.nullSeparated, [&](std::string&& name) {
        AddInput(name, sources, selection, skip, found);
        return Ok();
    });
}

Status GatherInputs(const InputSources& sources, std::vector<BatchInput>* inputs, const BatchSelection& selection)
{
    size_t count = selection.shardCount > 0 ? selection.shardCount : 1;
    return VisitInputs(sources, selection, [&](size_t position, BatchInput&& input) {
        if (position % count == selection.shardIndex)
            inputs->push_back(std::move(input));
    });
}

bool LooksLikeAPicture(const std::string& path)
{
    // Without waiting, should it be a FIFO after all.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;  // converting it says why it cannot be read
    unsigned char start[8] = {};
    int64_t got = ReadAt(fd, start, sizeof start, 0);
    ::close(fd);
    if (got < 0)
        return true;
    size_t length = size_t(got);
    // The Intergraph raster header type code 0x0908, little-endian, whatever its data type.
    bool intergraph = length >= 2 && start[0] == 0x08 && start[1] == 0x09;
    return intergraph || LooksLikePng(start, length) || LooksLikeTiff(start, length) || LooksLikePbm(start, length);
}
