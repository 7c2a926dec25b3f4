/*
 * Turns the text of form fields into checked values and back: base64 into bytes, an address into
 * its parts, digits into numbers within a range, region codes into a plate region. The functions
 * share no changing state, so calls need no order. Bad text comes back from the parsers as an
 * empty optional, while an unknown region code widens to every region. What parseaddress fills in,
 * origin joins up again.
 */
#include "plateviewd/form.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace plateviewd {
namespace {

// The countries of Europe by their ISO 3166 codes, as Plate Recognizer
// names them (the United Kingdom "gb"), in order.
constexpr std::string_view europeancodes[] = {
    "ad", "al", "at", "ba", "be", "bg", "by", "ch", "cy", "cz", "de", "dk", "ee", "es", "fi", "fr", "gb",
    "gr", "hr", "hu", "ie", "is", "it", "li", "lt", "lu", "lv", "mc", "md", "me", "mk", "mt", "nl", "no",
    "pl", "pt", "ro", "rs", "se", "si", "sk", "sm", "ua", "va", "xk"};

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both marks are negative, so neither can be mistaken for a character's value of 0 to 63.
constexpr int skipped = -2;
constexpr int invalid = -1;

// The six bits a character stands for; skipped for white space, invalid
// for anything but the two alphabets.
int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
        return skipped;
    return invalid;
}

// The text after a data address's ";base64,", or the whole text.
std::string::size_type payloadstart(const std::string& text)
{
    if (text.compare(0, 5, "data:") != 0)
        return 0;
    const std::string::size_type marker = text.find(";base64,");
    // The marker is 8 characters long. A data address without it is read from its start, where its
    // ':' makes decodebase64 refuse it.
    return marker == std::string::npos ? 0 : marker + 8;
}

}  // namespace

std::optional<std::string> decodebase64(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    unsigned bits = 0;
    int held = 0;  // bits held, 0 to 18
    std::size_t characters = 0;
    std::string::size_type i = payloadstart(text);
    for (; i < text.size() && text[i] != '='; ++i) {
        const int value = sextet(text[i]);
        if (value == invalid)
            return std::nullopt;
        if (value == skipped)
            continue;
        ++characters;
        // Bits already written out stay above the held ones and are masked off below. For "TWFu",
        // T (19) and W (22) make 1238 in 12 bits; shifted right by 4 that is 77, 'M', and 4 bits
        // stay held.
        bits = (bits << 6) | static_cast<unsigned>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            bytes.push_back(static_cast<char>((bits >> held) & 0xFFu));
        }
    }
    // From the first '=' on, only more of them or white space may follow, so data after the
    // padding is refused.
    for (; i < text.size(); ++i)
        if (text[i] != '=' && sextet(text[i]) != skipped)
            return std::nullopt;
    // A lone last character carries six bits, too few for a byte; two left over give one byte and
    // three give two. Empty text passes and gives empty bytes.
    if (characters % 4 == 1)
        return std::nullopt;
    return bytes;
}

std::string encodebase64(const std::string& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast a byte above 127 could be negative and its sign bits would spill over
        // the whole group.
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text.push_back(alphabet[(group >> 18) & 63u]);
        text.push_back(alphabet[(group >> 12) & 63u]);
        // A missing byte shows as '=': "M" alone becomes "TQ==".
        text.push_back(i + 1 < bytes.size() ? alphabet[(group >> 6) & 63u] : '=');
        text.push_back(i + 2 < bytes.size() ? alphabet[group & 63u] : '=');
    }
    return text;
}

std::optional<webaddress> parseaddress(const std::string& text)
{
    webaddress address;
    std::string::size_type at = text.find("://");
    if (at == std::string::npos)
        return std::nullopt;
    address.scheme = text.substr(0, at);
    if (address.scheme != "http" && address.scheme != "https")
        return std::nullopt;
    // The cast keeps bytes above 127 from counting as negative, so they pass while spaces and
    // control characters do not.
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return std::nullopt;
    at += 3;
    // With nothing after the host the search gives npos, which min turns into the text's length.
    const std::string::size_type pathstart = std::min(text.find_first_of("/?#", at), text.size());
    const std::string authority = text.substr(at, pathstart - at);
    if (authority.find_first_of("@[]") != std::string::npos)
        return std::nullopt;
    const std::string::size_type colon = authority.find(':');
    address.host = authority.substr(0, colon);
    for (char& c : address.host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (address.host.empty())
        return std::nullopt;
    address.port = address.scheme == "http" ? 80 : 443;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // At most five digits are let through, so std::stoi can neither overflow nor throw.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        address.port = std::stoi(digits);
        if (address.port < 1 || address.port > 65535)
            return std::nullopt;
    }
    address.path = text.substr(pathstart, text.find('#', pathstart) - pathstart);
    if (address.path.empty() || address.path[0] != '/')
        address.path = "/" + address.path;
    return address;
}

std::optional<float> parsenumber(const std::string& text, float least, float most)
{
    const std::string::size_type first = text.find_first_not_of(" \t");
    const std::string::size_type last = text.find_last_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const std::string digits = text.substr(first, last - first + 1);
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(digits.c_str(), &end);
    // strtof stops at the first character it cannot use, so the end must be reached or "0.5x"
    // would pass as 0.5. It also accepts "nan", which no comparison with the bounds would catch.
    if (errno != 0 || end != digits.c_str() + digits.size() || !std::isfinite(value) || value < least ||
        value > most)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> parsewhole(const std::string& text, std::int64_t least, std::int64_t most)
{
    constexpr std::size_t mostdigits = 18;  // below 2^63 whatever they are
    // Checked before the conversion, so that std::stoll cannot throw. Leading zeros count towards
    // the 18 digits.
    if (text.empty() || text.size() > mostdigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::int64_t value = std::stoll(text);
    if (value < least || value > most)
        return std::nullopt;
    return value;
}

platefind::plateregion regionofcodes(const std::string& regions)
{
    // The country of the first code, before a subdivision ("us-ca"), in lower case.
    std::string country = regions.substr(0, regions.find_first_of(",-"));
    country.erase(std::remove_if(country.begin(), country.end(),
                                 [](unsigned char c) { return std::isspace(c); }),
                  country.end());
    std::transform(country.begin(), country.end(), country.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (country == "us" || country == "br")
        return *platefind::findregion(country);
    // The binary search needs the table in ascending order; a code added out of place could be
    // missed.
    if (country == "eu" || std::binary_search(std::begin(europeancodes), std::end(europeancodes), country))
        return platefind::plateregion::eu;
    return platefind::plateregion::any;
}

std::string origin(const webaddress& address)
{
    return address.scheme + "://" + address.host + ":" + std::to_string(address.port);
}

}  // namespace plateviewd
