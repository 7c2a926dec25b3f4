// One fuzz input for the service's own reading of form fields (plateviewd's
// form.h): the input as base64 text, decoded, and when it decodes, its bytes
// encoded and decoded again, which must give them back; and the input as a
// number field, and as an address upload_url names. Anything else (a sanitizer's report, an abort) ends the run.
#include "plateviewd/form.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<std::string> bytes = plateviewd::decodebase64(text)) {
        if (bytes->size() > text.size())
            std::abort();
        if (plateviewd::decodebase64(plateviewd::encodebase64(*bytes)) != *bytes)
            std::abort();
    }
    if (const std::optional<float> number = plateviewd::parsenumber(text, 0.0f, 1.0f))
        if (!(*number >= 0.0f && *number <= 1.0f))
            std::abort();
    if (const std::optional<plateviewd::webaddress> address = plateviewd::parseaddress(text))
        if (address->host.empty() || address->path.empty() || address->path[0] != '/' || address->port < 1 ||
            address->port > 65535)
            std::abort();
    return 0;
}
