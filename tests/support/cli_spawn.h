// Running irast in surroundings a user's shell makes: standard input from a
// file or a pipe, standard output into a file (such as /dev/full), a resource
// limit with the file-size signal left as it is, and a signal sent while it
// runs. Header-only, for the tests that need more than clitest::Run.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"

namespace clitest {

struct SpawnSetup {
    std::vector<std::string> args;  // irast's arguments
    std::string stdinPath = "/dev/null";
    bool stdinFromPipe = false;     // standard input a pipe fed with `stdinBytes`
    std::string stdinBytes;
    std::string stdoutPath;         // standard output into this file instead of captured
    int limitResource = -1;         // setrlimit(limitResource, limit) in the child
    rlim_t limit = 0;
    bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored in the child, as a shell may leave it
    int signal = 0;                 // sent `signalAfterMs` after the start
    int signalAfterMs = 0;
    std::vector<std::string> env;   // extra environment entries
};

struct SpawnOutcome {
    int exitCode = -1;  // -1 when the program did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    std::string out;
    std::string err;
};

inline SpawnOutcome Spawn(const std::string& program, const SpawnSetup& setup)
{
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        (setup.stdinFromPipe && pipe2(inPipe, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argvPointers;
    for (std::string& a : argv)
        argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> env = setup.env;
    // A child that stops reading its input must not take this process with it.
    struct sigaction ignorePipe, previousPipe;
    std::memset(&ignorePipe, 0, sizeof ignorePipe);
    ignorePipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignorePipe, &previousPipe);

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = setup.stdinFromPipe ? inPipe[0] : open(setup.stdinPath.c_str(), O_RDONLY);
        int out = setup.stdoutPath.empty() ? outPipe[1] : open(setup.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(errPipe[1], 2);
        signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        if (setup.limitResource >= 0) {
            rlimit limited;
            getrlimit(setup.limitResource, &limited);
            limited.rlim_cur = setup.limit;
            setrlimit(setup.limitResource, &limited);
        }
        for (std::string& entry : env)
            putenv(entry.data());
        execv(program.c_str(), argvPointers.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (setup.stdinFromPipe)
        close(inPipe[0]);

    SpawnOutcome outcome;
    size_t fed = 0;
    int inFd = setup.stdinFromPipe ? inPipe[1] : -1;
    if (inFd >= 0 && setup.stdinBytes.empty()) {
        close(inFd);
        inFd = -1;
    }
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    std::string* const sinks[2] = {&outcome.out, &outcome.err};
    auto start = std::chrono::steady_clock::now();
    bool signalled = setup.signal == 0;
    int open = 2;
    while (open > 0 || fds[2].fd >= 0) {
        int timeout = -1;
        if (!signalled) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            timeout = std::max<int>(0, setup.signalAfterMs - int(elapsed.count()));
        }
        int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (!signalled && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(setup.signalAfterMs)) {
            kill(pid, setup.signal);
            signalled = true;
        }
        DrainReadyPipes(fds, sinks, &open);
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = (fds[2].revents & POLLOUT) ? write(fds[2].fd, setup.stdinBytes.data() + fed,
                                                             std::min<size_t>(65536, setup.stdinBytes.size() - fed))
                                                   : -1;
            if (n > 0)
                fed += size_t(n);
            if (n <= 0 || fed == setup.stdinBytes.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome.signal = WTERMSIG(status);
    return outcome;
}

inline SpawnOutcome SpawnIrast(const SpawnSetup& setup)
{
    return Spawn(IRAST_CLI_PATH, setup);
}

}  // namespace clitest
