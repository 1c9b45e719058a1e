#include "app/application.h"

#include "history/gallery.h"
#include "app/guard.h"
#include "app/setupdlg.h"
#include "app/sstvform.h"
#include "app/thumbs.h"
#include "app/windows.h"
#include "editor/addtext.h"
#include "editor/setpen.h"

#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <algorithm>

void ShowErrorBox(const QString &message)
{
    static TErrorBoxQueue queue;
    static QPointer<QMessageBox> open;
    if (!queue.Post(message)) {
        if (open) {
            open->setInformativeText(queue.LaterText());
            if (auto *later = open->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
                later->setTextFormat(Qt::PlainText);
        }
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok,
                    QApplication::activeWindow());
    // Messages quote names and texts from peers and files: never markup.
    box.setTextFormat(Qt::PlainText);
    open = &box;
    box.exec();
    queue.Closed();
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    Guarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

void FinishTelvoria()
{
    delete SetupDlg;
    SetupDlg = nullptr;
    delete SetPen;
    SetPen = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    delete AddText;
    AddText = nullptr;
    delete Thumbs;
    Thumbs = nullptr;
    delete SSTVForm;
    SSTVForm = nullptr;
    delete Splash1;
    Splash1 = nullptr;
}

namespace {
constexpr qint64 kSplashPauseMs = 1000;
} // namespace

bool StartTelvoria()
{
    try {
        Splash1 = new TSplash1;
        Splash1->show();
        QCoreApplication::processEvents();
        // The splash stands alone for 1,000 ms. The main window is built
        // meanwhile, hidden, and shown when the pause is over: the operator
        // sees the same order, and waits for the building only where it
        // takes longer than the pause.
        QElapsedTimer pause;
        pause.start();
        QCoreApplication::setApplicationName(QStringLiteral("Telvoria"));
        // Every window shows the icon of the desktop entry (an SVG: the
        // window system's Qt SVG plugins draw it).
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/telvoria.svg")));
        QGuiApplication::setDesktopFileName(QStringLiteral("telvoria"));
        // The layout is in pixels for the classic dialog fonts; these are
        // their metric-compatible stand-ins.
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
        QFont::insertSubstitution(QStringLiteral("MS Serif"), QStringLiteral("Liberation Serif"));
        QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
        // Every window is laid out in pixels for this font, dialogs too.
        QApplication::setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
        SSTVForm = new TSSTVForm;
        QThread::msleep(std::max<qint64>(0, kSplashPauseMs - pause.elapsed()));
        SSTVForm->show();
        Thumbs = new TThumbs(SSTVForm);
        AddText = new TAddText;
        AboutBox = new TAboutBox;
        SetPen = new TSetPen;
        SetupDlg = new TSetupDlg;
        SetupDlg->FormCreate();
        SSTVForm->ContinueSaveNumbers();
        SSTVForm->Gallery->Start();
        SSTVForm->RestoreDesk();
        return true;
    } catch (const TError &e) {
        ShowErrorBox(e.message());
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    }
    FinishTelvoria();
    return false;
}

int RunTelvoria(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the ending decides when the loop stops
    if (StartTelvoria() && !SSTVForm->Terminated())
        app.exec();
    FinishTelvoria();
    return 0;
}
