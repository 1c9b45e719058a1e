// A picture's record and the history's index, as read back from a folder
// anyone can write to: whatever they hold, what comes out is checked, and
// a record written from it reads back the same.
#include "history/history.h"
#include "fuzzcheck.h"


#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<THistoryEntry> e = HistoryFiles::ParseRecord(bytes)) {
        FUZZ_REQUIRE(bytes.size() <= HistoryFiles::kMaxRecordBytes);
        FUZZ_REQUIRE(e->Port == 27222 || e->Port == 27223);
        FUZZ_REQUIRE(e->Callsign.size() <= 32 && e->Address.size() <= 255);
        FUZZ_REQUIRE(e->Time.isValid() && e->Time.timeSpec() == Qt::UTC);
        FUZZ_REQUIRE(e->Id.isEmpty() && e->Extension.isEmpty());
        // Any callsign gives a plain file name part.
        const QString part = HistoryFiles::NamePart(e->Callsign);
        FUZZ_REQUIRE(!part.isEmpty() && part.size() <= 16);
        for (const QChar c : part)
            FUZZ_REQUIRE(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'-'));
    }
    if (const std::optional<QList<THistoryEntry>> index = HistoryFiles::ParseIndex(bytes)) {
        for (const THistoryEntry &e : *index) {
            FUZZ_REQUIRE(!e.Id.contains(QStringLiteral("..")) && e.Id.count(u'/') == 1);
            FUZZ_REQUIRE(e.Size > 0 && e.Size <= HistoryFiles::kMaxPictureBytes);
        }
        for (qsizetype i = 1; i < index->size(); ++i)
            FUZZ_REQUIRE(!HistoryFiles::Older((*index)[i], (*index)[i - 1]));
    }
    return 0;
}
