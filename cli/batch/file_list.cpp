/*
 * Reads a list in blocks and splits it into names at newlines or NUL bytes. The vector overload
 * runs the streaming one with a callback that appends. Bytes gather in one string until a
 * separator or the end of the list, when TakeName hands the name on and empties the string. The
 * first failure, from the callback, a read or a stray NUL, ends the reading and is returned.
 */
#include "cli/batch/file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "cli/pipeline/status.h"
#include "cli/program/messages.h"
#include "cli/system/standard_streams.h"

namespace {
constexpr size_t READ_BYTES = size_t(1) << 16;

using Take = std::function<Status(std::string&& name)>;

// Ends the name being read; empty names are skipped.
Status TakeName(bool nullSeparated, std::string* name, const Take& take)
{
    // Comes before the test for an empty name, so that a line of "\r" alone is skipped.
    if (!nullSeparated && !name->empty() && name->back() == '\r')
        name->pop_back();
    // The clear is needed after the move, which leaves the string's content unspecified.
    Status status = name->empty() ? Ok() : take(std::move(*name));
    name->clear();
    return status;
}
}  // namespace

Status ReadFileList(const std::string& listPath, bool nullSeparated, std::vector<std::string>* names)
{
    // Names appended before a failure stay in `names`.
    return ReadFileList(listPath, nullSeparated, [names](std::string&& name) {
        names->push_back(std::move(name));
        return Ok();
    });
}

Status ReadFileList(const std::string& listPath, bool nullSeparated, const Take& take)
{
    bool standardInput = IsStandardStream(listPath);
    std::string shown = ShownName(listPath, true);
    int fd = standardInput ? STDIN_FILENO : ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(shown + ": the list of inputs cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    std::vector<char> buffer(READ_BYTES);
    // Outlives each block, so a name cut by the end of one read is completed by the next.
    std::string line;
    size_t lineNumber = 1;
    Status status;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            status = Fail(shown + ": the list of inputs cannot be read: " + ErrnoText(errno), CODE_FILE_READ);
            break;
        }
        if (got == 0)
            break;
        const char end = nullSeparated ? '\0' : '\n';
        for (ssize_t i = 0; i < got && status.ok; ++i) {
            char byte = buffer[size_t(i)];
            if (byte == end) {
                status = TakeName(nullSeparated, &line, take);
                ++lineNumber;
            } else if (byte == '\0') {
                status = Fail(shown + ": line " + std::to_string(lineNumber) +
                                  " holds a NUL byte, which no file name can hold (--null reads names that end "
                                  "in NUL bytes, as find -print0 writes them)",
                              CODE_FILE_FORMAT);
            } else {
                line.push_back(byte);
            }
        }
        if (!status.ok)
            break;
    }
    // Not reached with a failed status, so a half-read name is never handed on.
    if (status.ok)
        status = TakeName(nullSeparated, &line, take);  // a last name without its end
    if (!standardInput)
        ::close(fd);
    return status;
}
