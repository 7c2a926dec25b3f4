/*
 * Turns the [mqtt] table and the [[webhook]] entries into output settings, reading passwords and
 * headers from the files they name. Faults are collected in one vector rather than ending the
 * reading, so a single pass can report several. Settings with faults are still stored, so a caller
 * must look at the faults before using them. Values are read first and checked afterwards, each
 * fault pointing at the key concerned or, when that is absent, at its table where the key may be
 * left out.
 */
#include "plateviewd/outputsettings.h"

#include "plateviewd/form.h"

#include <algorithm>
#include <cctype>

namespace plateviewd {
namespace {

// A TCP port is a 16-bit number; readmqtt sets the lower end of the range at 1.
constexpr std::int64_t largestport = 65535;

// Names that stand in paths, topics and cursors: letters, digits, '-', '_'.
bool plainname(const std::string& name)
{
    // The empty name needs its own test, since all_of is true for an empty range. The cast keeps
    // negative char values out of isalnum, where they are undefined.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
}

// The line of a key of `table` (which the reader has read).
int keyline(const toml::table& table, const char* key)
{
    // The key must be present, as a missing one gives a null pointer here. Callers ask only about
    // a file key whose path turned out not to be empty.
    return lineof(*table.get(key));
}

// A file named by `key`, read into `lines`; a fault naming the file (never
// what it holds) when it cannot be read.
bool readsecretfile(const toml::table& table, const char* key, const std::string& prefix, const std::string& path,
                    std::vector<std::string>& lines, std::vector<fault>& faults)
{
    if (secretlines(path, lines))
        return true;
    faults.push_back({keyline(table, key), "cannot read " + prefix + key + " " + path});
    return false;
}

void readmqtt(const toml::table& table, outputsettings& into, std::vector<fault>& faults)
{
    // Made before anything is checked: its presence alone is what makes the outputs start a broker
    // connection.
    mqttsettings& mqtt = into.mqtt.emplace();
    tablereader read(table, "mqtt.", faults);
    read.text("host", mqtt.host);
    read.number("port", mqtt.port, 1, largestport);
    read.text("prefix", mqtt.prefix);
    read.text("username", mqtt.username);
    std::string passwordfile;
    read.text("password_file", passwordfile);
    read.text("client_id", mqtt.clientid);
    read.flag("crop", mqtt.crop);
    read.unknownkeys();
    // This check and those of prefix and client_id dereference the key's node, so their defaults
    // must themselves pass: a failing value then comes from a key that is there.
    if (mqtt.host.empty())
        read.fail(*table.get("host"), "mqtt.host must not be empty");
    // A topic's wildcards and empty levels would send events where no one listens.
    const std::string& prefix = mqtt.prefix;
    // "home/plates" passes, while "/home", "home/", "a//b" and "a/#" do not. The test for empty
    // comes first because front() and back() need a character.
    if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || prefix.front() == '/' ||
        prefix.back() == '/' || prefix.find("//") != std::string::npos)
        read.fail(*table.get("prefix"), "mqtt.prefix must be topic levels without + or # or an empty level");
    if (mqtt.clientid.empty())
        read.fail(*table.get("client_id"), "mqtt.client_id must not be empty");
    std::vector<std::string> lines;
    // A file that cannot be read has already added its fault, so only a readable one without lines
    // gets the fault below. The password is the first line; further lines are ignored.
    if (!passwordfile.empty() && readsecretfile(table, "password_file", "mqtt.", passwordfile, lines, faults)) {
        if (lines.empty())
            faults.push_back({keyline(table, "password_file"), "mqtt.password_file " + passwordfile + " holds no password"});
        else
            mqtt.password = lines.front();
    }
}

// The "Name: value" lines of a headers file; a fault naming the line that is
// not one (without its text, which may be a secret).
void readheaders(const toml::table& table, const std::string& prefix, const std::string& path,
                 webhooksettings& hook, std::vector<fault>& faults)
{
    std::vector<std::string> lines;
    if (!readsecretfile(table, "headers_file", prefix, path, lines, faults))
        return;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string::size_type colon = lines[i].find(':');
        std::string name = lines[i].substr(0, colon);
        // For a name of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
        // name is erased and the test below refuses it.
        name.erase(name.find_last_not_of(" \t") + 1);
        // Without a colon the name is the whole line and may look valid, hence the separate test
        // for npos.
        if (colon == std::string::npos || name.empty() || name.find_first_of(" \t") != std::string::npos) {
            faults.push_back({keyline(table, "headers_file"), prefix + "headers_file " + path + ": its header " +
                                                                  std::to_string(i + 1) + " is not 'Name: value'"});
            // Goes on to the next header, so that each bad one is reported.
            continue;
        }
        // Only the first colon divides: "X-Key: a:b" gives the value "a:b". A value of blanks
        // alone becomes empty and is accepted.
        std::string value = lines[i].substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        hook.headers.emplace_back(name, value);
    }
}

void readwebhook(const toml::table& table, const std::string& prefix, outputsettings& into,
                 std::vector<fault>& faults)
{
    webhooksettings hook;
    tablereader read(table, prefix, faults);
    read.text("name", hook.name);
    read.text("url", hook.url);
    read.flag("crop", hook.crop);
    std::string headersfile;
    read.text("headers_file", headersfile);
    read.unknownkeys();
    const toml::node* name = table.get("name");
    // Names must differ because each webhook's cursor is kept under its name; two sharing one
    // would move the same cursor and miss each other's events. The second test runs only for a
    // plain name, which is never empty.
    if (!plainname(hook.name))
        read.fail(name ? *name : table, prefix + "name must be letters, digits, '-' and '_'");
    else if (std::any_of(into.webhooks.begin(), into.webhooks.end(),
                         [&](const webhooksettings& other) { return other.name == hook.name; }))
        read.fail(*name, prefix + "name " + hook.name + " is given to an earlier webhook too");
    const toml::node* url = table.get("url");
    if (!parseaddress(hook.url))
        read.fail(url ? *url : table, prefix + "url must be an http:// or https:// address");
    if (!headersfile.empty())
        readheaders(table, prefix, headersfile, hook, faults);
    // Stored even after a fault, so that later entries are compared with this name too, and only
    // after the check, so that it does not meet itself.
    into.webhooks.push_back(std::move(hook));
}

}  // namespace

void readoutputs(tablereader& top, settings& into, std::vector<fault>& faults)
{
    if (const toml::table* mqtt = top.subtable("mqtt"))
        readmqtt(*mqtt, into.outputs, faults);
    for (const auto& [table, prefix] : top.tables("webhook"))
        readwebhook(*table, prefix, into.outputs, faults);
}

}  // namespace plateviewd
