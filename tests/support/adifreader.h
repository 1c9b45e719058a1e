#pragma once
// An ADIF (.adi) reader of the tests' own, written from the format's rules
// and not from the program's writer, so the two can catch each other:
//  - a file whose first character is "<" has no header; otherwise the
//    header is the text before <EOH>, and may hold fields of its own;
//  - a field is <NAME:LENGTH> or <NAME:LENGTH:TYPE> followed by exactly
//    LENGTH characters of value; names and tags are case-insensitive;
//  - anything between fields is ignored; <EOR> ends a record.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

struct TAdif {
    bool HasHeader = false;
    QByteArray HeaderText;              // the free text before the header's fields
    QMap<QByteArray, QByteArray> Header; // upper-case names
    QList<QMap<QByteArray, QByteArray>> Records;
    QString Error; // empty when the whole file read well

    static TAdif Read(const QByteArray &bytes)
    {
        TAdif out;
        int at = 0;
        QMap<QByteArray, QByteArray> fields;
        bool inHeader = !bytes.startsWith('<');
        out.HasHeader = inHeader;
        if (inHeader) {
            const int first = bytes.indexOf('<');
            out.HeaderText = bytes.left(first < 0 ? bytes.size() : first);
        }
        for (;;) {
            const int open = bytes.indexOf('<', at);
            if (open < 0)
                break;
            const int close = bytes.indexOf('>', open);
            if (close < 0)
                return out.Fail("a tag without its '>'");
            const QList<QByteArray> parts = bytes.mid(open + 1, close - open - 1).split(':');
            const QByteArray name = parts[0].trimmed().toUpper();
            at = close + 1;
            if (parts.size() == 1) {
                if (name == "EOH") {
                    if (!inHeader)
                        return out.Fail("<EOH> outside a header");
                    out.Header = fields;
                    fields.clear();
                    inHeader = false;
                } else if (name == "EOR") {
                    if (inHeader)
                        return out.Fail("<EOR> inside the header");
                    out.Records << fields;
                    fields.clear();
                } else {
                    return out.Fail("a tag without a length: " + QString::fromLatin1(name));
                }
                continue;
            }
            if (parts.size() > 3 || name.isEmpty())
                return out.Fail("a malformed tag");
            bool ok = false;
            const int length = parts[1].toInt(&ok);
            if (!ok || length < 0)
                return out.Fail("a malformed length");
            if (at + length > bytes.size())
                return out.Fail("a value cut short: " + QString::fromLatin1(name));
            if (fields.contains(name))
                return out.Fail("a field given twice: " + QString::fromLatin1(name));
            fields[name] = bytes.mid(at, length);
            at += length;
        }
        if (inHeader)
            return out.Fail("no <EOH>");
        if (!fields.isEmpty())
            return out.Fail("fields after the last <EOR>");
        return out;
    }

private:
    TAdif &Fail(const QString &why)
    {
        Error = why;
        return *this;
    }
};
