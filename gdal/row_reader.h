// What the dataset asks of the reader of a file's data area: packed rows by
// index, in any order.
#pragma once

#include <cstdint>

namespace irast_gdal {

enum class RowOutcome {
    Ok,
    Corrupt,     // the data cannot be decoded at the failed row
    Truncated,   // the data area ends before the failed row is complete
    ReadFailed,  // the file cannot be read
    NoMemory,
};

struct RowResult {
    RowOutcome outcome = RowOutcome::Ok;
    uint32_t failedRow = 0;  // the row the data fails at (not the row asked for)
};

class PackedRowReader {
public:
    virtual ~PackedRowReader() = default;
    // Fills `row` (RowBytesForWidth(width) bytes) with row `y`. Once the data
    // fails at a row, every row from there on fails the same way; rows before
    // it stay readable.
    virtual RowResult Read(uint32_t y, uint8_t* row) = 0;
};

}  // namespace irast_gdal
