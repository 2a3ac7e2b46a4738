/*
 * Decodes a page's rows on a worker thread and hands them to the caller in order through a ring of
 * batches. The first row asked for starts the worker, which fills a batch without the lock, then
 * counts it in produced_; the caller drains it and gives it back by raising taken_. Those two
 * counters, under mutex_, decide who owns a batch. Failures and exceptions travel inside the
 * batch, behind the rows read before them. Upstream has one reader at a time, so the worker is
 * joined before the caller touches it again.
 */
#include "cli/pipeline/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "cli/system/file_io.h"
#include "core/group4/lines.h"

bool ReadAheadPays(const RowSource& source)
{
    const size_t rowBytes = RowBytes(source.info);
    if (rowBytes > READ_AHEAD_MAX_ROW_BYTES)
        return false;
    // The product is taken in 64 bits so it cannot wrap. A bi-level page of 2480 x 3508 has 310 *
    // 3508 = 1087480 bytes, under 2 MiB, so only its coded size can still earn it a thread; 4960 x
    // 7016 gives 4349920 and passes.
    if (uint64_t(rowBytes) * source.info.height >= READ_AHEAD_MIN_PAGE_BYTES)
        return true;
    return source.GivesChanges() && source.CodedBytes() >= READ_AHEAD_MIN_CODED_BYTES;
}

ReadAheadSource::ReadAheadSource(RowSource* upstream) : upstream_(upstream)
{
    info = upstream->info;
}

ReadAheadSource::~ReadAheadSource()
{
    // The worker uses this object's members, and destroying a std::thread that is still joinable
    // ends the program.
    Stop();
}

