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
//
// A source that gives its rows as Group 4 changes (RowSource::GivesChanges)
// for rows of at most READ_AHEAD_MAX_CHANGES_WIDTH pixels is read ahead as
// changes, as many rows a batch as their changes fill of the same bytes, and
// each row is packed from them on the caller's thread as it is taken: the
// thread ahead only decodes, the packing runs beside it.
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
// Group 4 rows from this much coded data or more are worth a thread, even on
// a page of fewer bytes of rows: their decoding takes longer than the rows'
// bytes say (about 10 ms for 1 MiB; a dithered A4 page codes to 3.4 MB).
constexpr uint64_t READ_AHEAD_MIN_CODED_BYTES = uint64_t(1) << 20;
// Rows as changes: a row of any changes (at most one a pixel, and its count)
// fits a batch.
constexpr uint32_t READ_AHEAD_MAX_CHANGES_WIDTH = uint32_t(READ_AHEAD_BATCH_BYTES / sizeof(uint32_t)) - 1;

// Whether reading `source`'s page ahead gains: rows of at most
// READ_AHEAD_MAX_ROW_BYTES, and a page of READ_AHEAD_MIN_PAGE_BYTES of rows or
// more, or rows given as changes from READ_AHEAD_MIN_CODED_BYTES of coded
// data or more.
bool ReadAheadPays(const RowSource& source);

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
        // Rows as changes: each row its count, then its changes.
        std::unique_ptr<uint32_t[]> changes;
        size_t words = 0;        // entries filled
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
    // Fill's loops: packed rows, or rows as changes, until the batch is
    // full, the page ends or upstream fails (which they note in the batch).
    void FillRows(Batch* batch);
    void FillChanges(Batch* batch);
    Status NextDirect(uint8_t** row);

    RowSource* upstream_;
    State state_ = State::Idle;
    std::vector<uint8_t> spare_;  // a row read directly, or packed from changes, for NextRow
    size_t rowBytes_ = 0;
    size_t rowsPerBatch_ = 0;
    uint32_t rowsLeft_ = 0;     // the worker's: rows of the page not yet read
    // Rows as changes: the worker's row read that did not fit the last
    // batch (upstream's, valid until its next call), for the next.
    bool asChanges_ = false;
    uint32_t width_ = 0;
    const uint32_t* pending_ = nullptr;
    uint32_t pendingCount_ = 0;
    bool hasPending_ = false;
    size_t wordAt_ = 0;         // the caller's: the next row's entry in its batch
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
