#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A go-between on a Unix socket of its own for a server's Unix socket, which
// counts the round trips of every connection through it: a client's bytes
// that follow bytes from the server (or that come first) start one.  What the
// program's own code says of its round trips is not asked: the wire shows them.
class RoundTripProxy {
public:
    // Listens in `folder` (made if missing) as the server does in `serverFolder`, on `port`.
    RoundTripProxy(const std::string& serverFolder, const std::string& folder, int port);
    ~RoundTripProxy();
    RoundTripProxy(const RoundTripProxy&) = delete;
    RoundTripProxy& operator=(const RoundTripProxy&) = delete;

    int roundTrips() const { return m_trips; }
    void reset() { m_trips = 0; }

private:
    void accept();
    void pump(int client);

    std::string m_server;
    std::string m_path;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_trips{0};
    std::vector<std::jthread> m_pumps;
    std::jthread m_acceptor;
};

} // namespace bench
