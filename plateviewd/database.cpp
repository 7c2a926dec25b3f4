/*
 * Wraps SQLite's C API so that each failing result becomes a std::runtime_error and handles are
 * released by destructors. A caller opens a connection, prepares statements on it, binds values
 * and steps through the rows. Statements and transactions keep only a raw pointer to the
 * connection, which must outlive them.
 */
#include "plateviewd/database.h"

#include <stdexcept>

namespace plateviewd {

connection opendatabase(const std::string& path, int busymilliseconds)
{
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Owned before the result is checked: SQLite usually gives a handle even when opening fails,
    // and it must still be closed after its message is read.
    connection db(opened);
    if (result != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + (db ? sqlite3_errmsg(db.get()) : "out of memory"));
    sqlite3_busy_timeout(db.get(), busymilliseconds);
    return db;
}

statement::statement(sqlite3* db, const char* sql) : database(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr) != SQLITE_OK)
        fault();
}

statement::~statement()
{
    sqlite3_finalize(prepared);
}

statement& statement::bind(int index, const std::string& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
    return check(sqlite3_bind_text(prepared, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

statement& statement::bind(int index, double value)
{
    return check(sqlite3_bind_double(prepared, index, value));
}

statement& statement::bind(int index, std::int64_t value)
{
    return check(sqlite3_bind_int64(prepared, index, value));
}

statement& statement::bindnull(int index)
{
    return check(sqlite3_bind_null(prepared, index));
}

bool statement::step()
{
    const int result = sqlite3_step(prepared);
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        fault();
    return result == SQLITE_ROW;
}

std::int64_t statement::integer(int column) const
{
    return sqlite3_column_int64(prepared, column);
}

std::string statement::text(int column) const
{
    const unsigned char* value = sqlite3_column_text(prepared, column);
    // The length comes from SQLite, so a zero byte inside the text does not cut it short; NULL
    // gives an empty string.
    return value ? std::string(reinterpret_cast<const char*>(value),
                               static_cast<std::size_t>(sqlite3_column_bytes(prepared, column)))
                 : std::string();
}

statement& statement::check(int result)
{
    if (result != SQLITE_OK)
        fault();
    return *this;
}

void statement::fault() const
{
    throw std::runtime_error(std::string("events.db: ") + sqlite3_errmsg(database));
}

void execute(sqlite3* db, const char* sql)
{
    statement whole(db, sql);
    while (whole.step()) {
    }
}

std::int64_t single(sqlite3* db, const char* sql)
{
    statement query(db, sql);
    return query.step() ? query.integer(0) : 0;
}

transaction::transaction(sqlite3* db) : database(db)
{
    // IMMEDIATE takes the write lock here, so waiting for another writer happens before any
    // change.
    execute(db, "BEGIN IMMEDIATE");
}

transaction::~transaction()
{
    // Not execute(), which could throw out of a destructor.
    if (!committed)
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
}

void transaction::commit()
{
    execute(database, "COMMIT");
    // Reached only when COMMIT succeeded; otherwise the destructor rolls back.
    committed = true;
}

}  // namespace plateviewd
