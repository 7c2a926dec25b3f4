/*
 * Reads one table of the parsed TOML file into typed fields, adding mistakes to the caller's fault
 * list instead of throwing, so that one pass can report several. The typed readers go through
 * take(), which notes the key and then looks it up. A missing key leaves the caller's default as
 * it was, and so does a single value of the wrong kind or out of range, which also adds a fault
 * with its line. unknownkeys() compares the table with the noted keys, so it must be called after
 * all the reads.
 */
#include "plateviewd/tablereader.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace plateviewd {
namespace {

// Streamed rather than passed to std::to_string, which would put "10.000000" in a fault where this
// gives "10".
std::string numbertext(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

int lineof(const toml::node& node)
{
    return static_cast<int>(node.source().begin.line);
}

bool secretlines(const std::string& path, std::vector<std::string>& lines)
{
    std::ifstream file(path);
    for (std::string line; file && std::getline(file, line);) {
        // On a line of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
        // line is erased. Trimming \r lets a file with CRLF line ends read the same.
        line.erase(line.find_last_not_of(" \t\r") + 1);
        line.erase(0, line.find_first_not_of(" \t"));
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    // A file that did not open, or failed midway, has not reached its end, so this gives false; an
    // empty file gives true. Lines read before a failure stay in `lines`.
    return file.eof();
}

tablereader::tablereader(const toml::table& read, std::string keyprefix, std::vector<fault>& found)
    : table(read), prefix(std::move(keyprefix)), faults(found)
{
}

std::optional<std::int64_t> tablereader::wholenumber(const char* key, std::int64_t least, std::int64_t most)
{
    const toml::node* node = take(key);
    if (!node)
        return std::nullopt;
    // The exact form converts nothing: 5.0 and "5" are faults here, not 5.
    const std::optional<std::int64_t> value = node->value_exact<std::int64_t>();
    if (!value)
        wrong(*node, key, "a whole number");
    else if (*value < least || *value > most)
        wrong(*node, key, "from " + std::to_string(least) + " to " + std::to_string(most));
    else
        return value;
    return std::nullopt;
}

void tablereader::real(const char* key, double& into, double least, double most)
{
    const toml::node* node = take(key);
    if (!node)
        return;
    // value<double>() also takes a whole number, as "track_end = 2" means 2.0.
    const std::optional<double> value = node->is_number() ? node->value<double>() : std::nullopt;
    if (!value)
        return wrong(*node, key, "a number");
    // Written as a negation so that TOML's nan, for which both comparisons are false, is refused
    // too.
    if (!(*value >= least && *value <= most))
        return wrong(*node, key, "from " + numbertext(least) + " to " + numbertext(most));
    into = *value;
}

void tablereader::flag(const char* key, bool& into)
{
    if (const toml::node* node = take(key)) {
        if (const std::optional<bool> value = node->value_exact<bool>())
            into = *value;
        else
            wrong(*node, key, "true or false");
    }
}

void tablereader::text(const char* key, std::string& into)
{
    if (const toml::node* node = take(key)) {
        if (const std::optional<std::string> value = node->value_exact<std::string>())
            into = *value;
        else
            wrong(*node, key, "a string");
    }
}

void tablereader::texts(const char* key, std::vector<std::string>& into)
{
    const toml::node* node = take(key);
    if (!node)
        return;
    const toml::array* list = node->as_array();
    if (!list)
        return wrong(*node, key, "an array of strings");
    // Strings are added after those `into` already holds. An item of another kind gets a fault at
    // its own line, and the strings around it are still kept.
    for (const toml::node& item : *list) {
        if (const std::optional<std::string> value = item.value_exact<std::string>())
            into.push_back(*value);
        else
            wrong(item, key, "an array of strings");
    }
}

const toml::table* tablereader::subtable(const char* key)
{
    const toml::node* node = take(key);
    if (node && !node->is_table())
        wrong(*node, key, "a table");
    // Null stands both for a missing key and for one that is no table; the second has had its
    // fault by now.
    return node ? node->as_table() : nullptr;
}

std::vector<std::pair<const toml::table*, std::string>> tablereader::tables(const char* key)
{
    std::vector<std::pair<const toml::table*, std::string>> found;
    const toml::node* node = take(key);
    if (!node)
        return found;
    const toml::array* list = node->as_array();
    if (!list)
        return wrong(*node, key, "an array of tables ([[" + std::string(key) + "]])"), found;
    // An item that is no table still uses up its number, so the names match the places in the
    // file: with an empty prefix, the second [[camera]] is "camera[2].".
    for (std::size_t i = 0; i < list->size(); ++i) {
        const toml::node& item = *list->get(i);
        if (const toml::table* entry = item.as_table())
            found.emplace_back(entry, prefix + key + "[" + std::to_string(i + 1) + "].");
        else
            wrong(item, key, "an array of tables ([[" + std::string(key) + "]])");
    }
    return found;
}

void tablereader::unknownkeys()
{
    // This looks at one level: a nested table counts as read once its key is taken, and its own
    // keys need the unknownkeys() of the reader made for it.
    for (const auto& [key, node] : table)
        if (std::find(taken.begin(), taken.end(), key.str()) == taken.end())
            faults.push_back({lineof(node), "unknown setting " + prefix + std::string(key.str())});
}

const toml::node* tablereader::take(const char* key)
{
    // Noted before the lookup, and so even when the value later proves wrong: a bad value gets its
    // own fault and not "unknown setting" as well.
    taken.emplace_back(key);
    return table.get(key);
}

void tablereader::wrong(const toml::node& node, const char* key, const std::string& expected)
{
    faults.push_back({lineof(node), prefix + key + " must be " + expected});
}

void tablereader::fail(const toml::node& node, const std::string& what)
{
    faults.push_back({lineof(node), what});
}

}  // namespace plateviewd
