// The service's own reading of form fields (the HTTP library parses the
// multipart form itself): pictures sent as base64 text, and numbers.
#pragma once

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
// A number from `least` to `most` written in full ("0.5", "1", " 0.25 "),
// or nothing.
std::optional<float> parsenumber(const std::string& text, float least, float most);

}  // namespace plateviewd
