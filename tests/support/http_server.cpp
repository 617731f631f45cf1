/*
 * Runs a loopback HTTP/1.1 server on one background thread that accepts and answers clients one at
 * a time. serve waits on the listening socket and a wake pipe; answer reads one request, records
 * it under mutex_ when asked to, passes it to the handler and writes the reply, and serve then
 * closes the connection. The destructor stops the thread through the pipe before closing the
 * descriptors, so none is closed while serve may still poll it.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace testsupport {

namespace {

// Only the reason phrase depends on this; any other status still goes out with its own number and
// the word Status.
const char* reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

bool readSome(int fd, std::string& data)
{
    pollfd p {fd, POLLIN, 0};
    // Each wait lasts ten seconds (poll takes milliseconds); a timeout, an error, end of stream
    // and a failed read all report false, and the request is then dropped.
    if (::poll(&p, 1, 10000) <= 0) return false;  // a stuck client is dropped
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

HttpServer::HttpServer(Handler handler, bool record) : handler_(std::move(handler)), record_(record)
{
    // Port 0 is left in addr, so bind picks a free port; getsockname then reads back which one.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int pipeFds[2];
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot start the test HTTP server");
    port_ = ntohs(addr.sin_port);
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    // Started last, once every descriptor is valid, since serve uses them at once.
    thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer()
{
    const char stop = 'x';
    // One byte on the pipe wakes the poll in serve, which returns; the join must come before the
    // closes below.
    ssize_t ignored = ::write(wakeWrite_, &stop, 1);
    (void)ignored;
    thread_.join();
    ::close(listener_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::vector<HttpRequest> HttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpServer::serve()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop byte wins over a pending client, so a client still waiting at destruction is
        // never answered.
        if (fds[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void HttpServer::answer(int client)
{
    std::string data;
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!readSome(client, data)) return;
    }
    HttpRequest request;
    const std::string head = data.substr(0, headerEnd);
    const auto firstSpace = head.find(' ');
    // Request line example: "POST /ocsp HTTP/1.1" gives firstSpace 4, secondSpace 10 and path
    // substr(5, 5) = "/ocsp".
    const auto secondSpace = head.find(' ', firstSpace + 1);
    request.method = head.substr(0, firstSpace);
    request.path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::size_t contentLength = 0;
    // Header lines start after the first CRLF; the last one runs to the end of head, which
    // excludes the blank line.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        const std::size_t next = head.find("\r\n", pos + 2);
        const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (strcasecmp(name.c_str(), "Content-Length") == 0) contentLength = std::stoul(value);
            if (strcasecmp(name.c_str(), "Content-Type") == 0) request.contentType = value;
        }
        pos = next;
    }
    request.body = data.substr(headerEnd + 4);
    // Bytes that arrived with the headers count toward Content-Length; with no such header the
    // body is whatever came with them.
    while (request.body.size() < contentLength) {
        std::string more;
        if (!readSome(client, more)) return;
        request.body += more;
    }
    // Recorded before the handler runs, so a request answered with status 0 still shows up in
    // requests().
    if (record_) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    // Nothing is written; serve then closes the socket, which the client sees as a server that is
    // down.
    if (reply.status == 0) return;
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                           "\r\nContent-Type: " + reply.contentType +
                           "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < response.size()) {
        // MSG_NOSIGNAL keeps a client that has hung up from raising SIGPIPE; a short send loops on
        // the rest.
        const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace testsupport
