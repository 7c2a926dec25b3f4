// The events' database as the service's parts use it: SQLite's C API behind
// a connection that closes itself, prepared statements whose every value is
// bound (never written into the statement's text), and transactions rolled
// back unless committed. Faults are thrown as std::runtime_error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plateviewd {

struct databasecloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using connection = std::unique_ptr<sqlite3, databasecloser>;

// Opens (creating) the database at `path`, waiting up to `busymilliseconds`
// for a write lock another connection holds.
connection opendatabase(const std::string& path, int busymilliseconds);

class statement {
public:
    statement(sqlite3* db, const char* sql);
    ~statement();
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    statement& bind(int index, const std::string& value);
    statement& bind(int index, double value);
    statement& bind(int index, std::int64_t value);
    template <typename Value>
    statement& bind(int index, const std::optional<Value>& value)
    {
        return value ? bind(index, *value) : bindnull(index);
    }

    // True while it gives rows.
    bool step();
    std::int64_t integer(int column) const;
    std::string text(int column) const;

private:
    statement& bindnull(int index);
    statement& check(int result);
    [[noreturn]] void fault() const;

    sqlite3* database;
    sqlite3_stmt* prepared = nullptr;
};

// Runs a statement that takes no values, to its end.
void execute(sqlite3* db, const char* sql);
// The first column of the first row of a statement that takes no values; 0 for no row.
std::int64_t single(sqlite3* db, const char* sql);

// A transaction rolled back unless committed, so that a failed step leaves
// nothing of the change.
class transaction {
public:
    explicit transaction(sqlite3* db);
    ~transaction();
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    void commit();

private:
    sqlite3* database;
    bool committed = false;
};

}  // namespace plateviewd
