// Deflate for TIFF strips of samples, on several threads. Deflate is nearly
// all the time of writing such a TIFF, and strips are coded independently,
// so a conversion that has processors to spare codes several strips at once;
// the strips still reach the file in order, and their bytes are the same
// whatever the number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/pipeline/status.h"

struct StripLayout {
    size_t rowBytes = 0;
    uint8_t bitsPerSample = 8;    // 8, 16, 32 or 64
    uint8_t samplesPerPixel = 1;
    bool predictor = false;       // TIFF's horizontal differencing (Predictor 2) before Deflate
    int level = 1;                // zlib's level
};

class StripDeflater {
public:
    // Takes a coded strip: its index and bytes; false when it cannot be written.
    using WriteStrip = std::function<bool(uint32_t index, const uint8_t* bytes, size_t size)>;

    // `threads` 1 codes every strip on the caller's thread as it comes.
    StripDeflater(const StripLayout& layout, unsigned threads, WriteStrip write);
    ~StripDeflater();
    StripDeflater(const StripDeflater&) = delete;
    StripDeflater& operator=(const StripDeflater&) = delete;

    // Takes strip `index` (its rows, whole), and writes the strips before it
    // that are coded. Fails as the writer or zlib failed (out of memory).
    Status Add(uint32_t index, std::vector<uint8_t> rows);
    // Waits for every strip taken and writes them.
    Status Drain();

private:
    struct Job {
        uint32_t index = 0;
        std::vector<uint8_t> rows;
        std::vector<uint8_t> coded;
        bool done = false;
        bool ok = false;
    };

    void Code(Job* job) const;
    void Work();
    // Writes the coded strips at the front; with `wait`, waits until the
    // number in flight is below `most`.
    Status WriteReady(size_t most);

    StripLayout layout_;
    WriteStrip write_;
    std::mutex mutex_;
    std::condition_variable work_;   // a job to code, or the end
    std::condition_variable coded_;  // a job coded
    std::deque<std::unique_ptr<Job>> inFlight_;  // in the order of the file
    std::deque<Job*> waiting_;                   // not yet taken by a thread
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Applies TIFF's horizontal differencing to `rows` (rows of `layout`): each
// sample becomes its difference from the same sample of the pixel to its left,
// modulo 2^bits, in the machine's byte order.
void DifferenceRows(const StripLayout& layout, uint8_t* rows, size_t size);
