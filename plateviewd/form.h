// The service's own reading of form fields (the HTTP library parses the
// multipart form itself): pictures sent as base64 text, and numbers.
#pragma once

#include "platefindlib/readplates.h"

#include <cstdint>
#include <optional>
#include <string>

namespace plateviewd {

// The bytes of base64 text (RFC 4648, "+/" or the URL-safe "-_", padding
// optional, line breaks and spaces skipped, and a "data:...;base64," prefix
// as browsers write it); nothing for any other character or a lone last
// character.
std::optional<std::string> decodebase64(const std::string& text);
// The bytes as base64 text, padded.
std::string encodebase64(const std::string& bytes);
// An http:// or https:// address as a client names a picture to fetch.
struct webaddress {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case, a name or an IPv4 address
    int port = 0;        // given, or the scheme's
    std::string path;    // "/" and on, with the query; "/" when none is given
};
// Nothing for another scheme, user information ("user@host"), an empty host,
// a bracketed IPv6 host, a port outside 1 to 65535, or a space or a control
// character anywhere.
std::optional<webaddress> parseaddress(const std::string& text);
// "scheme://host:port", as an HTTP client is made for the address.
std::string origin(const webaddress& address);
// A number from `least` to `most` written in full ("0.5", "1", " 0.25 "),
// or nothing.
std::optional<float> parsenumber(const std::string& text, float least, float most);
// A whole number from `least` to `most` written as decimal digits alone
// ("17", not " 17", "+17" or "1e3"), or nothing.
std::optional<std::int64_t> parsewhole(const std::string& text, std::int64_t least, std::int64_t most);

// The formats that Plate Recognizer's regions field narrows the reading to:
// its first code ("us-ca", "gb", "br"; codes separated by commas, in any
// case) the United States', Brazil's, or for Europe's countries and "eu"
// Europe's; every region's for any other code, or none.
platefind::plateregion regionofcodes(const std::string& regions);

}  // namespace plateviewd
