#include "cli/batch/file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/pipeline/status.h"
#include "cli/program/messages.h"
#include "cli/system/standard_streams.h"

namespace {
constexpr size_t READ_BYTES = size_t(1) << 16;

void TakeLine(std::string* line, std::vector<std::string>* names)
{
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    if (!line->empty())
        names->push_back(*line);
    line->clear();
}
}  // namespace

Status ReadFileList(const std::string& listPath, std::vector<std::string>* names)
{
    bool standardInput = IsStandardStream(listPath);
    std::string shown = ShownName(listPath, true);
    int fd = standardInput ? STDIN_FILENO : ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(shown + ": the list of inputs cannot be opened: " + ErrnoText(errno), CODE_FILE_OPEN);
    std::vector<char> buffer(READ_BYTES);
    std::string line;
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
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[size_t(i)] == '\n')
                TakeLine(&line, names);
            else
                line.push_back(buffer[size_t(i)]);
        }
    }
    TakeLine(&line, names);  // a last line without its newline
    if (!standardInput)
        ::close(fd);
    return status;
}
