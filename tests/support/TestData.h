#pragma once

#include <string>

namespace testdata {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "computerdb-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Makes a data file with the program's schema and the given INSERT statements.
void makeDataFile(const std::string& path, const std::string& rowsSql);

// The program's own connection string for a data file.
std::string connectionStringFor(const std::string& path);

// Runs SQL on the file through a connection of its own, as another program would.
void runSql(const std::string& path, const std::string& sql);
// The rows of a query on the file as text lines, columns separated by "|", NULL as "NULL".
std::string queryRows(const std::string& path, const std::string& sql);

// A byte-exact fingerprint of a file, to show that nothing changed it.
std::string fileChecksum(const std::string& path);

// Rows small enough to check by hand: two categories, nulls and zeros.
extern const char* const SmallRows;
// Three products, two of them printers, and a table of pictures that makes
// the file 128 MB: the check of the whole file, which reads every byte of the
// pictures in slices, runs well beyond the first change after Open (one
// quick_check of it holds the file for about 40 ms).
extern const char* const SlowCheckRows;
// Rows enough to outlast the first fetch many times over and a file larger
// than the engine's page cache, so that fetching reads the file; every row
// priced under 100, a few items longer than a slab's quarter.
extern const char* const ManyRows;
constexpr int ManyRowsCount = 5000;

} // namespace testdata
