// Reading one table of the configuration file: each setting checked as it
// is read, a fault with its line for each mistake, and one for each key no
// setting read. Each part of the service reads its own tables with it.
#pragma once

#include "plateviewd/settings.h"

#include <toml++/toml.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plateviewd {

int lineof(const toml::node& node);

// The lines of a file that holds secrets (keys, a password, headers), each
// trimmed, blank lines and those starting with # left out; false when it
// cannot be read.
bool secretlines(const std::string& path, std::vector<std::string>& lines);

class tablereader {
public:
    // `keyprefix` names the table in faults ("limits.", "camera[2].").
    tablereader(const toml::table& read, std::string keyprefix, std::vector<fault>& found);

    // A whole number in [least, most].
    template <typename Number>
    void number(const char* key, Number& into, std::int64_t least, std::int64_t most)
    {
        if (const std::optional<std::int64_t> value = wholenumber(key, least, most))
            into = static_cast<Number>(*value);
    }
    // A number, whole or not, in [least, most].
    void real(const char* key, double& into, double least, double most);
    void flag(const char* key, bool& into);
    void text(const char* key, std::string& into);
    void texts(const char* key, std::vector<std::string>& into);
    const toml::table* subtable(const char* key);
    // An array of tables ([[key]] entries), each with the prefix that names it
    // in faults ("key[1].", counting from 1); a fault for any item that is no table.
    std::vector<std::pair<const toml::table*, std::string>> tables(const char* key);
    // The node of a key of another kind, for the caller to read; taken as read.
    const toml::node* take(const char* key);
    // A fault at `node` that the key must be `expected`.
    void wrong(const toml::node& node, const char* key, const std::string& expected);
    // A fault at `node` in the reader's own words.
    void fail(const toml::node& node, const std::string& what);
    // A fault for each key of the table that no setting read.
    void unknownkeys();

private:
    std::optional<std::int64_t> wholenumber(const char* key, std::int64_t least, std::int64_t most);

    const toml::table& table;
    std::string prefix;
    std::vector<fault>& faults;
    std::vector<std::string> taken;
};

}  // namespace plateviewd
