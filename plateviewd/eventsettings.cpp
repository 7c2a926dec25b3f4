/*
 * Fills the event settings from the configuration's top table and works out where the events are
 * kept. Problems in the tables go to the shared fault list, so reading carries on past them. The
 * folder is chosen separately, from the settings already read and then the environment.
 */
#include "plateviewd/eventsettings.h"

#include <cstdlib>
#include <limits>

namespace plateviewd {
namespace {

constexpr std::int64_t mostdays = 100 * 366;  // a century: beyond it "keep them all" is meant

void readretention(const toml::table& table, eventsettings& into, std::vector<fault>& faults)
{
    tablereader read(table, "events.", faults);
    // 0 turns this limit off: the store applies a retention bound only when it is above 0.
    read.number("retention_days", into.retentiondays, 0, mostdays);
    read.number("retention_bytes", into.retentionbytes, 0, std::numeric_limits<std::int64_t>::max());
    read.unknownkeys();
}

void readknown(tablereader& top, eventsettings& into, std::vector<fault>& faults)
{
    for (const auto& [table, prefix] : top.tables("known")) {
        tablereader read(*table, prefix, faults);
        knownplate known;
        read.text("plate", known.plate);
        read.text("name", known.name);
        read.unknownkeys();
        if (known.plate.empty())
            read.fail(*table, prefix + "plate is needed: the plate's text, with * and ? as wildcards");
        if (known.name.empty())
            read.fail(*table, prefix + "name is needed: what an event of the plate is named");
        // File order matters, as the store names an event after the first pattern that matches its
        // plate.
        into.known.push_back(known);
    }
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable and an empty one look the same to statefolder, which then tries the next
    // source.
    return value ? value : "";
}

}  // namespace

void readevents(tablereader& top, settings& into, std::vector<fault>& faults)
{
    top.text("state_folder", into.events.folder);
    if (const toml::table* table = top.subtable("events"))
        readretention(*table, into.events, faults);
    readknown(top, into.events, faults);
}

std::string statefolder(const eventsettings& chosen)
{
    if (!chosen.folder.empty())
        return chosen.folder;
    // systemd's StateDirectory= may name several folders, split by ':'.
    const std::string systemd = environment("STATE_DIRECTORY");
    // "/a:/b" gives "/a"; without a ':' find returns npos and the whole value is kept.
    if (!systemd.empty())
        return systemd.substr(0, systemd.find(':'));
    const std::string xdg = environment("XDG_STATE_HOME");
    if (!xdg.empty())
        return xdg + "/plateview";
    const std::string home = environment("HOME");
    // An empty result makes the store's opening throw.
    return home.empty() ? "" : home + "/.local/state/plateview";
}

}  // namespace plateviewd
