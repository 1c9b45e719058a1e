#include "directory/directorycore.h"

#include "base/ansitext.h"
#include "base/errors.h"

#include <algorithm>
#include <limits>

TDirectoryRequest ChooseDirectoryRequest(bool monitorMode, bool loggingOut)
{
    if (monitorMode)
        return TDirectoryRequest::List;
    return loggingOut ? TDirectoryRequest::LogOut : TDirectoryRequest::LogIn;
}

bool TextToInt(const QString &text, int32_t &value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return false;
    // Accumulate as a negative number so that the lowest value fits too.
    int64_t v = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
        if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

int32_t TextToIntOrThrow(const QString &text)
{
    int32_t value = 0;
    if (!TextToInt(text, value))
        throw TError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

uint16_t DirectoryConnectPort(const QString &portText)
{
    int32_t value = 0;
    if (!TextToInt(portText, value) || value < 1 || value > 65535)
        return 80;
    return static_cast<uint16_t>(value);
}

QByteArray BuildDirectoryRequest(TDirectoryRequest kind, const TDirectorySettings &settings)
{
    // The port is converted for every request, so a bad port text stops the
    // log-out as well, before anything is written.
    const int32_t port = TextToIntOrThrow(settings.PortText);
    const QByteArray call = StringToAnsi(QString(settings.Call).remove(u' '));
    const QByteArray info = StringToAnsi(settings.Info).replace(" ", "%20");
    const QByteArray server = StringToAnsi(settings.Server);
    const QByteArray portText = QByteArray::number(port);

    QByteArray r;
    switch (kind) {
    case TDirectoryRequest::LogIn:
        r = "GET /cgi-bin/rodix.pl?call=" + call + "&text=" + info + " HTTP/1.0\nREFERER: " + portText +
            "\nHost: " + server + "\n\n";
        break;
    case TDirectoryRequest::LogOut:
        r = "GET /cgi-bin/rodix.pl?call=" + call + "&text=logout HTTP/1.0\nREFERER: off\nHost: " + server +
            "\n\n";
        break;
    case TDirectoryRequest::List:
        r = "GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: " + portText + "\nHost: " + server + "\n\n";
        break;
    }
    return r;
}

void TReplyCollector::Append(const QByteArray &piece)
{
    const qsizetype room = MaxBytes - Data.size();
    if (piece.size() > room) {
        Data.append(piece.constData(), room);
        WasCut = true;
    } else {
        Data.append(piece);
    }
}

void TReplyCollector::Clear()
{
    Data.clear();
    WasCut = false;
}

bool DirectoryReplyFailed(const QByteArray &reply)
{
    return !DirectoryReplyFailure(reply).isEmpty();
}

QString DirectoryReplyFailure(const QByteArray &reply)
{
    if (reply.isEmpty())
        return QStringLiteral("closed without a reply");
    const QString status = DirectoryReplyStatusFailure(reply);
    return status.isEmpty() ? DirectoryReplyIncomplete(reply) : status;
}

QString DirectoryReplyStatusFailure(const QByteArray &reply)
{
    // "HTTP/" digit "." digit, one space, three digits: a status line. Any
    // other start is no status line, and the reply is read as it is.
    if (reply.size() < 12 || !reply.startsWith("HTTP/"))
        return QString();
    auto digit = [&](qsizetype i) { return reply[i] >= '0' && reply[i] <= '9'; };
    if (!digit(5) || reply[6] != '.' || !digit(7) || reply[8] != ' ' || !digit(9) || !digit(10) || !digit(11))
        return QString();
    if (reply.size() > 12 && reply[12] != ' ' && reply[12] != '\r' && reply[12] != '\n')
        return QString();
    if (reply[9] == '2')
        return QString();
    return QStringLiteral("HTTP status %1").arg(QLatin1String(reply.mid(9, 3)));
}

namespace {

// A whole number of at most maxDigits decimal digits, else -1.
qint64 Digits(QByteArrayView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return -1;
    qint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The largest well-formed Content-Length among the header lines, or -1.
// A malformed one says nothing, as from a service that sent none.
qint64 ContentLength(QByteArrayView header)
{
    qint64 length = -1;
    for (qsizetype start = 0; start < header.size();) {
        qsizetype end = header.indexOf('\n', start);
        if (end < 0)
            end = header.size();
        const QByteArrayView line = header.sliced(start, end - start);
        start = end + 1;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.first(colon).trimmed().compare("content-length", Qt::CaseInsensitive) != 0)
            continue;
        length = std::max(length, Digits(line.sliced(colon + 1).trimmed(), 15));
    }
    return length;
}

} // namespace

QString DirectoryReplyIncomplete(const QByteArray &reply)
{
    // Only a reply with a status line has header lines that say anything.
    if (reply.startsWith("HTTP/")) {
        qsizetype end = reply.indexOf("\r\n\r\n");
        qsizetype bodyStart = end + 4;
        const qsizetype lfEnd = reply.indexOf("\n\n");
        if (lfEnd >= 0 && (end < 0 || lfEnd < end)) {
            end = lfEnd;
            bodyStart = lfEnd + 2;
        }
        // No end of the header at all: the length line may be what was lost,
        // and the count line below needs a body; read as it came.
        if (end >= 0) {
            const qint64 length = ContentLength(QByteArrayView(reply).first(end));
            const qint64 body = reply.size() - bodyStart;
            if (length >= 0 && body < length)
                return QStringLiteral("reply cut short: %1 of %2 bytes").arg(body).arg(length);
        }
    }
    // The list's body, where the list reading finds it: after CR LF CR LF.
    const qsizetype headerEnd = reply.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return QString();
    const QByteArrayView body = QByteArrayView(reply).sliced(headerEnd + 4);
    const qsizetype firstEnd = body.indexOf('\n');
    const QByteArrayView first = firstEnd < 0 ? body : body.first(firstEnd);
    if (!first.endsWith(';'))
        return QString();
    const qint64 count = Digits(first.chopped(1), 9);
    if (count < 0)
        return QString();
    // A station line holds its callsign's and its information's ";"; a line
    // cut inside the information is no station.
    qint64 rows = 0;
    for (qsizetype start = firstEnd + 1; firstEnd >= 0 && start < body.size() && rows < count;) {
        qsizetype end = body.indexOf('\n', start);
        if (end < 0)
            end = body.size();
        if (body.sliced(start, end - start).count(';') >= 2)
            ++rows;
        start = end + 1;
    }
    if (rows < count)
        return QStringLiteral("reply cut short: %1 of %2 stations").arg(rows).arg(count);
    return QString();
}

QStringList DirectoryServerOrder(const QString &inUse, const QStringList &listed)
{
    const QString current = inUse.trimmed();
    if (current.isEmpty())
        return {inUse};
    QStringList names;
    for (const QString &line : listed) {
        const QString name = line.trimmed();
        if (name.isEmpty() || names.contains(name, Qt::CaseInsensitive))
            continue;
        names << name;
    }
    qsizetype at = -1;
    for (qsizetype i = 0; i < names.size() && at < 0; ++i)
        if (names[i].compare(current, Qt::CaseInsensitive) == 0)
            at = i;
    QStringList order{inUse};
    for (qsizetype i = 1; i <= names.size() && order.size() < MaxDirectoryServers; ++i) {
        const QString &name = names[(at + i) % names.size()];
        if (name.compare(current, Qt::CaseInsensitive) != 0)
            order << name;
    }
    return order;
}

TStationList::TStationList()
{
    SetCell(0, 0, QStringLiteral("Callsign"));
    SetCell(2, 0, QStringLiteral("Information"));
    SetCell(2, 1, QStringLiteral("NOT Connected !"));
}

QString TStationList::Cell(int col, int row) const
{
    if (col < 0 || col > 2 || row < 0 || row >= Texts.size())
        return QString();
    return Texts[row][col];
}

void TStationList::SetCell(int col, int row, const QString &text)
{
    if (col < 0 || col > 2 || row < 0 || row >= MaxRows)
        return;
    if (row >= Texts.size())
        Texts.resize(row + 1);
    Texts[row][col] = text;
}

void TStationList::SetRowCount(int rows)
{
    Rows = std::clamp(rows, 2, MaxStations + 1);
}

QString StationsOnLineLabel(int32_t stations)
{
    return QStringLiteral("SSTV Stations On Line = ") + QString::number(stations);
}

namespace {
constexpr qsizetype kCallChars = 9;
constexpr qsizetype kAddressChars = 49;
constexpr qsizetype kInfoChars = 99;
} // namespace

TReplyOutcome ApplyDirectoryReply(TStationList &list, const QByteArray &reply, bool monitorMode,
                                  int32_t stationCount)
{
    TReplyOutcome out;
    const qsizetype nul = reply.indexOf('\0');
    const QByteArray t = nul < 0 ? reply : reply.left(nul);
    out.Text = t;
    const qsizetype len = t.size();

    // Position of the next c at or after from, or the end of the text.
    auto next = [&](char c, qsizetype from) -> qsizetype {
        if (from >= len)
            return len;
        const qsizetype i = t.indexOf(c, from);
        return i < 0 ? len : i;
    };
    // The field after the separator at sep, up to the next ";": its text
    // (cut to max characters) and the position of the ";" that ends it.
    auto field = [&](qsizetype sep, qsizetype max, qsizetype &end) -> QString {
        const qsizetype start = std::min(sep + 1, len);
        end = next(';', start);
        return AnsiToString(t.mid(start, std::min(end - start, max)));
    };

    qsizetype p = 0;
    if (monitorMode) {
        const qsizetype headerEnd = t.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            // No body: nothing to list.
            p = len;
        } else {
            const qsizetype h = headerEnd + 3;
            const qsizetype k = next(';', h);
            // A first line that is only a count ("3;") is passed over.
            const qsizetype q = (k + 1 < len && t[k + 1] == '\n') ? next(';', k + 1) : k + 1;
            // The LF at h bounds this search, so p never falls before it.
            p = t.lastIndexOf('\n', std::min(q, len - 1));
        }
    }

    int32_t row = std::clamp<int32_t>(stationCount, 1, TStationList::MaxStations + 1);
    bool first = true;
    do {
        if (!monitorMode)
            p = next('#', p);
        else if (!first)
            p = next('\n', p);
        first = false;

        qsizetype end = 0;
        list.SetCell(0, row, field(p, kCallChars, end));
        if (!monitorMode)
            list.SetCell(1, row, field(end, kAddressChars, end));
        list.SetCell(2, row, field(end, kInfoChars, end));
        p = end;
        ++row;
    } while (p < len && row < TStationList::MaxRows);

    // The last pass filled the row after the last station.
    const int32_t stations = row - 2;
    if (stations == 0) {
        list.SetCell(0, 1, QString());
        list.SetCell(2, 1, QStringLiteral("No Stations On Line"));
    } else {
        list.SetRowCount(stations + 1);
    }
    out.StationCount = stations;
    out.Label = StationsOnLineLabel(stations);
    return out;
}
