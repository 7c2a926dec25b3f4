/*
 * Reads the TOML configuration and the command line into two separate structures, which are not
 * merged here. The two halves report errors differently. readconfig gathers faults in the caller's
 * list and still returns settings, so that list must be looked at before the settings are used;
 * parsecommandline throws std::invalid_argument at the first word it cannot take. The readers of
 * the top table and of its limits share the one fault list, and each asks for unknown keys only
 * after its table's reads.
 */
#include "plateviewd/settings.h"
#include "plateviewd/eventsettings.h"
#include "plateviewd/tablereader.h"
#include "plateviewd/outputsettings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace plateviewd {
namespace {

constexpr std::int64_t largestport = 65535;
constexpr std::int64_t mostworkers = 1024;     // threads; far beyond any machine's processors
constexpr std::int64_t mostqueue = 4096;       // waiting requests, each holding a thread
constexpr std::int64_t mostseconds = 3600;     // for a read or a write of a request

void readlimits(const toml::table& table, limits& limit, std::vector<fault>& faults)
{
    tablereader read(table, "limits.", faults);
    read.number("upload_bytes", limit.uploadbytes, 1, std::numeric_limits<std::int64_t>::max());
    read.number("pixels", limit.pixels, 1, std::int64_t{1} << 28);
    read.number("request_seconds", limit.requestseconds, 1, mostseconds);
    // 0 is let through because service::state::workercount turns it into the number of processors,
    // at least 1.
    read.number("workers", limit.workers, 0, mostworkers);
    read.number("queue", limit.queue, 0, mostqueue);
    read.unknownkeys();
}

}  // namespace

settings readconfig(const std::string& path, std::vector<fault>& faults)
{
    settings read;
    toml::table document;
    try {
        document = toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        // A file that does not parse gives this one fault and the settings' defaults; none of its
        // keys is looked at.
        faults.push_back({static_cast<int>(error.source().begin.line), std::string(error.description())});
        return read;
    }
    tablereader top(document, "", faults);
    top.text("listen", read.listen);
    top.number("port", read.port, 1, largestport);
    top.texts("keys", read.keys);
    top.texts("upload_url_hosts", read.uploadhosts);
    // fetchpicture finds a host by exact equality, so Example.COM is kept as example.com. The cast
    // is needed because tolower is undefined for negative char values.
    for (std::string& host : read.uploadhosts)
        for (char& c : host)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string keysfile;
    top.text("keys_file", keysfile);
    // The file is read into the same list as keys, so the check for empty keys has to come later.
    if (!keysfile.empty() && !secretlines(keysfile, read.keys))
        faults.push_back({0, "cannot read the keys file " + keysfile});
    if (const toml::table* limittable = top.subtable("limits"))
        readlimits(*limittable, read.limit, faults);
    readcameras(top, read, faults);
    readevents(top, read, faults);
    readoutputs(top, read, faults);
    top.unknownkeys();
    // An empty key would match a request that sends none, since authorised compares a missing
    // header as empty text.
    for (const std::string& key : read.keys)
        if (key.empty())
            faults.push_back({0, "a key is empty"});
    return read;
}

namespace {

int portnumber(const std::string& text)
{
    std::size_t end = 0;
    int port = 0;
    try {
        // Text such as 80x stops at end 2 of 3 and is refused; abc or a number too large for int
        // throws, and end 0 leads to the same message.
        port = std::stoi(text, &end);
    } catch (const std::exception&) {
        end = 0;
    }
    if (end == 0 || end != text.size() || port < 1 || port > largestport)
        throw std::invalid_argument("--port takes a number from 1 to 65535, not '" + text + "'");
    return port;
}

}  // namespace

commandline parsecommandline(int argc, char** argv)
{
    commandline line;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help") {
            line.what = request::help;
            return line;
        }
        if (word == "--version") {
            line.what = request::version;
            return line;
        }
        // Without an equals sign the name is the whole word and the next word is the value, even
        // one that starts with dashes. With --port= the value is empty, which portnumber refuses.
        const std::string name = word.substr(0, word.find('='));
        if (name != "--config" && name != "--listen" && name != "--port" && name != "--check-config")
            throw std::invalid_argument("unknown option '" + word + "' (--help lists the options)");
        std::string value;
        if (name.size() < word.size())
            value = word.substr(name.size() + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else
            throw std::invalid_argument(name + " needs a value");
        if (name == "--listen")
            line.listen = value;
        else if (name == "--port")
            line.port = portnumber(value);
        else
            line.config = value;
        // The request stays a check whatever follows: --check-config a --config b checks b, as
        // both fill line.config and the last one wins.
        if (name == "--check-config")
            line.what = request::check;
    }
    return line;
}

std::string helptext()
{
    return "Usage: plateviewd [OPTIONS]\n"
           "A licence-plate recognition service over HTTP, speaking the ALPR APIs\n"
           "that video recorders and home automation call.\n"
           "\n"
           "  --config FILE        the configuration file (TOML); without it\n"
           "                       /etc/plateview/plateviewd.toml if it exists, else the defaults\n"
           "  --listen ADDRESS     the address to listen on (default 127.0.0.1)\n"
           "  --port N             the port to listen on (default 32168)\n"
           "  --check-config FILE  check the file, naming each fault with its line; exit 0 or 1\n"
           "  --help               this text\n"
           "  --version            the program's version\n";
}

}  // namespace plateviewd
