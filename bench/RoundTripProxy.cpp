/*
 * Copies bytes both ways between Unix socket clients and a server's Unix socket, and counts the
 * round trips it sees. The constructor binds the listening socket and then starts the acceptor
 * thread. That thread polls for clients and gives each one its own pump thread, which connects to
 * the server and relays its traffic. Every thread checks m_stop between 50 ms polls, so the
 * destructor sets the flag and then waits for the threads to return before it closes and unlinks
 * the socket.
 */
#include "RoundTripProxy.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace bench {

namespace {

sockaddr_un address(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy below includes the terminating NUL, so the path must be shorter than sun_path.
    if (path.size() >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

// All of `bytes`, or false when the other side is gone.
bool writeAll(int socket, const char* bytes, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(socket, bytes, static_cast<size_t>(size));
        // An interrupted write is retried, while a zero or failed write means the peer is gone.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // A partial write moves on past the bytes already sent and loops for the rest.
        bytes += n;
        size -= n;
    }
    return true;
}

} // namespace

RoundTripProxy::RoundTripProxy(const std::string& serverFolder, const std::string& folder, int port)
    : m_server(serverFolder + "/.s.PGSQL." + std::to_string(port))
    , m_path(folder + "/.s.PGSQL." + std::to_string(port))
{
    ::mkdir(folder.c_str(), 0700);
    ::unlink(m_path.c_str());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = address(m_path);
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listener, 16) != 0)
        throw std::runtime_error("cannot listen on " + m_path + ": " + std::strerror(errno));
    m_acceptor = std::jthread([this] { accept(); });
}

RoundTripProxy::~RoundTripProxy()
{
    m_stop = true;
    // The acceptor is joined first so that nothing emplaces into m_pumps while it is cleared.
    // Clearing the jthreads joins each pump, and each pump ends within one poll of m_stop.
    m_acceptor.join();
    m_pumps.clear();
    ::close(m_listener);
    ::unlink(m_path.c_str());
}

void RoundTripProxy::accept()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        // The 50 ms timeout limits how long a stop takes to be noticed, and timeouts and errors
        // simply loop again.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client >= 0)
            m_pumps.emplace_back([this, client] { pump(client); });
    }
}

void RoundTripProxy::pump(int client)
{
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un a = address(m_server);
    // When the server can't be reached, the client is closed so that it sees the connection end.
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        if (server >= 0)
            ::close(server);
        return;
    }
    // Whether the server spoke last: the client's next bytes then start a trip.
    bool serverSpoke = true;
    char buffer[65536];
    while (!m_stop) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0)
            continue;
        bool gone = false;
        for (int side = 0; side < 2 && !gone; ++side) {
            // A hangup or error also leads to a read, which then returns 0 or -1 and ends the
            // pump.
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(p[side].fd, buffer, sizeof buffer);
            if (n <= 0) {
                gone = true;
                break;
            }
            // For example, the client sends a query (trip 1), the server answers, and the client
            // sends again (trip 2). Two client reads in a row with no server bytes between them
            // count once.
            if (side == 0 && serverSpoke)
                ++m_trips;
            serverSpoke = side == 1;
            gone = !writeAll(side == 0 ? server : client, buffer, n);
        }
        if (gone)
            break;
    }
    ::close(client);
    ::close(server);
}

} // namespace bench
