#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench {

template <typename Work> double secondsOf(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times of the contenders of one benchmark, one sample per iteration each.
// Contenders run back to back inside every iteration, so the ratio of a pair
// is taken per iteration and then the median: drift of the machine between
// iterations cancels out.
class Samples {
public:
    void add(const std::string& contender, double seconds)
    {
        m_seconds[contender].push_back(seconds);
    }
    double median(const std::string& contender) const;
    double ratio(const std::string& contender, const std::string& baseline) const;
    // Per iteration, contender against the sum of the baselines.
    double ratioToSum(const std::string& contender,
                      const std::vector<std::string>& baselines) const;

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

// The table printed after the run: one line per goal, ready for the README.
struct SummaryLine {
    std::string measure;
    std::string statement;
    std::string ours;
    std::string qt;
    std::string goal;
    // Empty when the line has no goal of its own.
    std::string verdict;
};

void addSummary(SummaryLine line);
void printSummary();

std::string times(double ratio);
std::string verdict(bool met);

} // namespace bench
