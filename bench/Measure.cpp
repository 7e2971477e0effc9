/*
 * Keeps benchmark times per contender and reduces them to medians and per-iteration ratios. It
 * also collects the summary table's lines, which printSummary() prints as Markdown once all
 * benchmarks have run.
 */
#include "Measure.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

// Takes a copy, so sorting leaves the caller's samples in order. An empty list gives 0, and an
// even count gives the mean of the middle two; for example, {1, 3, 4, 9} gives 3.5.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<SummaryLine>& summary()
{
    static std::vector<SummaryLine> lines;
    return lines;
}

} // namespace

double Samples::median(const std::string& contender) const
{
    const auto found = m_seconds.find(contender);
    return found == m_seconds.end() ? 0 : medianOf(found->second);
}

double Samples::ratio(const std::string& contender, const std::string& baseline) const
{
    return ratioToSum(contender, {baseline});
}

// at() throws when a contender is unknown or a baseline has fewer samples than the contender. For
// example, top {2, 4} against baselines {1, 1} and {1, 3} gives ratios {1, 1}, so the median is 1.
double Samples::ratioToSum(const std::string& contender,
                           const std::vector<std::string>& baselines) const
{
    const auto& top = m_seconds.at(contender);
    std::vector<double> ratios;
    for (size_t i = 0; i < top.size(); ++i) {
        double bottom = 0;
        for (const auto& baseline : baselines)
            bottom += m_seconds.at(baseline).at(i);
        ratios.push_back(top[i] / bottom);
    }
    return medianOf(ratios);
}

void addSummary(SummaryLine line)
{
    auto& lines = summary();
    // A repeated benchmark replaces its earlier line.
    for (auto& existing : lines) {
        if (existing.measure == line.measure && existing.statement == line.statement) {
            existing = std::move(line);
            return;
        }
    }
    lines.push_back(std::move(line));
}

void printSummary()
{
    std::printf("\n| Measure | Statement | Ours | QSqlQueryModel | Goal | |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& line : summary())
        std::printf("| %s | %s | %s | %s | %s | %s |\n", line.measure.c_str(),
                    line.statement.c_str(), line.ours.c_str(), line.qt.c_str(), line.goal.c_str(),
                    line.verdict.c_str());
    std::fflush(stdout);
}

std::string times(double ratio)
{
    char text[32];
    // For example, 1.234 becomes "1.23 x".
    std::snprintf(text, sizeof text, "%.2f x", ratio);
    return text;
}

std::string verdict(bool met)
{
    return met ? "met" : "**missed**";
}

} // namespace bench
