// The picture gallery opened on a history of 10,000 pictures (half JPEG 2000
// code streams of 512 by 384, half JPEG of 320 by 256):
//   - first_paint_ms: from the open until the list has painted once;
//   - first_screen_ms: until every thumbnail of the first screen is shown;
//   - longest_stall_ms: the longest time the event loop was held up (a 1 ms
//     heartbeat) from the open, through the first screen, and while the list
//     is scrolled to its end one page every 20 ms, each page's thumbnails
//     filling in (open_stall_ms: the same until the first screen is shown).
// Also the history's load at start (from the index, and rebuilt from the
// 10,000 records) and one thumbnail of each kind on this thread.
// And the gallery's filters on a history of 20,000 pictures (filter_ms:
// from the change of the filter until the rows are shown, answered by the
// history's index; rows: how many it shows).
//
//   bench_gallery [--pictures N] [google benchmark flags]
// The history is made once in a folder under the system's temporary folder.
#include "history/gallery.h"
#include "history/history.h"
#include "exchange/transfercodec.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {
int PictureCount = 10000;

QImage Card(int seed, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    QPainter p(&image);
    for (int i = 0; i < 8; ++i)
        p.fillRect(QRect(i * w / 8, 0, w / 8 + 1, h), QColor::fromHsv((seed * 37 + i * 45) % 360, 200, 230));
    p.setBrush(Qt::white);
    p.drawEllipse(QPoint(w / 2, h / 2), h / 3, h / 3);
    p.setFont(QFont(QStringLiteral("Liberation Sans"), 28, QFont::Bold));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("K%1").arg(seed));
    return image;
}

// The save folder holding the history; made once.
QString SaveFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("telvoria-bench-gallery-%1").arg(PictureCount));
    const QString root = QDir(folder).filePath(HistoryFiles::FolderName());
    if (QFile::exists(root + u'/' + HistoryFiles::IndexName()))
        return folder;
    QDir(root).removeRecursively();
    QDir().mkpath(folder);
    // Twenty different pictures, used in turn: what costs is the decoding of
    // each thumbnail, the same for every copy.
    QList<QByteArray> large, small;
    for (int i = 0; i < 10; ++i) {
        large << exchange::EncodeJ2K(Card(i, exchange::kLargeWidth, exchange::kLargeHeight));
        small << exchange::EncodeJpeg(Card(i + 10, exchange::kSmallWidth, exchange::kSmallHeight));
    }
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QList<THistoryEntry> entries;
    for (int i = 0; i < PictureCount; ++i) {
        THistoryEntry e;
        e.Direction = i % 5 == 4 ? THistoryDirection::Sent : THistoryDirection::Received;
        e.Time = start.addSecs(qint64(i) * 1337);
        e.Callsign = QStringLiteral("K%1AB").arg(i % 97);
        e.Address = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250);
        e.Port = i % 2 ? exchange::kSmallPort : exchange::kLargePort;
        if (!HistoryFiles::WriteEntry(root, e, i % 2 ? small[i % 10] : large[i % 10]))
            qFatal("cannot write the history");
        entries << e;
    }
    HistoryFiles::WriteIndex(root, entries);
    return folder;
}

// A history of n pictures for the filters: small stand-ins for pictures
// (no thumbnail is made), 97 stations, one picture every 1337 s (about 300
// days for 20,000). Made once.
QString FilterFolder(int n)
{
    const QString folder = QDir::temp().filePath(QStringLiteral("telvoria-bench-filter-%1").arg(n));
    const QString root = QDir(folder).filePath(HistoryFiles::FolderName());
    if (QFile::exists(root + u'/' + HistoryFiles::IndexName()))
        return folder;
    QDir(root).removeRecursively();
    QDir().mkpath(folder);
    const QByteArray bytes = QByteArray("\xFF\xD8", 2) + QByteArray(200, 'p');
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QList<THistoryEntry> entries;
    for (int i = 0; i < n; ++i) {
        THistoryEntry e;
        e.Direction = i % 5 == 4 ? THistoryDirection::Sent : THistoryDirection::Received;
        e.Time = start.addSecs(qint64(i) * 1337);
        e.Callsign = QStringLiteral("K%1AB").arg(i % 97);
        e.Address = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250);
        e.Port = exchange::kSmallPort;
        if (!HistoryFiles::WriteEntry(root, e, bytes))
            qFatal("cannot write the history");
        entries << e;
    }
    HistoryFiles::WriteIndex(root, entries);
    return folder;
}

