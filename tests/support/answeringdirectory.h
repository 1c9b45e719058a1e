#pragma once
// A directory service of the test's own on loopback that answers each
// connection from a script of replies (with delays), and logging in to it
// through the real window. fakedirectory.h has the one with failure kinds.
#include "app/sstvform.h"

#include <QHostAddress>
#include <QList>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

// A directory service that answers each connection with the next reply of
// its list (the last repeats), after a delay, and records the requests.
class AnsweringDirectory {
public:
    struct Answer {
        QByteArray Reply;
        int DelayMs = 0;
    };
    explicit AnsweringDirectory(QList<Answer> answers) : Answers(std::move(answers))
    {
        if (!Server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            qFatal("fake directory cannot listen");
        QObject::connect(&Server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = Server.nextPendingConnection()) {
                const Answer a = Answers[std::min<qsizetype>(Connections++, Answers.size() - 1)];
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, a, buffer] {
                    *buffer += s->readAll();
                    if (!buffer->contains("\n\n"))
                        return;
                    Requests << *buffer;
                    buffer->clear();
                    QTimer::singleShot(a.DelayMs, s, [s, a] {
                        s->write(a.Reply);
                        s->disconnectFromHost();
                    });
                });
            }
        });
    }
    quint16 Port() const { return Server.serverPort(); }
    QList<QByteArray> Requests;
    int Connections = 0;

private:
    QList<Answer> Answers;
    QTcpServer Server;
};

// A station-format reply: each call at its address.
inline QByteArray StationReply(const QList<std::pair<QString, QString>> &stations)
{
    QByteArray r = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    for (const auto &[call, address] : stations)
        r += "#" + call.toLatin1() + ";" + address.toLatin1() + ";info;\n";
    return r;
}

// Logs in through the real Connect and waits for the list.
inline bool LogIn(TSSTVForm *f)
{
    f->ConnectButtonClick();
    return QTest::qWaitFor([f] { return !f->ConnectButton->isEnabled() && !f->DirectoryBusy; }, 10000);
}

// A Refresh through the real button's handler, and its list read.
inline bool Refresh(TSSTVForm *f)
{
    f->RefreshButtonClick();
    return QTest::qWaitFor([f] { return !f->DirectoryBusy; }, 10000);
}
