// Service answers as the viewer reads them: records split and decoded, each
// read as a markup record with its matrices and name lists.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/markup_record.h"
#include "cloud/protocol/service_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvala::cloud;
    ServiceRecords records =
        parseAnswer(std::string_view(reinterpret_cast<const char*>(data), size));
    for (ServiceRecord& record : records) {
        const MarkupRecord markup = readMarkupRecord(record);
        (void)formatMatrix16(markup.modelViewMatrix);
        (void)joinNames(markup.hiddenComponents);
        (void)recordValue(record, "ModelID");
    }
    return 0;
}