// The rows of the list's first screen.
QList<int> FirstScreen(QListView *view)
{
    QList<int> rows;
    const QRect area = view->viewport()->rect();
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        if (!r.intersects(area))
            break;
        rows << row;
    }
    return rows;
}

bool AllShown(TGalleryModel *model, const QList<int> &rows)
{
    for (int row : rows)
        if (!model->HasThumbnail(row))
            return false;
    return !rows.isEmpty();
}

class Heartbeat {
public:
    Heartbeat()
    {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(1);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            Longest = std::max(Longest, Beat.nsecsElapsed());
            Beat.restart();
        });
        Beat.start();
        Timer.start();
    }
    double LongestMs()
    {
        Longest = std::max(Longest, Beat.nsecsElapsed());
        return double(Longest) / 1e6;
    }

private:
    QTimer Timer;
    QElapsedTimer Beat;
    qint64 Longest = 0;
};

class PaintWatch : public QObject {
public:
    qint64 FirstAt = -1;
    QElapsedTimer *Clock = nullptr;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && FirstAt < 0)
            FirstAt = Clock->nsecsElapsed();
        return false;
    }
};

void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void BM_GalleryOpen(benchmark::State &state)
{
    const QString folder = SaveFolder();
    THistory history;
    history.Open(folder);
    history.WaitForIdle();
    if (history.Entries().size() != PictureCount) {
        state.SkipWithError("the history did not load whole");
        return;
    }
    double firstPaint = 0, firstScreen = 0, stall = 0, openStall = 0, scrollFill = 0;
    for (auto _ : state) {
        Heartbeat heartbeat;
        QElapsedTimer clock;
        clock.start();
        TGalleryWindow window(&history);
        PaintWatch watch;
        watch.Clock = &clock;
        window.View->viewport()->installEventFilter(&watch);
        window.show();
        while (watch.FirstAt < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const QList<int> first = FirstScreen(window.View);
        while (!AllShown(window.Model, first))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents(); // their paint
        const double screenMs = double(clock.nsecsElapsed()) / 1e6;
        openStall = std::max(openStall, heartbeat.LongestMs());

        // Scrolled to the end a page at a time; each page fills in.
        QScrollBar *bar = window.View->verticalScrollBar();
        QElapsedTimer scroll;
        scroll.start();
        while (bar->value() < bar->maximum()) {
            bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep()));
            Spin(20);
        }
        const QList<int> last = [&] {
            QList<int> rows;
            const QRect area = window.View->viewport()->rect();
            for (int row = window.Model->rowCount() - 1; row >= 0; --row) {
                if (!window.View->visualRect(window.Model->index(row, 0)).intersects(area))
                    break;
                rows << row;
            }
            return rows;
        }();
        while (!AllShown(window.Model, last))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::processEvents();
        firstPaint = std::max(firstPaint, double(watch.FirstAt) / 1e6);
        firstScreen = std::max(firstScreen, screenMs);
        scrollFill = std::max(scrollFill, double(scroll.nsecsElapsed()) / 1e6);
        stall = std::max(stall, heartbeat.LongestMs());
        state.counters["first_screen_thumbnails"] = double(first.size());
    }
    state.counters["first_paint_ms"] = firstPaint;
    state.counters["first_screen_ms"] = firstScreen;
    state.counters["longest_stall_ms"] = stall;
    state.counters["open_stall_ms"] = openStall;
    state.counters["scroll_to_end_ms"] = scrollFill;
    state.counters["pictures"] = double(PictureCount);
}

