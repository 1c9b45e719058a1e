#pragma once
// What the echo station decides, without sockets or timers: whom it may
// answer (a station registered at the sender's address, at most a few times
// a minute) and what it answers with (the picture received, at the size and
// in the format it came, with a caption drawn on it).
#include "directory/directorycore.h"
#include "exchange/receiver.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QImage>
#include <QRect>
#include <QString>

#include <deque>
#include <map>

namespace echo {

// The callsign the echo station is listed under.
inline const QString kCallsign = QStringLiteral("ECHOTEST");

// At most PerMinute answers to one address (an IPv6 /64 counts as one, as
// for the receiver's limits) in any 60 s.
class TAnswerRate {
public:
    explicit TAnswerRate(int perMinute, qint64 windowMs = 60 * 1000);
    // Whether an answer to that address may go now.
    bool Allowed(const QHostAddress &peer, qint64 nowMs) const;
    // An answer to that address goes now.
    void Record(const QHostAddress &peer, qint64 nowMs);
    // Addresses with answers still inside the window (memory held).
    int Tracked() const { return int(Sent.size()); }

private:
    void Forget(qint64 nowMs);
    int PerMinute;
    qint64 WindowMs;
    std::map<QString, std::deque<qint64>> Sent;
};

// The callsign registered at the sender's address in a station-format list
// (rows 1 to count), or empty when none is: the first row whose address is
// the sender's, IPv4-mapped and textual forms of one address alike. The
// echo station's own rows never count, so it never answers itself or
// another echo station.
QString RegisteredCallsign(const TStationList &list, int count, const QHostAddress &sender);

// What the caption says about a picture received.
struct TCaptionFacts {
    QString Call;        // the sender's callsign
    QDateTime Utc;       // when the picture was complete
    QSize Received;      // its size in pixels as it came
    qint64 Bytes = 0;    // its size on the wire
};

// The caption's two lines.
QString CaptionText(const TCaptionFacts &facts);
// Where the caption goes on a picture of that size: a band across the
// bottom, so the picture itself stays in view above it.
QRect CaptionBand(const QSize &picture);
// The picture with the caption drawn on it.
QImage Captioned(const QImage &picture, const TCaptionFacts &facts);

// The answer to one picture: the encoded picture for the port it came to,
// or why there is none.
struct TAnswer {
    QByteArray Bytes;
    QString Error;
    QSize Received;
};

// Decodes a picture received on the port of that kind, brings it to that
// port's size, captions it and encodes it for the same port. The bytes are
// a stranger's: the project's decoders bound what they may cost.
TAnswer MakeAnswer(exchange::PictureKind kind, const QByteArray &received, TCaptionFacts facts);

} // namespace echo
