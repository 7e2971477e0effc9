/*
 * Prints a line when the step changes or its percent reaches a new mark: every percent on a
 * terminal, every ten percent elsewhere.
 */
#include "ProgressPrinter.h"

namespace importer {

void ProgressPrinter::operator()(const std::string& step, size_t done, size_t total)
{
    // Since From is above zero, this also keeps total from being zero in the division below.
    if (total < From)
        return;
    const int percent = static_cast<int>(done * 100 / total);
    const int every = m_terminal ? 1 : 10;
    if (step == m_step && percent / every == m_shown / every)
        return;
    m_step = step;
    m_shown = percent;
    std::fprintf(m_out, "%s%s %zu of %zu products (%d%%)%s", m_terminal ? "\r" : "", step.c_str(),
                 done, total, percent, !m_terminal || done >= total ? "\n" : "");
    std::fflush(m_out);
}

} // namespace importer
