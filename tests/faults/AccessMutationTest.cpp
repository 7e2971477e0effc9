#include "AccessReading.h"
#include "Commands.h"
#include "TestData.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define CDB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CDB_UNDER_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int MutantsPerFixture = 1000;
constexpr auto HangAfter = std::chrono::seconds(2);

// A fixed sequence, so that every run tries the same mutants.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

enum class Mutation { Byte, Truncation, PageSwap };

// Jet 3 files (Access 97) have pages of 2 KB, later ones of 4 KB.
size_t pageSizeOf(const std::string& bytes)
{
    return bytes.size() > 0x14 && bytes[0x14] == 0 ? 2048 : 4096;
}

std::string mutate(const std::string& original, Mutation kind, SplitMix& random)
{
    std::string bytes = original;
    const size_t page = pageSizeOf(original);
    switch (kind) {
    case Mutation::Byte: {
        // Most pages of a small file are empty: aim at bytes that say something.
        size_t at = random.below(bytes.size());
        for (int tries = 0; tries < 32 && bytes[at] == 0; ++tries)
            at = random.below(bytes.size());
        bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + random.below(255)));
        break;
    }
    case Mutation::Truncation: {
        size_t length = random.below(bytes.size());
        if (random.below(2) == 0)
            length -= length % page;
        bytes.resize(length);
        break;
    }
    case Mutation::PageSwap: {
        const size_t pages = bytes.size() / page;
        const size_t a = random.below(pages);
        const size_t b = (a + 1 + random.below(pages - 1)) % pages;
        std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(a * page),
                         bytes.begin() + static_cast<std::ptrdiff_t>((a + 1) * page),
                         bytes.begin() + static_cast<std::ptrdiff_t>(b * page));
        break;
    }
    }
    return bytes;
}

struct Outcome {
    enum Kind { Read, Refused, Unspecific, Crashed, Hung, Noisy } kind = Read;
    std::string detail;
    long peakKilobytes = 0;
};

// Reads the file in a child that must answer within the hang limit and write
// nothing on standard error; a damaged file may make libmdb allocate without
// bound, so the child's address space is limited where the sanitizer allows.
Outcome readInChild(const std::string& path, std::FILE* errors)
{
    std::fflush(nullptr);
    ::ftruncate(::fileno(errors), 0);
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("no pipe");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("no fork");
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(::fileno(errors), STDOUT_FILENO);
        ::dup2(::fileno(errors), STDERR_FILENO);
#ifndef CDB_UNDER_ASAN
        const rlimit limit{1ul << 30, 1ul << 30};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        std::string answer;
        try {
            const std::string refusal = faults::readAccessFile(path);
            answer = (refusal.empty() ? "R" : "X") + refusal;
        } catch (const std::exception& e) {
            answer = std::string("U") + e.what();
        }
        const ssize_t written = ::write(fds[1], answer.data(), answer.size());
        ::_exit(written < 0 ? 3 : 0);
    }
    ::close(fds[1]);
    Outcome outcome;
    std::string answer;
    const auto deadline = Clock::now() + HangAfter;
    bool hung = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) == 0) {
            hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    outcome.peakKilobytes = usage.ru_maxrss;
    std::fflush(errors);
    const long noise = ::lseek(::fileno(errors), 0, SEEK_END);
    if (hung) {
        outcome.kind = Outcome::Hung;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty() ||
               answer[0] == 'U') {
        outcome.kind = Outcome::Crashed;
        outcome.detail =
            WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : answer;
    } else if (noise > 0) {
        outcome.kind = Outcome::Noisy;
        outcome.detail = std::to_string(noise) + " bytes on standard error";
    } else if (answer[0] == 'R') {
        outcome.kind = Outcome::Read;
    } else {
        outcome.detail = answer.substr(1);
        outcome.kind =
            faults::isSpecificRefusal(outcome.detail) ? Outcome::Refused : Outcome::Unspecific;
    }
    return outcome;
}

// Every fixture, a thousand mutants each: single bytes changed, the file cut
// short, two pages swapped.  None may hang, crash, print, or be refused
// without saying what to do.
TEST(AccessMutants, AreReadOrRefusedWithAMessageQuicklyAndQuietly)
{
    std::vector<fs::path> fixtures;
    for (const auto& entry : fs::directory_iterator(CDB_ACCESS_FIXTURES))
        if (entry.path().extension() == ".accdb" || entry.path().extension() == ".mdb")
            fixtures.push_back(entry.path());
    std::sort(fixtures.begin(), fixtures.end());
    ASSERT_FALSE(fixtures.empty());

    const testdata::TempDir folder("access-mutants");
    const std::string path = folder.file("mutant.accdb");
    std::unique_ptr<std::FILE, decltype(&std::fclose)> errors(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(errors);

    int counts[6] = {};
    long peak = 0;
    int changed = 0;
    const auto started = Clock::now();
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const std::string original = faults::readFile(fixtures[f].string());
        SplitMix random{f + 1};
        for (int m = 0; m < MutantsPerFixture; ++m) {
            const auto kind = m % 10 < 6   ? Mutation::Byte
                              : m % 10 < 8 ? Mutation::Truncation
                                           : Mutation::PageSwap;
            std::string bytes = mutate(original, kind, random);
            // Two empty pages swapped change nothing: try others.
            for (int tries = 0; tries < 8 && bytes == original; ++tries)
                bytes = mutate(original, kind, random);
            changed += bytes != original;
            faults::writeFile(path, bytes);
            const Outcome outcome = readInChild(path, errors.get());
            ++counts[outcome.kind];
            peak = std::max(peak, outcome.peakKilobytes);
            if (outcome.kind != Outcome::Read && outcome.kind != Outcome::Refused) {
                // Kept for reproducing with the reader alone.
                if (const char* keep = std::getenv("CDB_KEEP_MUTANTS"))
                    faults::writeFile(std::string(keep) + "/" + fixtures[f].stem().string() + "-" +
                                          std::to_string(m) + ".accdb",
                                      bytes);
                ADD_FAILURE() << fixtures[f].filename() << " mutant " << m << ": "
                              << outcome.detail;
            }
        }
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    const int total = static_cast<int>(fixtures.size()) * MutantsPerFixture;
    // A mutant the same as its fixture would prove nothing.
    EXPECT_EQ(changed, total);
    EXPECT_LT(peak, 512 * 1024) << "kilobytes at the peak";
    std::printf("access mutation loop: %zu fixtures x %d mutants (60%% bytes changed, 20%% "
                "truncations, 20%% page swaps) in %lld s: %d read, %d refused with a specific "
                "message, %d refused vaguely, %d hangs over 2 s, %d crashes or sanitizer "
                "reports, %d printed on standard output or error, peak memory %ld MiB\n",
                fixtures.size(), MutantsPerFixture, static_cast<long long>(seconds),
                counts[Outcome::Read], counts[Outcome::Refused], counts[Outcome::Unspecific],
                counts[Outcome::Hung], counts[Outcome::Crashed], counts[Outcome::Noisy],
                peak / 1024);
}

} // namespace
