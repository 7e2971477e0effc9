#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace importer {

// Prints how far each step of a conversion has come, for tables large enough
// to take a while.  On a terminal it rewrites one line at every percent;
// elsewhere (a log, a pipe) it prints a line at every tenth.
class ProgressPrinter {
public:
    // Tables smaller than this are done before progress would be worth showing.
    static constexpr size_t From = 5000;

    ProgressPrinter(std::FILE* out, bool terminal)
        : m_out(out)
        , m_terminal(terminal)
    {
    }

    void operator()(const std::string& step, size_t done, size_t total);

private:
    std::FILE* m_out;
    bool m_terminal;
    std::string m_step;
    int m_shown = -1;
};

} // namespace importer
