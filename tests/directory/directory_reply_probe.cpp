// Reads one directory reply on standard input and tells how the program's
// directory core takes it: "failure", or "list N" with the number of
// stations a station-format reading lists. The service's tests use it to
// check each of its answers against the real client.
#include "directory/directorycore.h"

#include <cstdio>

int main()
{
    QByteArray reply;
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0 && reply.size() <= TReplyCollector::MaxBytes)
        reply.append(buffer, qsizetype(n));
    TReplyCollector collector;
    collector.Append(reply);
    if (DirectoryReplyFailed(collector.Bytes())) {
        std::puts("failure");
        return 0;
    }
    TStationList list;
    const TReplyOutcome out = ApplyDirectoryReply(list, collector.Bytes(), false, 1);
    std::printf("list %d\n", out.StationCount);
    return 0;
}
