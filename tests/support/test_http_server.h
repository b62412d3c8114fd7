#pragma once
// A real HTTP server for tests, on a free loopback port and its own threads.
// Routes are matched on the method and the raw path exactly as the client sent
// it (percent-encoding kept); each answers with a chosen status, Content-Type,
// body and delay. Every request that arrives is recorded as it came: method,
// raw target, path and query, headers, body bytes and the client's port (one
// port per connection).
//
//   TestHttpServer server;
//   server.on("GET", "/api/v1/health", {.body = R"({"status":"ok"})"});
//   ... call server.baseUrl() ...
//   QCOMPARE(server.requests().at(0).rawQuery, "page=0&size=80");

#include <httplib.h>

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

struct RecordedRequest {
    std::string method;
    std::string target;   // raw request target, e.g. "/api/v1/tasks?page=0&size=80"
    std::string rawPath;  // the target before '?'
    std::string rawQuery; // the target after '?', or ""
    httplib::Headers headers;
    std::string body = {};
    int remotePort = 0;

    bool hasHeader(const std::string &name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string &name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    // How many times a header arrived (a header sent twice is a fault too).
    std::size_t headerCount(const std::string &name) const { return headers.count(name); }
};

struct Answer {
    int status = 200;
    std::string body = {};
    std::string contentType = "application/json"; // empty: no Content-Type header at all
    std::chrono::milliseconds delay{0};            // before answering; cut short by stop()
    std::vector<std::pair<std::string, std::string>> headers = {}; // further response headers
};

class TestHttpServer {
public:
    using Handler = std::function<Answer(const RecordedRequest &)>;

    TestHttpServer()
    {
        m_server.set_tcp_nodelay(true);
        auto handle = [this](const httplib::Request &request, httplib::Response &response) {
            serve(request, response);
        };
        m_server.Get(".*", handle);
        m_server.Put(".*", handle);
        m_server.Post(".*", handle);
        m_server.Delete(".*", handle);
        m_server.Patch(".*", handle);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw std::runtime_error("test server: no free loopback port");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is a no-op until the accept loop runs, so wait for it.
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~TestHttpServer() { stop(); }
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    int port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // Unknown routes answer 404 with an empty body.
    void on(const std::string &method, const std::string &rawPath, Answer answer)
    {
        on(method, rawPath, [answer = std::move(answer)](const RecordedRequest &) { return answer; });
    }
    void on(const std::string &method, const std::string &rawPath, Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_routes[{method, rawPath}] = std::move(handler);
    }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    RecordedRequest lastRequest() const
    {
        std::lock_guard lock(m_mutex);
        if (m_requests.empty()) throw std::logic_error("test server: no request arrived");
        return m_requests.back();
    }
    void clearRequests()
    {
        std::lock_guard lock(m_mutex);
        m_requests.clear();
    }

    // Ends delays at once, closes the listening socket and joins the threads.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void serve(const httplib::Request &request, httplib::Response &response)
    {
        RecordedRequest r;
        r.method = request.method;
        r.target = request.target;
        const auto q = r.target.find('?');
        r.rawPath = r.target.substr(0, q);
        r.rawQuery = q == std::string::npos ? std::string() : r.target.substr(q + 1);
        r.headers = request.headers;
        r.body = request.body;
        r.remotePort = request.remote_port;

        Handler handler;
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(r);
            auto it = m_routes.find({r.method, r.rawPath});
            if (it != m_routes.end()) handler = it->second;
        }
        const Answer answer = handler ? handler(r) : Answer{.status = 404, .contentType = {}};
        if (answer.delay.count() > 0) {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, answer.delay, [this] { return m_stopping; });
        }
        response.status = answer.status;
        for (const auto &[name, value] : answer.headers) response.set_header(name.c_str(), value);
        if (answer.contentType.empty())
            response.body = answer.body;
        else
            response.set_content(answer.body, answer.contentType.c_str());
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    std::vector<RecordedRequest> m_requests;
};

} // namespace velmora::test
