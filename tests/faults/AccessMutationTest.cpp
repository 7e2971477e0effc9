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
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define CDB_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CDB_UNDER_ASAN 1
#endif
#endif

#ifdef CDB_UNDER_ASAN
// The children read thousands of files; with the default quarantine every
// freed block stays unused and each read maps fresh memory.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}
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

// A mutant as the few bytes it changes, so that the file need not be
// rewritten whole for each one: bytes written over the original, or the
// length it is cut to.
struct Mutant {
    std::vector<std::pair<size_t, std::string>> writes;
    size_t length;

    bool changes(const std::string& original) const
    {
        if (length < original.size())
            return true;
        return std::any_of(writes.begin(), writes.end(), [&](const auto& w) {
            return original.compare(w.first, w.second.size(), w.second) != 0;
        });
    }
};

Mutant mutate(const std::string& original, Mutation kind, SplitMix& random)
{
    Mutant mutant{{}, original.size()};
    const size_t page = pageSizeOf(original);
    switch (kind) {
    case Mutation::Byte: {
        // Most pages of a small file are empty: aim at bytes that say something.
        size_t at = random.below(original.size());
        for (int tries = 0; tries < 32 && original[at] == 0; ++tries)
            at = random.below(original.size());
        const auto changed =
            static_cast<char>(original[at] ^ static_cast<char>(1 + random.below(255)));
        mutant.writes.emplace_back(at, std::string(1, changed));
        break;
    }
    case Mutation::Truncation:
        mutant.length = random.below(original.size());
        if (random.below(2) == 0)
            mutant.length -= mutant.length % page;
        break;
    case Mutation::PageSwap: {
        const size_t pages = original.size() / page;
        const size_t a = random.below(pages);
        const size_t b = (a + 1 + random.below(pages - 1)) % pages;
        mutant.writes.emplace_back(a * page, original.substr(b * page, page));
        mutant.writes.emplace_back(b * page, original.substr(a * page, page));
        break;
    }
    }
    return mutant;
}

// The file of one fixture's mutants: the fixture, with one mutant at a time.
class MutantFile {
public:
    MutantFile(const std::string& path, const std::string& original)
        : m_original(original)
        , m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (m_fd < 0 || !put(0, original))
            throw std::runtime_error("cannot write " + path);
    }
    ~MutantFile() { ::close(m_fd); }
    MutantFile(const MutantFile&) = delete;
    MutantFile& operator=(const MutantFile&) = delete;

    void apply(const Mutant& mutant)
    {
        for (const auto& [at, bytes] : mutant.writes)
            put(at, bytes);
        if (::ftruncate(m_fd, static_cast<off_t>(mutant.length)) != 0)
            throw std::runtime_error("cannot cut the mutant short");
    }
    void undo(const Mutant& mutant)
    {
        for (const auto& write : mutant.writes)
            put(write.first, m_original.substr(write.first, write.second.size()));
        put(mutant.length, m_original.substr(mutant.length));
    }

private:
    bool put(size_t at, const std::string& bytes)
    {
        return ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
               static_cast<ssize_t>(bytes.size());
    }

    const std::string& m_original;
    int m_fd;
};

struct Outcome {
    enum Kind { Read, Refused, Unspecific, Crashed, Hung, Noisy } kind = Read;
    std::string detail;
};

