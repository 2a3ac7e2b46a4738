#include "cli/batch/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Every file under `folder`, whose outputs go to `subfolder` under the output folder.
void Walk(const std::string& folder, const std::string& subfolder, const FileIdentity& skip, bool keepOdd,
          std::vector<BatchInput>* inputs)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        inputs->push_back(
            {folder, subfolder, true, Fail("cannot be read as a folder: " + ErrnoText(errno), CODE_FILE_OPEN), ""});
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
        inputs->push_back(
            {folder, subfolder, true, Fail("cannot be read as a folder: " + ErrnoText(readError), CODE_FILE_OPEN), ""});
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = Join(folder, name);
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            inputs->push_back(
                {path, subfolder, true, Fail("cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN), ""});
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!skip.Is(info))
                Walk(path, Join(subfolder, name), skip, keepOdd, inputs);
        } else if (S_ISREG(info.st_mode)) {
            inputs->push_back({path, subfolder, true, Ok(), ""});
        } else if (S_ISLNK(info.st_mode)) {
            // A link to a file is that file; links to folders are not followed,
            // so that no walk goes round in circles.
            struct stat target;
            if (stat(path.c_str(), &target) != 0) {
                if (!keepOdd)
                    continue;
                const char* why = errno == ELOOP ? "a loop of symbolic links" : "a symbolic link to nothing";
                inputs->push_back({path, subfolder, true, Ok(), why});
            } else if (S_ISREG(target.st_mode)) {
                inputs->push_back({path, subfolder, true, Ok(), ""});
            } else if (!S_ISDIR(target.st_mode) && keepOdd) {
                inputs->push_back({path, subfolder, true, Ok(), "a symbolic link to " + KindOf(target.st_mode)});
            }
        } else if (keepOdd) {
            // Devices, pipes and sockets are no pictures; reading a FIFO would wait for a writer.
            inputs->push_back({path, subfolder, true, Ok(), KindOf(info.st_mode)});
        }
    }
}

void AddInput(const std::string& name, const InputSources& sources, const FileIdentity& skip,
              std::vector<BatchInput>* inputs)
{
    struct stat info;
    if (sources.recursive && stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        Walk(WithoutTrailingSlashes(name), "", skip, sources.keepOddEntries, inputs);
        return;
    }
    // Anything else, a folder without -r too, is converted or fails as itself.
    inputs->push_back({name, "", false, Ok(), ""});
}
}  // namespace

Status GatherInputs(const InputSources& sources, std::vector<BatchInput>* inputs)
{
    FileIdentity skip;
    struct stat info;
    if (!sources.outDir.empty() && stat(sources.outDir.c_str(), &info) == 0) {
        skip.known = true;
        skip.device = info.st_dev;
        skip.inode = info.st_ino;
    }
    for (const std::string& operand : sources.operands)
        AddInput(operand, sources, skip, inputs);
    if (sources.filesFrom.empty())
        return Ok();
    std::vector<std::string> listed;
    Status status = ReadFileList(sources.filesFrom, sources.nullSeparated, &listed);
    if (!status.ok)
        return status;
    for (const std::string& name : listed)
        AddInput(name, sources, skip, inputs);
    return Ok();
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
