// The service's own reading of form fields: base64 pictures, numbers and
// the addresses upload_url names.
#include "plateviewd/form.h"

#include <gtest/gtest.h>

namespace {

TEST(form, decodesbase64aseveryclientwritesit)
{
    struct row {
        const char* text;
        std::optional<std::string> bytes;
    };
    const row rows[] = {
        // Padded, unpadded, broken into lines, URL-safe, a browser's data address.
        {"aGVsbG8=", "hello"},
        {"aGVsbG8", "hello"},
        {"aGVs\r\nbG8=", "hello"},
        {"-_8=", "\xfb\xff"},
        {"+/8=", "\xfb\xff"},
        {"data:image/jpeg;base64,/9j/", "\xff\xd8\xff"},
        {"", ""},
        // A character of neither alphabet, text after the padding, a lone last character.
        {"aGVs*G8=", std::nullopt},
        {"aGVsbG8=x", std::nullopt},
        {"aGVsb", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(plateviewd::decodebase64(r.text), r.bytes);
    }
    const std::string everybyte = [] {
        std::string bytes;
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b));
        return bytes;
    }();
    for (std::size_t length = 0; length < 5; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(plateviewd::decodebase64(plateviewd::encodebase64(everybyte.substr(length))),
                  everybyte.substr(length));
    }
}

TEST(form, readsnumbersinfullandinrange)
{
    struct row {
        const char* text;
        std::optional<float> number;
    };
    const row rows[] = {
        {"0.5", 0.5f}, {" 1 ", 1.0f}, {"0", 0.0f},
        // Out of range, not a number in full, not finite.
        {"1.5", std::nullopt}, {"-0.1", std::nullopt}, {"0.5x", std::nullopt}, {"", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(plateviewd::parsenumber(r.text, 0.0f, 1.0f), r.number);
    }
}

TEST(form, readsaddressesandrefusesthosethatcouldmislead)
{
    struct row {
        const char* text;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    const row rows[] = {
        {"http://cam.local/snap.jpg", "http", "cam.local", 80, "/snap.jpg"},
        {"https://Cam.Local:8443/a?b=1#part", "https", "cam.local", 8443, "/a?b=1"},
        {"http://10.0.0.7", "http", "10.0.0.7", 80, "/"},
        {"http://10.0.0.7?x", "http", "10.0.0.7", 80, "/?x"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const std::optional<plateviewd::webaddress> address = plateviewd::parseaddress(r.text);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->scheme, r.scheme);
        EXPECT_EQ(address->host, r.host);
        EXPECT_EQ(address->port, r.port);
        EXPECT_EQ(address->path, r.path);
    }
    // Another scheme, user information that hides the host, IPv6, bad ports,
    // no host, a space.
    for (const char* refused : {"file:///etc/passwd", "http://cam.local@10.0.0.1/", "http://[::1]/",
                                "http://cam.local:0/", "http://cam.local:99999/", "http://cam.local:/",
                                "http:///snap.jpg", "http://cam.local/a b"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(plateviewd::parseaddress(refused));
    }
}

// Plate Recognizer's regions: the first code names the formats.
TEST(form, regionsnarrowtheformatstothefirstcodes)
{
    using platefind::plateregion;
    struct row {
        const char* regions;
        plateregion formats;
    };
    const row rows[] = {
        {"us", plateregion::us},     {"us-ca", plateregion::us}, {"US-NY,gb", plateregion::us},
        {"br", plateregion::br},     {"eu", plateregion::eu},    {"gb", plateregion::eu},
        {"fr", plateregion::eu},     {"de,us", plateregion::eu}, {" it ", plateregion::eu},
        // Any other code, or none: every region's formats.
        {"ca", plateregion::any},    {"au,us", plateregion::any}, {"", plateregion::any},
        {"xx", plateregion::any},    {"usa", plateregion::any},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.regions);
        EXPECT_EQ(plateviewd::regionofcodes(r.regions), r.formats);
    }
}

}  // namespace
