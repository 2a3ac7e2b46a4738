// Rows read ahead on a thread of their own: the input's decoding, with
// whatever turns or converts its rows, runs beside the writing of the rows
// before them, where a conversion has a second processor to itself.
//
// The rows, their failures and their order are those of the source read on
// the caller's thread: a failure at row k comes after rows 0..k-1, as the
// source said it (an exception the source throws is thrown again here), and
// the source is never read beyond it. The thread reads one page: it starts
// at the page's first row asked for and ends at its last row, its failure,
// NextPage or the destructor, which stop it at the next row and join it.
//
// Memory: a ring of READ_AHEAD_BATCHES batches of about READ_AHEAD_BATCH_BYTES
// of rows each (one row at least), so at most 1 MiB for rows up to 256 KiB
// (2 million pixels bi-level) and 4 rows for wider ones; rows wider than
// READ_AHEAD_MAX_ROW_BYTES are read on the caller's thread, as are all rows
// when no thread or memory for the batches can be had.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/pipeline/rows.h"
#include "cli/pipeline/status.h"

constexpr size_t READ_AHEAD_BATCH_BYTES = size_t(256) << 10;
constexpr size_t READ_AHEAD_BATCHES = 4;
constexpr size_t READ_AHEAD_MAX_ROW_BYTES = size_t(1) << 20;
// A page of fewer bytes of rows is not worth a thread: on an A4 page at
// 300 dpi (1 MB of rows) the thread and its ring cost about as much as the
// writing it would overlap. (Measured; batches of 16 to 256 KiB, 4 to 8 of
// them, gave the same or less on larger pages.)
constexpr uint64_t READ_AHEAD_MIN_PAGE_BYTES = uint64_t(2) << 20;

class ReadAheadSource : public RowSource {
public:
    // Reads `upstream`, which outlives this and is not read by anyone else
    // meanwhile; `info` is upstream's.
    explicit ReadAheadSource(RowSource* upstream);
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    // Copies the next row into `row`.
    Status ReadRow(uint8_t* row) override;
    // The next row where it lies: the caller's to read and change until the
    // next call, without a copy.
    Status NextRow(uint8_t** row);
    // Stops the thread, then moves upstream to its next page on this thread;
    // `info` follows it there.
    Status NextPage(bool* more) override;

    // Whether rows of this page are being read on a thread of their own (for
    // tests: false before the first row and after the page).
    bool Running() const { return worker_.joinable(); }

private:
    enum class End { None, Page, Failed, Thrown };
    struct Batch {
        // Left unset until the thread fills it, so that its pages are first
        // touched where they are written.
        std::unique_ptr<uint8_t[]> rows;
        size_t capacity = 0;     // bytes
        size_t count = 0;        // rows filled
        End end = End::None;     // what follows the rows: more rows, or none (and why)
        Status status;           // End::Failed: upstream's failure, as it said it
        std::exception_ptr thrown;
        int fault = 0;           // the environment's failure upstream noted while filling it
    };

    // Idle: no row of the page asked for yet. Ahead: the ring holds them.
    // Direct: the rest of the page is read on the caller's thread.
    enum class State { Idle, Ahead, Direct };

    // Begins reading the page ahead; false, and nothing running, where it is
    // to be read on this thread.
    bool Start();
    // The page's first row asked for: Start, or the page read directly.
    void Begin();
    void Stop();
    void Work();
    // Fills `batch` with the page's next rows; false when it ended the page.
    bool Fill(Batch* batch);
    Status NextDirect(uint8_t** row);

    RowSource* upstream_;
    State state_ = State::Idle;
    std::vector<uint8_t> spare_;  // a row read directly, for NextRow
    size_t rowBytes_ = 0;
    size_t rowsPerBatch_ = 0;
    uint32_t rowsLeft_ = 0;     // the worker's: rows of the page not yet read
    std::vector<Batch> ring_;
    // Batches in order: the worker fills batch produced_ % size, the caller
    // reads batch taken_ % size; produced_ - taken_ < size.
    uint64_t produced_ = 0;
    uint64_t taken_ = 0;
    bool holding_ = false;      // the caller reads batch taken_ % size
    size_t at_ = 0;             // the next row in that batch
    std::mutex mutex_;
    std::condition_variable filled_;  // a batch filled, or the worker ended
    std::condition_variable freed_;   // a batch taken back, or stop
    std::atomic<bool> stop_{false};
    std::thread worker_;
};
