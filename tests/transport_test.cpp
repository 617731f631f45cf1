// The stand-ins' HTTP client against servers named by certificates, which
// are trusted with nothing: a reply is held only up to its limit, whether
// the server announces its length or streams without end.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "cryptoapi/transport.h"
#include "http_server.h"
#include "win32/windows.h"

namespace {

// Answers one request with a body that does not end, until the client goes.
class EndlessServer {
public:
    // Binds to port 0 on the loopback address so the system picks a free port, which getsockname
    // then reads back into address. A failure is only recorded, so the test goes on and fails
    // later on its request.
    EndlessServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        port_ = ntohs(address.sin_port);
        // serve accepts a single connection, so only the first client that connects is answered.
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessServer()
    {
        // Shutting the listener down wakes an accept that is still waiting when no client came, so
        // the join below does not block. The listener is closed only after the thread is done with
        // it.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }
    long long sent() const { return sent_; }

private:
    void serve()
    {
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        char request[4096];
        if (read(client, request, sizeof request) > 0) {
            // An HTTP/1.0 head with no Content-Length: the body has no announced end, so the
            // client can only learn its size by counting what arrives.
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n\r\n";
            ssize_t n = write(client, head.data(), head.size());
            const std::string chunk(64 * 1024, '\x30');
            // Sends 64 KiB chunks until send fails, as it does once the client has closed, or
            // until 2^34 bytes have gone. MSG_NOSIGNAL turns a write to a closed peer into an
            // error return instead of a signal.
            while (n > 0 && sent_ < (1LL << 34)) {
                n = send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n > 0) sent_ += n;
            }
        }
        close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    // Atomic because the server thread adds to it while sent() may read it from the test thread.
    std::atomic<long long> sent_ {0};
    std::thread thread_;
};

// 102400 bytes, the most a reply body may hold.
constexpr std::size_t kLimit = 100 * 1024;

TEST(Transport, RepliesAreHeldOnlyUpToTheirLimit)
{
    struct Case {
        const char* name;
        std::size_t bodyBytes;
        bool ok;
    } cases[] = {
        {"a reply of exactly the limit", kLimit, true},
        {"one byte more, its length announced", kLimit + 1, false},
        {"far more, its length announced", 40 * kLimit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HttpServer server([&](const testsupport::HttpRequest&) {
            return testsupport::HttpReply {200, "application/pkix-crl", std::string(c.bodyBytes, 'x')};
        });
        // The last field of HttpLimits carries kLimit. Each case runs its own server; the reply of
        // exactly 102400 bytes is kept and the 102401-byte one is refused, so the limit is
        // inclusive.
        const HttpResult reply = httpTransfer(server.url() + "/list", {}, nullptr, HttpLimits {5000, 5000, true, kLimit});
        EXPECT_EQ(reply.ok, c.ok) << reply.error;
        if (c.ok) {
            EXPECT_EQ(reply.body.size(), c.bodyBytes);
        } else {
            // A refused reply keeps no partial body and reports ERROR_INVALID_DATA, with a message
            // that starts with the requested URL.
            EXPECT_TRUE(reply.body.empty());
            EXPECT_EQ(reply.winError, ERROR_INVALID_DATA);
            EXPECT_NE(reply.error.find(server.url() + "/list: the reply is larger than"), std::string::npos)
                << reply.error;
        }
    }
}

TEST(Transport, AReplyWithoutEndIsCutAtTheLimit)
{
    EndlessServer server;
    const HttpResult reply =
        httpTransfer(server.url(), "request", "application/ocsp-request", HttpLimits {20000, 5000, true, kLimit});
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.winError, ERROR_INVALID_DATA);
    EXPECT_NE(reply.error.find(server.url() + ": the reply is larger than"), std::string::npos) << reply.error;
}

}  // namespace
