#pragma once
// The HTTP transport under ApiService: one request on a connection of its own.
//
// It lives in a module of its own (libvelmora_http, over Qt Network), loaded on
// a side thread: Qt Network and the libraries it pulls in (Kerberos, proxy
// discovery) took about 2 ms to load, all of it before the window's code could
// start. A request made while the module is still loading waits for it.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>

namespace velmora {

struct HttpRequest {
    QByteArray method; // "GET" or "PUT"
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout{};
};

struct HttpResponse {
    enum class Outcome {
        answered, // with an HTTP status, whatever it is
        timedOut, // nothing whole came back within the request's time-out
        failed,   // refused, name not found, TLS, dropped: `error` says which
    };
    Outcome outcome = Outcome::failed;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString error;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
};

// The name the module exports its transport under.
inline constexpr char kHttpTransportEntry[] = "velmora_http_transport";

// Where the module is looked for, in order, from the folder of the running
// executable: beside it (the build's programs), one folder up (the tests,
// one folder below them), and where it is installed relative to the program.
QStringList httpModuleCandidates(const QString &executableFolder);

struct HttpModule {
    HttpTransport *transport = nullptr; // null when it could not be loaded
    QString error;                      // why not, naming the places looked at
};
// Loads the first of `candidates` that exists (and never unloads it).
HttpModule loadHttpModule(const QStringList &candidates);

// Starts loading the module on a side thread, once.
void beginLoadingHttpTransport();
// Until beginLoadingHttpTransport() is called, or for at most `limit`,
// requests wait for the module without starting its load. The application
// holds the load until its first frame is painted: while a library loads, the
// loader's lock holds up every thread the window's thread starts.
void holdHttpTransportLoad(std::chrono::milliseconds limit);
// The transport, once its module is loaded (starting the load unless held).
// Throws ConnectionError when the module cannot be found or loaded.
QCoro::Task<HttpTransport *> httpTransport();

} // namespace velmora
