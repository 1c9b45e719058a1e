#pragma once
// A directory service of the tests' own on loopback. Each connection gets
// the next behaviour of the list (the last one repeats) once its request is
// in, and every request it brings is recorded.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class FakeDirectory {
public:
    // Answers and closes; keeps silent; closes at once; floods (the reply,
    // then '#' to 2 MiB, never closing); answers a byte every 100 ms.
    enum Kind { Answer, Silent, CloseAtOnce, Flood, Slow };
    struct Behaviour {
        Kind What = Answer;
        QByteArray Reply;
    };

    // On 127.0.0.1 at a free port; it must listen.
    explicit FakeDirectory(QList<Behaviour> behaviours) : FakeDirectory(std::move(behaviours), {}, 0)
    {
        if (!Listening())
            qFatal("fake directory cannot listen");
    }
    // At that address and port (0: a free one); Listening() says whether it
    // could.
    FakeDirectory(QList<Behaviour> behaviours, const QHostAddress &address, quint16 port)
        : Behaviours(std::move(behaviours))
    {
        Server.listen(address.isNull() ? QHostAddress(QHostAddress::LocalHost) : address, port);
        QObject::connect(&Server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = Server.nextPendingConnection()) {
                const Behaviour b = Behaviours[std::min<qsizetype>(Connections++, Behaviours.size() - 1)];
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, b, buffer] {
                    *buffer += s->readAll();
                    if (!buffer->contains("\n\n"))
                        return;
                    Requests << *buffer;
                    buffer->clear();
                    Serve(s, b);
                });
            }
        });
    }
    bool Listening() const { return Server.isListening(); }
    quint16 Port() const { return Server.serverPort(); }

    QList<QByteArray> Requests;
    int Connections = 0;

private:
    static void Serve(QTcpSocket *s, const Behaviour &b)
    {
        switch (b.What) {
        case Answer:
            s->write(b.Reply);
            s->disconnectFromHost();
            break;
        case CloseAtOnce:
            s->disconnectFromHost();
            break;
        case Silent:
            break;
        case Flood:
            s->write(b.Reply + QByteArray(2 * 1024 * 1024 - b.Reply.size(), '#'));
            break;
        case Slow: {
            auto *tick = new QTimer(s);
            auto sent = std::make_shared<qsizetype>(0);
            QObject::connect(tick, &QTimer::timeout, s, [s, sent, reply = b.Reply] {
                if (s->state() == QAbstractSocket::ConnectedState && *sent < reply.size())
                    s->write(reply.mid((*sent)++, 1));
            });
            tick->start(100);
            break;
        }
        }
    }

    QList<Behaviour> Behaviours;
    QTcpServer Server;
};

// One directory's servers at 127.0.0.2, 127.0.0.3, ... all on one port, as
// Servers.txt lists them. A server without behaviours is down: nothing
// listens at its address, so a connection there is refused.
class FakeDirectorySet {
public:
    using Behaviours = std::optional<QList<FakeDirectory::Behaviour>>;

    explicit FakeDirectorySet(const QList<Behaviours> &servers)
    {
        for (int attempt = 0; attempt < 20 && !Up; ++attempt) {
            Servers.clear();
            Hosts.clear();
            QTcpServer probe;
            if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0))
                continue;
            Port = probe.serverPort();
            probe.close();
            Up = true;
            for (qsizetype i = 0; i < servers.size(); ++i) {
                Hosts << QStringLiteral("127.0.0.%1").arg(i + 2);
                if (!servers[i]) {
                    Servers.push_back(nullptr);
                    continue;
                }
                Servers.push_back(std::make_unique<FakeDirectory>(*servers[i], QHostAddress(Hosts.last()), Port));
                Up = Up && Servers.back()->Listening();
            }
        }
        if (!Up)
            qFatal("fake directory servers cannot listen on one port");
    }
    FakeDirectory &operator[](qsizetype i) { return *Servers[size_t(i)]; }

    quint16 Port = 0;
    QStringList Hosts;

private:
    bool Up = false;
    std::vector<std::unique_ptr<FakeDirectory>> Servers;
};
