// computerdb-import: converts the products of a genuine Access file into the
// program's own data file format.  Run it with --help for how to use it.

#include "CommandLine.h"
#include "Conversion.h"
#include "DbError.h"
#include "SafeFiles.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {

// Tables smaller than this are done before progress would be worth showing.
constexpr size_t ProgressFrom = 5000;

// Prints how far each step has come, about every percent; on a terminal it
// rewrites one line, elsewhere it prints a line every tenth.
class ProgressPrinter {
public:
    void operator()(const std::string& step, size_t done, size_t total) {
        if (total < ProgressFrom)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        const int every = m_terminal ? 1 : 10;
        if (step == m_step && percent / every == m_shown / every && done != total)
            return;
        m_step = step;
        m_shown = percent;
        std::fprintf(stderr,
                     m_terminal ? "\r%s %zu of %zu products (%d%%)"
                                : "%s %zu of %zu products (%d%%)\n",
                     step.c_str(), done, total, percent);
        if (m_terminal && done == total)
            std::fputc('\n', stderr);
    }

private:
    bool m_terminal = ::isatty(STDERR_FILENO) == 1;
    std::string m_step;
    int m_shown = -1;
};

} // namespace

int main(int argc, char** argv) {
    import::Request request;
    try {
        request = import::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                           import::programFolder());
    } catch (const std::exception& e) {
        std::cerr << "computerdb-import: " << e.what() << '\n';
        return 2;
    }
    if (request.help) {
        std::cout << import::usageText();
        return 0;
    }
    try {
        ProgressPrinter progress;
        const import::Conversion done =
            import::convertAccessFile(request.source, request.target,
                                      [&](const std::string& step, size_t rows, size_t total) {
                                          progress(step, rows, total);
                                      });
        if (!done.backup.empty())
            std::cout << "Kept the Access original as " << done.backup << '\n';
        std::cout << "Converted " << done.source << " into " << done.target << ": "
                  << done.checksum.text() << ", checked against the Access file\n";
        for (const std::string& column : done.ignoredColumns)
            std::cout << "Not copied: the column \"" << column
                      << "\", which the program does not use\n";
        for (const std::string& price : done.inexactPrices)
            std::cout << "Warning: a price too long to keep exactly: " << price << '\n';
    } catch (const std::exception& e) {
        std::cerr << "computerdb-import: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
