#include "app/setupdlg.h"
#include "app/stationstatus.h"

#include "app/guard.h"
#include "base/settingsfile.h"
#include "app/sstvform.h"
#include "templates/replies.h"
#include "templates/replystore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cstring>

TSetupDlg *SetupDlg = nullptr;

namespace {
QLabel *AddLabel(QWidget *parent, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

template <class W>
W *Place(W *w, int x, int y, int width, int height)
{
    w->setGeometry(x, y, width, height);
    return w;
}

void AddBevel(QWidget *parent, int x, int y, int w, int h)
{
    auto *f = new QFrame(parent);
    f->setFrameStyle(QFrame::Box | QFrame::Sunken);
    f->setGeometry(x, y, w, h);
    f->lower();
}
} // namespace

TSetupDlg::TSetupDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Callsign"));
    // The station settings keep their places on the left; the desk's
    // choices take a column of their own beside them.
    setFixedSize(503, 336);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    AddBevel(this, 8, 8, 297, 105);
    AddBevel(this, 8, 120, 297, 41);
    AddBevel(this, 8, 168, 297, 73);
    AddBevel(this, 8, 248, 297, 41);

    // 1. The controls take their defaults.
    const StationConfig d = StationConfig::Defaults();
    AddLabel(this, QStringLiteral("Callsign"), 16, 16);
    EditCall = Place(new QLineEdit(d.Callsign, this), 72, 14, 81, 21);
    EditCall->setMaxLength(StationConfig::MaxCallsign);
    connect(EditCall, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Letters typed become capitals.
        const QString upper = text.toUpper();
        if (upper != text) {
            const int pos = EditCall->cursorPosition();
            EditCall->setText(upper);
            EditCall->setCursorPosition(pos);
        }
    });
    AddLabel(this, QStringLiteral("Information"), 16, 52);
    InfoText = Place(new QLineEdit(d.Information, this), 72, 48, 225, 21);
    AddLabel(this, QStringLiteral("Server "), 16, 86);
    EditServer = Place(new QComboBox(this), 72, 84, 153, 21);
    EditServer->setEditable(true);
    EditServer->setInsertPolicy(QComboBox::NoInsert);
    EditServer->setEditText(d.Server);
    AddLabel(this, QStringLiteral("Port"), 232, 88);
    EditPort = Place(new QLineEdit(d.Port, this), 256, 84, 41, 21);
    AddLabel(this, QStringLiteral("Save Path"), 16, 132);
    EditPath = Place(new QLineEdit(d.SavePath, this), 72, 130, 225, 21);
    AddLabel(this, QStringLiteral("Header"), 16, 179);
    EditHeader = Place(new QLineEdit(d.Header, this), 72, 176, 225, 21);
    AddLabel(this, QStringLiteral("Footer"), 16, 208);
    EditFooter = Place(new QLineEdit(d.Footer, this), 72, 208, 225, 21);
    AutoTX = Place(new QCheckBox(QStringLiteral("Auto Respond"), this), 32, 260, 97, 17);
    AddLabel(this, QStringLiteral("Send ->"), 160, 260);
    AutoTXPage = Place(new QComboBox(this), 208, 258, 81, 21);
    AutoTXPage->setEditable(true);
    AutoTXPage->setInsertPolicy(QComboBox::NoInsert);
    AutoTXPage->addItems({QStringLiteral("Page 1"), QStringLiteral("Page 2"), QStringLiteral("Page 3"),
                          QStringLiteral("Page 4"), QStringLiteral("Sequential")});
    AutoTXPage->setCurrentIndex(-1);
    AutoTXPage->setEditText(QStringLiteral("Page 1"));
    AddBevel(this, 312, 8, 183, 81);
    ConnectAtStart = Place(new QCheckBox(QStringLiteral("Connect at start"), this), 320, 16, 170, 17);
    ArrivalSound = Place(new QCheckBox(QStringLiteral("Sound on arrival"), this), 320, 40, 170, 17);
    ArrivalNotification = Place(new QCheckBox(QStringLiteral("Notify on arrival"), this), 320, 64, 170, 17);
    // The template drawn over each automatic answer (Telvoria.ini [Reply]).
    Place(new QLabel(QStringLiteral("Auto Respond template"), this), 320, 100, 170, 17);
    AutoTXTemplate = Place(new QComboBox(this), 320, 120, 170, 21);
    OKBtn = Place(new QPushButton(QStringLiteral("OK"), this), 55, 300, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = Place(new QPushButton(QStringLiteral("Cancel"), this), 183, 300, 75, 25);
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        Guarded([this] { OKBtnClick(); });
        // Auto Respond is kept in Telvoria.ini, whatever became of Config.txt.
        if (SSTVForm && SSTVForm->Replies) {
            if (AutoTXTemplate->count() > 0)
                SSTVForm->Replies->ChooseTemplate(AutoTXTemplate->currentIndex() <= 0 ? QString()
                                                                                       : AutoTXTemplate->currentText());
            else
                SSTVForm->Replies->SaveSettings();
        }
        WarnOfPlaceholderCallsign();
        accept(); // closes with OK also after an error
    });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    const std::pair<QObject *, const char *> named[] = {
        {EditCall, "EditCall"}, {InfoText, "InfoText"}, {EditServer, "EditServer"}, {EditPort, "EditPort"},
        {EditPath, "EditPath"}, {EditHeader, "EditHeader"}, {EditFooter, "EditFooter"}, {AutoTX, "AutoTX"},
        {AutoTXPage, "AutoTXPage"}, {OKBtn, "OKBtn"}, {CancelBtn, "CancelBtn"},
        {ConnectAtStart, "ConnectAtStart"}, {ArrivalSound, "ArrivalSound"},
        {ArrivalNotification, "ArrivalNotification"}, {AutoTXTemplate, "AutoTXTemplate"}};
    for (const auto &[object, name] : named)
        object->setObjectName(QLatin1String(name));
    setObjectName(QStringLiteral("SetupDlg"));

    // 2. The server list.
    QStringList cuts;
    ServerLines = ReadTextLines(ServersFileName(), &cuts);

    // 3. and 5. The stored settings. A replacement killed before its
    // rename leaves its temporary file: the settings themselves are whole.
    RemoveStaleReplacements(ConfigFileName());
    ConfigExisted = QFile::exists(ConfigFileName());
    StationConfig c = d;
    if (ConfigExisted) {
        ConfigLines = ReadTextLines(ConfigFileName(), &cuts);
        c = StationConfig::FromLines(ConfigLines);
    } else {
        // At first start the server offered is the first one Servers.txt
        // lists, so the defaults reach a service without typing.
        for (const QString &line : std::as_const(ServerLines))
            if (!line.trimmed().isEmpty()) {
                c.Server = line.trimmed();
                break;
            }
    }
    EditCall->setText(c.Callsign);
    InfoText->setText(c.Information);
    // 4. The drop-down list; the text stays what it is.
    EditServer->addItems(ServerLines);
    EditServer->setCurrentIndex(-1);
    EditServer->setEditText(c.Server);
    EditPort->setText(c.Port);
    EditHeader->setText(c.Header);
    EditFooter->setText(c.Footer);
    EditPath->setText(c.SavePath);
    ReadingCuts = cuts;
    // Auto Respond as it was left (Telvoria.ini [Reply]); without the
    // section, unticked with no entry chosen, as at every start before.
    const TReplySettings reply = ReadReplySettings(QDir::currentPath());
    AutoTX->setChecked(reply.AutoRespond);
    if (reply.Page >= 0)
        AutoTXPage->setCurrentIndex(reply.Page);

    if (SSTVForm && !ReadingCuts.isEmpty())
        SSTVForm->StationStatus->Notices().Set(TStationStatus::Topic::Settings, ReadingCuts.join(u' '),
                                               TStationStatus::Level::Warning);
    // 6. The callsign for the test card.
    if (SSTVForm) {
        const QByteArray call = EditCall->text().toLatin1().left(StationConfig::MaxCallsign);
        std::memset(SSTVForm->CallsignBuf, 0, sizeof SSTVForm->CallsignBuf);
        std::memcpy(SSTVForm->CallsignBuf, call.constData(), size_t(call.size()));
        // 7. The test card on transmit page 1.
        SSTVForm->DrawStartCard();
    }
}