bool ReadAheadSource::Start()
{
    const PictureInfo& page = upstream_->info;
    rowBytes_ = RowBytes(page);
    if (rowBytes_ == 0 || rowBytes_ > READ_AHEAD_MAX_ROW_BYTES || page.height == 0)
        return false;
    // At least one row and at most the page: rows of 310 bytes go 845 to a batch, while a row of
    // 512 KiB divides to 0 and is raised to 1.
    rowsPerBatch_ = std::min<size_t>(std::max<size_t>(READ_AHEAD_BATCH_BYTES / rowBytes_, 1), page.height);
    asChanges_ = upstream_->GivesChanges() && page.width <= READ_AHEAD_MAX_CHANGES_WIDTH;
    width_ = page.width;
    try {
        ring_.resize(READ_AHEAD_BATCHES);
        for (Batch& batch : ring_) {
            // The ring outlives a page, so its buffers are used again. Those for changes have one
            // fixed size; those for rows are replaced only when this page needs more.
            if (asChanges_ && !batch.changes) {
                batch.changes = std::make_unique_for_overwrite<uint32_t[]>(READ_AHEAD_BATCH_BYTES / sizeof(uint32_t));
            } else if (!asChanges_ && batch.capacity < rowsPerBatch_ * rowBytes_) {
                batch.rows = std::make_unique_for_overwrite<uint8_t[]>(rowsPerBatch_ * rowBytes_);
                batch.capacity = rowsPerBatch_ * rowBytes_;
            }
        }
        if (asChanges_)
            spare_.resize(rowBytes_);
    } catch (const std::bad_alloc&) {
        // Nothing has been read from upstream yet, so the caller can still read the whole page
        // directly.
        ring_.clear();
        return false;
    }
    hasPending_ = false;
    wordAt_ = 0;
    rowsLeft_ = page.height;
    // No worker runs here, so the counters are reset without the lock; creating the thread makes
    // these values visible to it.
    produced_ = taken_ = 0;
    holding_ = false;
    at_ = 0;
    stop_ = false;
    try {
        worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ReadAheadSource::Stop()
{
    {
        // Although stop_ is atomic, it is set under the mutex: otherwise the worker could test its
        // condition, miss the notification and sleep for good, and the join would never return.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    freed_.notify_all();
    if (worker_.joinable())
        worker_.join();
    holding_ = false;
}

void ReadAheadSource::FillRows(Batch* batch)
{
    while (batch->count < rowsPerBatch_ && rowsLeft_ > 0 && !stop_.load(std::memory_order_relaxed)) {
        Status status = upstream_->ReadRow(batch->rows.get() + batch->count * rowBytes_);
        if (!status.ok) {
            batch->end = End::Failed;
            batch->status = std::move(status);
            return;
        }
        ++batch->count;
        --rowsLeft_;
    }
}

void ReadAheadSource::FillChanges(Batch* batch)
{
    constexpr size_t CAPACITY = READ_AHEAD_BATCH_BYTES / sizeof(uint32_t);
    while (rowsLeft_ > 0 && !stop_.load(std::memory_order_relaxed)) {
        if (!hasPending_) {
            // Upstream's changes last only until its next call, so a row still pending is copied
            // into a batch before another is read.
            Status status = upstream_->ReadChanges(&pending_, &pendingCount_);
            if (!status.ok) {
                batch->end = End::Failed;
                batch->status = std::move(status);
                return;
            }
            hasPending_ = true;
        }
        // A row that does not fit is the next batch's first (any row fits
        // an empty batch).
        if (batch->words + 1 + pendingCount_ > CAPACITY)
            break;
        batch->changes[batch->words] = pendingCount_;
        std::memcpy(&batch->changes[batch->words + 1], pending_, pendingCount_ * sizeof(uint32_t));
        batch->words += 1 + pendingCount_;
        hasPending_ = false;
        ++batch->count;
        --rowsLeft_;
    }
}

bool ReadAheadSource::Fill(Batch* batch)
{
    batch->count = 0;
    batch->words = 0;
    batch->end = End::None;
    batch->status = Ok();
    batch->thrown = nullptr;
    try {
        if (asChanges_)
            FillChanges(batch);
        else
            FillRows(batch);
    } catch (...) {
        batch->end = End::Thrown;
        batch->thrown = std::current_exception();
    }
    // A failure or exception already noted is kept. The last row's batch carries the page's end
    // itself, so no empty batch follows it.
    if (batch->end == End::None && rowsLeft_ == 0)
        batch->end = End::Page;
    // A fault this thread noted is the caller's to tell once it reaches
    // these rows (the environment's faults are kept per thread).
    batch->fault = TakeEnvironmentFault();
    return batch->end == End::None && !stop_.load(std::memory_order_relaxed);
}

void ReadAheadSource::Work()
{
    for (bool more = true; more;) {
        Batch* batch = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With four batches produced and none given back the worker sleeps. The batch the
            // caller is reading still counts as not taken, so it is never refilled under it.
            freed_.wait(lock, [this] { return stop_ || produced_ - taken_ < ring_.size(); });
            if (stop_)
                return;
            batch = &ring_[produced_ % ring_.size()];
        }
        more = Fill(batch);
        {
            // Counting the batch only after Fill, under the lock, publishes its contents, which
            // the caller then reads without locking.
            std::lock_guard<std::mutex> lock(mutex_);
            ++produced_;
        }
        filled_.notify_one();
    }
}

Status ReadAheadSource::NextDirect(uint8_t** row)
{
    // At least one byte, so that a row of no width still has storage to point to.
    spare_.resize(std::max<size_t>(RowBytes(upstream_->info), 1));
    *row = spare_.data();
    return upstream_->ReadRow(spare_.data());
}

void ReadAheadSource::Begin()
{
    if (state_ == State::Idle)
        state_ = Start() ? State::Ahead : State::Direct;
}

Status ReadAheadSource::NextRow(uint8_t** row)
{
    Begin();
    if (state_ == State::Direct)
        return NextDirect(row);
    for (;;) {
        if (holding_) {
            Batch& batch = ring_[taken_ % ring_.size()];
            if (at_ < batch.count) {
                ++at_;
                if (!asChanges_) {
                    *row = batch.rows.get() + (at_ - 1) * rowBytes_;
                    return Ok();
                }
                const uint32_t count = batch.changes[wordAt_];
                irast::ChangesToRow(&batch.changes[wordAt_ + 1], count, width_, spare_.data());
                // Steps over the count and its changes: a row of 3 changes takes 4 entries, so the
                // next starts at 4.
                wordAt_ += 1 + size_t(count);
                *row = spare_.data();
                return Ok();
            }
            switch (batch.end) {
            case End::Failed:
                // The batch stays held, so asking again gives the same failure and upstream is not
                // read past it.
                return batch.status;
            case End::Thrown:
                std::rethrow_exception(batch.thrown);
            case End::Page:
                // Rows asked for beyond the page are upstream's to answer, as
                // they would be without this.
                Stop();
                state_ = State::Direct;
                return NextDirect(row);
            case End::None:
                break;
            }
            {
                // From here the worker may overwrite the batch, which is why a row handed out
                // earlier lasts only until this call.
                std::lock_guard<std::mutex> lock(mutex_);
                ++taken_;
                holding_ = false;
            }
            freed_.notify_one();
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            filled_.wait(lock, [this] { return produced_ > taken_; });
        }
        holding_ = true;
        at_ = 0;
        wordAt_ = 0;
        Batch& batch = ring_[taken_ % ring_.size()];
        // Passes the worker's fault to the caller's thread as the batch is taken up, before any of
        // its rows is returned.
        if (batch.fault != 0)
            NoteSystemError(batch.fault, true);
        batch.fault = 0;
    }
}

Status ReadAheadSource::ReadRow(uint8_t* row)
{
    Begin();
    if (state_ == State::Direct)
        return upstream_->ReadRow(row);
    uint8_t* next = nullptr;
    Status status = NextRow(&next);
    if (status.ok)
        std::memcpy(row, next, RowBytes(upstream_->info));
    return status;
}

Status ReadAheadSource::NextPage(bool* more)
{
    // The worker must be joined before upstream moves on. Going back to Idle lets the next page
    // choose afresh between a thread and direct reading.
    Stop();
    state_ = State::Idle;
    Status status = upstream_->NextPage(more);
    if (status.ok && *more)
        info = upstream_->info;
    return status;
}