bool writeAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A child that reads the file at `path` each time it is asked and answers
// with the outcome; one child serves many mutants, as a fork for each would
// cost more than the reading.  Its standard output and error go to a file
// that must stay empty.  It is replaced when it hangs or dies.  A damaged
// file may make libmdb allocate without bound, so its address space is
// limited where the sanitizer allows.
class Reader {
public:
    explicit Reader(std::string path)
        : m_path(std::move(path))
        , m_noise(std::tmpfile())
    {
        if (!m_noise)
            throw std::runtime_error("no temporary file");
    }
    ~Reader()
    {
        stop(false);
        std::fclose(m_noise);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Outcome read()
    {
        if (m_pid < 0)
            start();
        Outcome outcome;
        std::string answer;
        if (!writeAll(m_ask, "?") || !receive(answer, outcome)) {
            stop(outcome.kind == Outcome::Hung);
            return outcome;
        }
        const long noise = ::lseek(::fileno(m_noise), 0, SEEK_END);
        if (noise > 0) {
            ::ftruncate(::fileno(m_noise), 0);
            outcome.kind = Outcome::Noisy;
            outcome.detail = std::to_string(noise) + " bytes on standard output or error";
        } else if (answer[0] == 'R') {
            outcome.kind = Outcome::Read;
        } else if (answer[0] == 'X' && faults::isSpecificRefusal(answer.substr(1))) {
            outcome.kind = Outcome::Refused;
        } else {
            outcome.kind = Outcome::Unspecific;
            outcome.detail = answer;
        }
        return outcome;
    }

    // Ends the child and returns the largest resident size any child reached.
    long finish()
    {
        stop(false);
        return m_peak;
    }

private:
    void start()
    {
        int ask[2];
        int tell[2];
        if (::pipe(ask) != 0 || ::pipe(tell) != 0)
            throw std::runtime_error("no pipe");
        std::fflush(nullptr);
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("no fork");
        if (m_pid == 0) {
            ::close(ask[1]);
            ::close(tell[0]);
            ::dup2(::fileno(m_noise), STDOUT_FILENO);
            ::dup2(::fileno(m_noise), STDERR_FILENO);
#ifndef CDB_UNDER_ASAN
            const rlimit limit{1ul << 30, 1ul << 30};
            ::setrlimit(RLIMIT_AS, &limit);
#endif
            char request = 0;
            while (::read(ask[0], &request, 1) == 1) {
                std::string answer;
                try {
                    const std::string refusal = faults::readAccessFile(m_path);
                    answer = (refusal.empty() ? "R" : "X") + refusal;
                } catch (const std::exception& e) {
                    answer = std::string("U") + e.what();
                }
                const auto size = static_cast<std::uint32_t>(answer.size());
                if (!writeAll(tell[1], std::string(reinterpret_cast<const char*>(&size), 4)) ||
                    !writeAll(tell[1], answer))
                    break;
            }
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(tell[1]);
        m_ask = ask[1];
        m_tell = tell[0];
    }

    // Reads one answer within the hang limit; false, with the outcome set, when
    // the child hung or died.
    bool receive(std::string& answer, Outcome& outcome)
    {
        const auto deadline = Clock::now() + HangAfter;
        std::string bytes;
        while (bytes.size() < 4 ||
               bytes.size() < 4 + *reinterpret_cast<const std::uint32_t*>(bytes.data())) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            pollfd wait{m_tell, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) == 0) {
                outcome.kind = Outcome::Hung;
                outcome.detail = "no answer within 2 s";
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_tell, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                outcome.kind = Outcome::Crashed;
                outcome.detail = "the reader died";
                return false;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
        answer = bytes.substr(4);
        if (answer.empty() || answer[0] == 'U') {
            outcome.kind = Outcome::Crashed;
            outcome.detail = "unexpected exception: " + answer;
            return false;
        }
        return true;
    }

    void stop(bool kill)
    {
        if (m_pid < 0)
            return;
        if (kill)
            ::kill(m_pid, SIGKILL);
        ::close(m_ask);
        ::close(m_tell);
        int status = 0;
        rusage usage{};
        ::wait4(m_pid, &status, 0, &usage);
        m_peak = std::max(m_peak, usage.ru_maxrss);
        m_pid = -1;
    }

    std::string m_path;
    std::FILE* m_noise;
    pid_t m_pid = -1;
    int m_ask = -1;
    int m_tell = -1;
    long m_peak = 0;
};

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

    int counts[6] = {};
    long peak = 0;
    int changed = 0;
    const auto started = Clock::now();
    for (size_t f = 0; f < fixtures.size(); ++f) {
        const std::string original = faults::readFile(fixtures[f].string());
        MutantFile file(path, original);
        Reader reader(path);
        SplitMix random{f + 1};
        for (int m = 0; m < MutantsPerFixture; ++m) {
            const auto kind = m % 10 < 6   ? Mutation::Byte
                              : m % 10 < 8 ? Mutation::Truncation
                                           : Mutation::PageSwap;
            Mutant mutant = mutate(original, kind, random);
            // Two empty pages swapped change nothing: try others.
            for (int tries = 0; tries < 8 && !mutant.changes(original); ++tries)
                mutant = mutate(original, kind, random);
            changed += mutant.changes(original);
            file.apply(mutant);
            const Outcome outcome = reader.read();
            ++counts[outcome.kind];
            if (outcome.kind != Outcome::Read && outcome.kind != Outcome::Refused) {
                // Kept for reproducing with the reader alone.
                if (const char* keep = std::getenv("CDB_KEEP_MUTANTS"))
                    fs::copy_file(path,
                                  std::string(keep) + "/" + fixtures[f].stem().string() + "-" +
                                      std::to_string(m) + ".accdb",
                                  fs::copy_options::overwrite_existing);
                ADD_FAILURE() << fixtures[f].filename() << " mutant " << m << ": "
                              << outcome.detail;
            }
            file.undo(mutant);
        }
        peak = std::max(peak, reader.finish());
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