void TSetupDlg::ListReplyTemplateChoices()
{
    // The files as they are now: templates are made and removed in their own
    // window while this dialog stays alive.
    const QString chosen = SSTVForm && SSTVForm->Replies ? SSTVForm->Replies->TemplateName
                                                         : ReadReplySettings(QDir::currentPath()).Template;
    AutoTXTemplate->clear();
    AutoTXTemplate->addItem(QStringLiteral("(none)"));
    AutoTXTemplate->addItems(ListReplyTemplates(QDir::currentPath()));
    int at = chosen.isEmpty() ? 0 : AutoTXTemplate->findText(chosen);
    if (at < 0) {
        // A chosen template whose file is gone stays chosen until changed;
        // its answers go out plain and say why.
        AutoTXTemplate->addItem(chosen);
        at = AutoTXTemplate->count() - 1;
    }
    AutoTXTemplate->setCurrentIndex(at);
}

void TSetupDlg::showEvent(QShowEvent *event)
{
    ListReplyTemplateChoices();
    QDialog::showEvent(event);
}

void TSetupDlg::FormCreate()
{
    if (!ConfigExisted)
        exec();
}

void TSetupDlg::WarnOfPlaceholderCallsign()
{
    // The settings are kept as they are; the operator only learns that other
    // stations would know this station by a name that is not its own.
    const QString call = EditCall->text().trimmed();
    QString text;
    if (call.isEmpty())
        text = QStringLiteral("No callsign is set. Other stations see your station without a name until you "
                              "enter your callsign in Setup > Callsign.");
    else if (call == StationConfig::Defaults().Callsign)
        text = QStringLiteral("The callsign %1 is only a placeholder. Other stations see your station as %1 until "
                              "you enter your own callsign in Setup > Callsign.")
                   .arg(call);
    if (text.isEmpty())
        return;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Telvoria"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("PlaceholderCallsignWarning"));
    box.exec();
}

void TSetupDlg::OKBtnClick()
{
    StationConfig c;
    c.Callsign = EditCall->text();
    c.Information = InfoText->text();
    c.Server = EditServer->currentText();
    c.Port = EditPort->text();
    c.Header = EditHeader->text();
    c.Footer = EditFooter->text();
    c.SavePath = EditPath->text();
    ConfigLines = c.ToLines();
    WriteTextLines(ConfigFileName(), ConfigLines);
    ForceFolder(EditPath->text());
}
