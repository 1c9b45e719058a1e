#pragma once
// The contact log: one ADIF 3.1 record for every picture received or sent,
// so the operator's logging program can take the exchanges in.
//
//   <save path>/Log.adi
//
// A header naming the program and its version, then one record per picture:
// CALL, QSO_DATE and TIME_ON (UTC), MODE SSTV, PROP_MODE INTERNET,
// STATION_CALLSIGN (the operator's own) and a COMMENT with the direction,
// the size and the kind of picture.
//
// Only ASCII is written (every other character becomes "?"), so a field's
// length counts its bytes and its characters alike, whatever a reader
// decodes the file as. "<" and ">" inside values become "?" as well: the
// format counts lengths, but some readers look for the next "<" instead.
//
// CALL is written only for a text that is a callsign (letters and digits,
// parts joined by "/", with at least one letter and one digit). "Unknown"
// (a sender not in the station list) or anything else that came over the
// network gets no CALL: the record then has no station to confirm, which a
// logging program shows as a contact to complete by hand instead of
// filing it, and perhaps uploading it, under a station that does not
// exist. The text as given is kept in COMMENT.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

namespace ContactLog {

struct TContact {
    QDateTime Time; // UTC
    bool Sent = false;
    QString Callsign; // the other station as it was looked up
    QString Station;  // the operator's own callsign
    qint64 Size = 0;  // bytes of the picture
    bool Large = false; // JPEG 2000 on the large port, else JPEG
    bool AutoAnswered = false;
};

QString FileName(); // "Log.adi"

// Whether the text is a callsign that a log can file a contact under.
bool IsCallsign(const QString &text);
// A value as written: ASCII only, without control characters, "<" or ">".
QByteArray Ascii(const QString &text);
// "<NAME:length>value"
QByteArray Field(const char *name, const QByteArray &value);

// The header, created at the given time (UTC), ending in <EOH>.
QByteArray Header(const QDateTime &created);
// One record, ending in <EOR> and a line break.
QByteArray Record(const TContact &c);
QString Comment(const TContact &c);

// Appends the record to the log, the header first when the file is new or
// empty. The save folder must exist; it is never made here. A write that
// fails is taken back, so the log never holds half a record. False with
// the reason when it cannot.
bool Append(const QString &path, const TContact &c, QString *error = nullptr);
// A whole log of these contacts, written under a temporary name and renamed
// into place only when complete.
bool WriteLog(const QString &path, const QList<TContact> &contacts, const QDateTime &created,
              QString *error = nullptr);

} // namespace ContactLog