// The history's load at start, on the history's worker: from the index.
void BM_HistoryLoadFromIndex(benchmark::State &state)
{
    const QString root = QDir(SaveFolder()).filePath(HistoryFiles::FolderName());
    for (auto _ : state) {
        bool rebuilt = true;
        benchmark::DoNotOptimize(HistoryFiles::Load(root, &rebuilt));
        if (rebuilt)
            state.SkipWithError("the index was not trusted");
    }
}

// ... and rebuilt from every record, as after a change by hand.
void BM_HistoryRebuildFromRecords(benchmark::State &state)
{
    const QString root = QDir(SaveFolder()).filePath(HistoryFiles::FolderName());
    for (auto _ : state)
        benchmark::DoNotOptimize(HistoryFiles::Scan(root));
}

void BM_Thumbnail(benchmark::State &state)
{
    const QString root = QDir(SaveFolder()).filePath(HistoryFiles::FolderName());
    const QList<THistoryEntry> entries = HistoryFiles::Load(root);
    const THistoryEntry &e = entries[state.range(0) ? 1 : 0]; // 0: JPEG 2000, 1: JPEG
    const QString path = HistoryFiles::PicturePath(root, e);
    for (auto _ : state)
        benchmark::DoNotOptimize(TGalleryModel::MakeThumbnail(path, e.Extension));
    state.SetLabel(e.Extension == QLatin1String("jpg") ? "JPEG 320x256" : "JPEG 2000 512x384");
}

// The gallery's filters on 20,000 pictures: 0 callsign, 1 days, 2 both.
void BM_GalleryFilter(benchmark::State &state)
{
    constexpr int kPictures = 20000;
    THistory history;
    history.Open(FilterFolder(kPictures));
    history.WaitForIdle();
    if (history.Entries().size() != kPictures) {
        state.SkipWithError("the history did not load whole");
        return;
    }
    TGalleryModel model(&history);
    bool applied = false;
    QObject::connect(&model, &TGalleryModel::FilterApplied, [&applied] { applied = true; });
    const QDate first(2026, 3, 1);
    int turn = 0;
    for (auto _ : state) {
        // Another question each time, so none is answered from before.
        const QString call = QStringLiteral("K%1").arg(10 + turn % 9);
        const QDate from = first.addDays(turn % 30), to = from.addDays(6);
        ++turn;
        THistoryFilter filter;
        if (state.range(0) != 1)
            filter.Callsign = call;
        if (state.range(0) != 0) {
            filter.From = from;
            filter.To = to;
        }
        QElapsedTimer clock;
        clock.start();
        applied = false;
        model.SetFilter(filter);
        while (!applied)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        state.counters["rows"] = double(model.rowCount());
        if (!model.IndexError().isEmpty())
            state.SkipWithError(qPrintable(model.IndexError()));
    }
    state.counters["pictures"] = double(kPictures);
    state.SetLabel(state.range(0) == 0 ? "callsign" : state.range(0) == 1 ? "days" : "callsign and days");
}

// The heartbeat with nothing to do: the stalls the machine itself causes.
void BM_IdleEventLoop(benchmark::State &state)
{
    for (auto _ : state) {
        Heartbeat heartbeat;
        Spin(3000);
        state.counters["longest_stall_ms"] = heartbeat.LongestMs();
    }
}
} // namespace

BENCHMARK(BM_Thumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryLoadFromIndex)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HistoryRebuildFromRecords)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IdleEventLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_GalleryFilter)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_GalleryOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--pictures") == 0) {
            PictureCount = std::max(1, std::atoi(argv[i + 1]));
            for (int j = i; j + 2 <= argc; ++j)
                argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
