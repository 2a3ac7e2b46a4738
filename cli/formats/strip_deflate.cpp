/*
 * Codes strips of samples with zlib and hands them to a writer callback in the order they were
 * added. Add puts a job in two queues: workers take from one, the other owns it and keeps the
 * order. Workers code outside the lock, and WriteReady writes finished strips from the front, on
 * the thread that called Add or Drain. Drain must come before destruction, which drops whatever is
 * still waiting.
 */
#include "cli/formats/strip_deflate.h"

#include <cstring>
#include <new>
#include <zlib.h>

namespace {
// A row's first pixel has no left neighbour and stays as it is. With 8-bit RGB and rowBytes 6,
// bytes 5, 4 and 3 lose bytes 2, 1 and 0 in turn; the loop ends at 3, below stride + 1 = 4.
template <typename Sample>
void DifferenceRowsOf(const StripLayout& layout, uint8_t* rows, size_t size)
{
    const size_t stride = layout.samplesPerPixel * sizeof(Sample);
    for (size_t start = 0; start + layout.rowBytes <= size; start += layout.rowBytes) {
        uint8_t* row = rows + start;
        // From the right, so that each sample's left neighbour is still its own value.
        for (size_t at = layout.rowBytes; at >= stride + sizeof(Sample); at -= sizeof(Sample)) {
            Sample here, left;
            std::memcpy(&here, row + at - sizeof(Sample), sizeof here);
            std::memcpy(&left, row + at - sizeof(Sample) - stride, sizeof left);
            // The cast wraps to the sample's width: in 8 bits, 10 - 20 is stored as 246.
            here = Sample(here - left);
            std::memcpy(row + at - sizeof(Sample), &here, sizeof here);
        }
    }
}
}  // namespace

void DifferenceRows(const StripLayout& layout, uint8_t* rows, size_t size)
{
    switch (layout.bitsPerSample) {
    case 8: DifferenceRowsOf<uint8_t>(layout, rows, size); break;
    case 16: DifferenceRowsOf<uint16_t>(layout, rows, size); break;
    case 32: DifferenceRowsOf<uint32_t>(layout, rows, size); break;
    case 64: DifferenceRowsOf<uint64_t>(layout, rows, size); break;
    default: break;
    }
}

StripDeflater::StripDeflater(const StripLayout& layout, unsigned threads, WriteStrip write)
    : layout_(layout), write_(std::move(write))
{
    if (threads <= 1)
        return;
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer threads (or none, then the caller's) code the strips as well.
    }
}

StripDeflater::~StripDeflater()
{
    {
        // Set under the lock, so that a worker between testing its condition and going to sleep
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void StripDeflater::Code(Job* job) const
{
    if (layout_.predictor)
        DifferenceRows(layout_, job->rows.data(), job->rows.size());
    // The worst-case size, so compress2 cannot run out of room; it sets `size` to the bytes used,
    // and `coded` is cut to that.
    uLongf size = compressBound(uLong(job->rows.size()));
    try {
        job->coded.resize(size);
    } catch (const std::bad_alloc&) {
        job->ok = false;
        return;
    }
    job->ok = compress2(job->coded.data(), &size, job->rows.data(), uLong(job->rows.size()), layout_.level) == Z_OK;
    job->coded.resize(size);
    job->rows = {};
}

void StripDeflater::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        // Stopping before the strips are drained is a failed output: what is left is not needed.
        if (stopping_)
            return;
        Job* job = waiting_.front();
        waiting_.pop_front();
        lock.unlock();
        Code(job);
        lock.lock();
        // Set under the lock, so the caller that sees it also sees `coded` and `ok` complete. The
        // worker leaves the job alone afterwards, as the caller may free it.
        job->done = true;
        coded_.notify_all();
    }
}

Status StripDeflater::WriteReady(size_t most)
{
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (inFlight_.empty())
                return Ok();
            if (!inFlight_.front()->done) {
                // With 4 threads Add passes 8, so up to 7 strips may stay in flight behind an
                // uncoded front. Drain passes 1, which waits until none is left.
                if (inFlight_.size() < most)
                    return Ok();
                coded_.wait(lock, [this] { return inFlight_.front()->done; });
            }
            job = std::move(inFlight_.front());
            inFlight_.pop_front();
        }
        if (!job->ok)
            return Fail("out of memory for deflating a strip", CODE_NO_MEMORY);
        if (!write_(job->index, job->coded.data(), job->coded.size()))
            return Fail("the strip cannot be written", CODE_FILE_WRITE);
    }
}

Status StripDeflater::Add(uint32_t index, std::vector<uint8_t> rows)
{
    auto job = std::make_unique<Job>();
    job->index = index;
    job->rows = std::move(rows);
    if (threads_.empty()) {
        Code(job.get());
        if (!job->ok)
            return Fail("out of memory for deflating a strip", CODE_NO_MEMORY);
        if (!write_(job->index, job->coded.data(), job->coded.size()))
            return Fail("the strip cannot be written", CODE_FILE_WRITE);
        return Ok();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointer is taken before the move below empties `job`.
        waiting_.push_back(job.get());
        inFlight_.push_back(std::move(job));
    }
    work_.notify_one();
    // Two strips a thread in flight keep every thread busy while the rows of
    // the next are read, and bound the memory to a few strips.
    return WriteReady(2 * threads_.size());
}

Status StripDeflater::Drain()
{
    return WriteReady(1);
}
