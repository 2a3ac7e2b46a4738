// Outputs whose pages hold CCITT Group 4 data (PDF, TIFF) can take a page's
// data as it is already coded instead of its rows, so that an input that
// holds the same data hands it on without decoding and coding it again.
#pragma once

#include <functional>

#include <cstdint>

#include "cli/pipeline/status.h"
#include "codec/group4.h"
#include "codec/stream.h"

// Writes a page's coded data into the sink it is given: a T.6 stream, the
// most significant bit of each byte first, ended by the end of block (zero
// bytes may follow). It writes nothing when it fails before its data is known
// to be sound.
using Group4Pass = std::function<Status(const codec::ByteSink& sink)>;

// Which coded value of a page's data is black: One, T.6's black runs, as
// every coder of rows writes them; Zero, its white runs (a file whose colour
// table makes the stored 0 black), which the output then marks as inverted.
enum class Group4Black : uint8_t { One, Zero };

class Group4PageSink {
public:
    // In place of every row of the page begun: its data from `pass`. After
    // it the page stands as if all its rows had been written. When `pass`
    // fails having written nothing, the page is as it was and takes rows.
    virtual Status TakeCodedPage(const Group4Pass& pass, Group4Black black) = 0;

protected:
    ~Group4PageSink() = default;
};

// Where a page of an input is one Group 4 stream of the page's rows as they
// are (no orientation, inversion or threshold changes them): its bytes in the
// input file, from `offset`, `size` of them, coded in `order`.
struct Group4Stream {
    uint64_t offset = 0;
    uint64_t size = 0;
    codec::Group4BitOrder order = codec::Group4BitOrder::MostSignificantFirst;
};

class Group4PageSource {
public:
    // The current page's stream; false when its rows are not one such
    // stream.
    virtual bool CodedPage(Group4Stream* stream) const = 0;

protected:
    ~Group4PageSource() = default;
};
