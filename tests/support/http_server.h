// A small HTTP/1.1 server on 127.0.0.1 with a free port, for tests. Each
// request is answered by the handler on the server's own thread; the server
// stops when destroyed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct HttpRequest {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
};

struct HttpReply {
    int status = 200;  // 0: the connection closes without a reply, as a server that is down
    std::string contentType = "application/octet-stream";
    std::string body;
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    // record: keep every request for requests(); a server that answers
    // without end (a fuzzer's) keeps none.
    explicit HttpServer(Handler handler, bool record = true);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<HttpRequest> requests() const;

private:
    void serve();
    void answer(int client);

    Handler handler_;
    bool record_ = true;
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace testsupport
