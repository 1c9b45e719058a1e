#pragma once
// The station settings dialog. Its controls are the live settings: every part
// of the program reads the control it needs when it needs it.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

class TSetupDlg : public QDialog {
    Q_OBJECT
public:
    // Reads Servers.txt and Config.txt from the current directory and fills
    // the controls; throws TError when a file cannot be read.
    explicit TSetupDlg(QWidget *parent = nullptr);
    // Shows the dialog modally at first start (no Config.txt).
    void FormCreate();
    void OKBtnClick();
    // At OK: a warning box when the callsign is empty or still the
    // placeholder of a first start. OK goes on either way.
    void WarnOfPlaceholderCallsign();

    static QString ConfigFileName() { return QStringLiteral("Config.txt"); }
    static QString ServersFileName() { return QStringLiteral("Servers.txt"); }

    QStringList ConfigLines;
    QStringList ServerLines;
    // What reading the files had to cut (over-long lines), for the operator.
    QStringList ReadingCuts;

    QLineEdit *EditCall = nullptr;
    QLineEdit *InfoText = nullptr;
    QComboBox *EditServer = nullptr;
    QLineEdit *EditPort = nullptr;
    QLineEdit *EditPath = nullptr;
    QLineEdit *EditHeader = nullptr;
    QLineEdit *EditFooter = nullptr;
    QCheckBox *AutoTX = nullptr;
    QComboBox *AutoTXPage = nullptr;
    // The desk's own choices, kept in Telvoria.ini, in a column to the
    // right of the station settings.
    QCheckBox *ConnectAtStart = nullptr;
    QCheckBox *ArrivalSound = nullptr;
    QCheckBox *ArrivalNotification = nullptr;
    // The reply template of automatic answers: "(none)" and the files of
    // Templates/, listed again each time the dialog is shown.
    QComboBox *AutoTXTemplate = nullptr;
    void ListReplyTemplateChoices();
    QPushButton *OKBtn = nullptr;
    QPushButton *CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool ConfigExisted = false;
};

extern TSetupDlg *SetupDlg;
