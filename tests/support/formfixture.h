#pragma once
// Starts the real program in a fresh station folder for a behaviour test,
// and answers the modal dialogs it opens the way an operator would.
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

class TSSTVForm;
class QWidget;

struct StartOptions {
    // Lines of Config.txt; no value means there is no Config.txt (first start).
    std::optional<QStringList> ConfigLines = QStringList{
        "TEST1", "Testing", "localhost", "80", " Header", " Footer", "RXPics"};
    // Lines of Servers.txt; no value means the file is missing.
    std::optional<QStringList> ServerLines = QStringList{"localhost", "127.0.0.1"};
    // Telvoria.ini's [Network] PortMapping. A test never lets the program
    // ask a real router; only the router test, in namespaces of its own.
    bool PortMapping = false;
    // The picture listeners on this test's own loopback address; false
    // leaves them on every interface (in a network namespace of its own).
    bool LoopbackListeners = true;
    // An existing station folder to start in, as an earlier run left it:
    // nothing is written into it, the options above for files are unused.
    std::optional<QString> Folder;
};

// The loopback address this test process gives the program's picture
// listeners, so parallel tests never share a port.
QString TestListenAddress();

// Settings for a station whose directory service is the one on 127.0.0.1
// at that port (a test's own fake or slow service).
StartOptions DirectoryAt(quint16 port);

class FormFixture {
public:
    explicit FormFixture(const StartOptions &options = {});
    ~FormFixture();
    FormFixture(const FormFixture &) = delete;
    FormFixture &operator=(const FormFixture &) = delete;

    // Whether start-up reached the event loop's start.
    bool Started() const { return StartedOk; }
    TSSTVForm *Form() const;
    QString Folder() const { return Path; }
    QString FilePath(const QString &name) const { return QDir(Path).filePath(name); }

private:
    QTemporaryDir Dir;
    QString Path; // the station folder: Dir's, or the one given
    QString PreviousDir;
    bool StartedOk = false;
};

// Watches for modal windows (message boxes and dialogs) while the test waits
// on something else, and answers each with the given function. The texts of
// every message box seen are kept.
class ModalAnswerer {
public:
    // The answer gets the modal widget; the default closes it (Esc).
    explicit ModalAnswerer(std::function<void(QWidget *)> answer = {});
    ~ModalAnswerer();
    QStringList Texts() const;
    QStringList Titles() const;
    int Count() const;

private:
    struct State;
    State *S;
};

// The longest event-loop stall a behaviour test accepts: 200 ms, or
// TELVORIA_TEST_STALL_LIMIT_MS where code runs slower by design (the
// sanitized build sets it).
int StallLimitMs();

// Handles events until the loads and captures the window has under way are
// done and their pictures in place (or their errors shown); false when
// they are not done within the time.
bool WaitForWindowWork(TSSTVForm *form, int timeoutMs = 20000);

// Writes lines with CR LF endings.
void WriteLines(const QString &path, const QStringList &lines);
