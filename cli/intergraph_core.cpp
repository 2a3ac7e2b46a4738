// The Intergraph codec on the core: the header checked and described by the
// core's header functions, run-length data through its decoder and encoder,
// Group 4 data through libtiff.
#include <unistd.h>

#include "cli/group4_io.h"
#include "cli/intergraph.h"
#include "cli/intergraph_header.h"
#include "cli/program/messages.h"
#include "cli/pipeline/status.h"
#include "cli/run_length_io.h"

namespace {

// Keeps no state between calls: Describe closes its descriptor, and OpenSource opens the path
// afresh and reads the header again. That is why one constant instance can serve all callers.
class CoreCodec : public IntergraphCodec {
public:
    Status Describe(const std::string& path, IntergraphInfo* info) const override
    {
        Status status;
        int fd = OpenForReading(path, &status);
        if (fd < 0)
            return status;
        IntergraphHeader header;
        status = ReadIntergraphHeader(fd, &header);
        ::close(fd);
        // `info` is written only on success; after a refusal it still holds what the caller put
        // there.
        if (status.ok)
            *info = DescribeHeader(header.fields);
        return status;
    }

    Status OpenSource(const std::string& path, const IntergraphInfo& info,
                      std::unique_ptr<RowSource>* source) const override
    {
        bool group4 = info.formatCode == FORMAT_CODE_GROUP4;
        Status status;
        int fd = OpenForReading(path, &status);
        // The text with the system's reason is replaced by the one for a failed load, so only the
        // code survives.
        if (fd < 0)
            return Fail(ResultText(CODE_FILE_OPEN, Operation::Load, group4), CODE_FILE_OPEN);
        IntergraphHeader header;
        status = ReadIntergraphHeader(fd, &header);
        // Until the header has passed, the descriptor belongs to this method and must be closed
        // here; after that it is handed to the source being opened.
        if (!status.ok) {
            ::close(fd);
            return Fail(ResultText(status.code, Operation::Load, group4), status.code);
        }
        // The header just read chooses the decoder, while info.formatCode only affects the wording
        // of failures. Other data types were refused by the header check, so what is not
        // run-length is Group 4.
        if (header.fields.dataType == irast::DATA_TYPE_RUN_LENGTH)
            return OpenRunLengthSource(fd, header.fields, source);
        return OpenGroup4Source(fd, header.fields, source);
    }

    Status OpenSink(const PendingOutput& output, int32_t formatCode, const PictureInfo& picture,
                    std::unique_ptr<RowSink>* sink) const override
    {
        // Any other code writes Group 4, so callers must pass one of the two known codes.
        if (formatCode == FORMAT_CODE_RUN_LENGTH)
            return OpenRunLengthSink(output.fd, picture, sink);
        return OpenGroup4Sink(output.fd, picture, sink);
    }
};

}  // namespace

const char* IntergraphFormatName(int32_t formatCode)
{
    return formatCode == FORMAT_CODE_RUN_LENGTH ? "run-length" : "group4";
}

const IntergraphCodec& CoreIntergraphCodec()
{
    static const CoreCodec codec;
    return codec;
}
