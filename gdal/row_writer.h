// What CreateCopy asks of the writer of a data area: packed rows in order,
// then the end of the data. The header is already in the file.
#pragma once

#include <cstdint>
#include <string>

namespace irast_gdal {

class PackedRowWriter {
public:
    virtual ~PackedRowWriter() = default;
    // Each returns false on failure, with the reason in Failure().
    virtual bool WriteRow(const uint8_t* row) = 0;
    virtual bool Finish() = 0;
    const std::string& Failure() const { return failure_; }

protected:
    bool Fail(std::string reason)
    {
        failure_ = std::move(reason);
        return false;
    }

private:
    std::string failure_;
};

}  // namespace irast_gdal
