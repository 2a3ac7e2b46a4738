/*
 * Gives tests a uniquely named folder that disappears with its owner, and turns failed opens and
 * writes into exceptions.
 */
#include "tests/support/files.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/resource.h>

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "irast-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be writable and holds the real folder
    // name afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a scratch directory");
    path = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error code a failed removal cannot throw out of the destructor, which would end the
    // process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

bool CapFileSizes()
{
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both 67108864 bytes, so an unprivileged process cannot raise them
    // again.
    rlimit limit{64u << 20, 64u << 20};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}
