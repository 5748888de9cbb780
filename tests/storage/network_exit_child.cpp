// A program that ends while requests of its GUI thread are still under way,
// a server streaming their bodies, as the window does when the user quits
// during a catalogue search. Each of their network managers runs an HTTP
// thread that goes on delivering its own events through the application
// object and posting the replies' events to the GUI thread's event
// dispatcher until the manager goes: the managers must have gone before the
// application tears either down.
//
//   network_exit_child [REQUESTS] [--unchecked]
//
// Exits 0 when the network managers, and so their HTTP threads, had ended
// as the application's event dispatcher went, 3 when they had not; 2 when
// the requests did not get under way. --unchecked leaves that look out and
// lets the program end as it would: with the managers ending after the
// dispatcher, about one run in two hundred, eight at a time under load,
// crashed in an HTTP thread delivering an event through the departing
// application.

#include "storage/net.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

std::atomic<int> connections{0};

// Answers one request with a body that never ends, a piece every
// millisecond, until the client goes.
void stream(int socket)
{
    char request[4096];
    (void)::recv(socket, request, sizeof request, 0);
    static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    // Nothing the end of the program frees: the threads send to the last.
    static const char piece[1024] = {};
    if (::send(socket, head, sizeof head - 1, MSG_NOSIGNAL) > 0) {
        while (::send(socket, piece, sizeof piece, MSG_NOSIGNAL) > 0)
            ::usleep(1000);
    }
    ::close(socket);
}

// A server on 127.0.0.1 whose threads need nothing of Qt, so that it goes on
// sending while the application ends (a Qt thread would need the
// application as much as the HTTP threads do). Returns its port, 0 when it
// cannot listen.
quint16 startEndlessServer()
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listening, 128) != 0
        || ::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    std::thread([listening] {
        for (;;) {
            const int socket = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                return;
            ++connections;
            std::thread(stream, socket).detach();
        }
    }).detach();
    return ntohs(address.sin_port);
}

} // namespace

int main(int argc, char **argv)
{
    const int requests = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const bool checked = !(argc > 2 && std::strcmp(argv[2], "--unchecked") == 0);
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    const quint16 port = startEndlessServer();
    if (port == 0)
        return 2;

    for (int i = 0; i < requests; ++i) {
        [](QUrl url) -> QCoro::Task<> {
            try {
                co_await varmel::httpGet(std::move(url), std::chrono::seconds(60), varmel::kMaxFetchBodyBytes);
            } catch (...) {
            }
        }(QUrl(QStringLiteral("http://127.0.0.1:%1/stream?%2").arg(port).arg(i)));
    }
    const QDeadlineTimer limit(30'000);
    while (connections < requests) {
        if (limit.hasExpired())
            return 2;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // Let the bodies flow for a moment.
    const QDeadlineTimer flowing(50);
    while (!flowing.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    // Deleting a network manager waits for its HTTP thread; the thread's
    // managers go together, so this one gone means all of them have.
    const QPointer<QNetworkAccessManager> manager = &varmel::threadNetworkManager();
    if (checked) {
        QObject::connect(QCoreApplication::eventDispatcher(), &QObject::destroyed, [manager] {
            if (!manager)
                return;
            std::fputs("the network managers and their HTTP threads outlived the application's event dispatcher\n",
                       stderr);
            ::_exit(3);
        });
    }
    app.reset();
    return 0;
}
