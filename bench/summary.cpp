#include "bench/measure.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace platebench {
namespace {

// Rows and columns in the order they were first recorded. A cell shows the
// median of every value recorded for it: Google Benchmark calls a benchmark
// more than once while it settles the iteration count, and once per
// repetition (--benchmark_repetitions), so that a busy moment of a shared
// machine does not decide the figure.
struct table {
    std::string name;
    std::vector<std::string> rows, columns;
    std::map<std::pair<std::string, std::string>, std::vector<double>> cells;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<table>& tables()
{
    static std::vector<table> all;
    return all;
}

void addonce(std::vector<std::string>& names, const std::string& name)
{
    if (std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
}

}  // namespace

void record(const std::string& tablename, const std::string& row, const std::string& column, double value)
{
    auto t = std::find_if(tables().begin(), tables().end(), [&](const table& x) { return x.name == tablename; });
    if (t == tables().end())
        t = tables().insert(tables().end(), table{tablename, {}, {}, {}});
    addonce(t->rows, row);
    addonce(t->columns, column);
    t->cells[{row, column}].push_back(value);
}

void printsummary()
{
    for (const table& t : tables()) {
        std::size_t first = t.name.size();
        for (const std::string& row : t.rows)
            first = std::max(first, row.size());
        std::printf("\n%-*s", static_cast<int>(first), t.name.c_str());
        for (const std::string& column : t.columns)
            std::printf(" | %s", column.c_str());
        std::printf("\n");
        for (const std::string& row : t.rows) {
            std::printf("%-*s", static_cast<int>(first), row.c_str());
            for (const std::string& column : t.columns) {
                const auto cell = t.cells.find({row, column});
                const int width = static_cast<int>(column.size());
                if (cell == t.cells.end())
                    std::printf(" | %*s", width, "");
                else
                    std::printf(" | %*.2f", width, median(cell->second));
            }
            std::printf("\n");
        }
    }
}

}  // namespace platebench
