// The main window on a dark desktop theme. The theme gives light text on
// dark grounds; the window's own colours (pastel panels, coloured status
// texts, the station list) must never pair with the theme's half of a pair.
// Every text is checked against the ground it is really drawn on (the
// colour most of its place on screen shows), in every colour state the
// program puts the status fields, the list and the status bar in.
#include "formfixture.h"

#include "app/sstvform.h"
#include "app/stationstatus.h"
#include "app/statuscolours.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <cmath>

namespace {

// A dark theme as desktops ship them: light text on dark grounds.
QPalette DarkPalette()
{
    QPalette p;
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, QColor(45, 45, 48)},       {QPalette::WindowText, QColor(230, 230, 230)},
        {QPalette::Base, QColor(30, 30, 30)},         {QPalette::AlternateBase, QColor(45, 45, 48)},
        {QPalette::Text, QColor(230, 230, 230)},      {QPalette::Button, QColor(55, 55, 58)},
        {QPalette::ButtonText, QColor(230, 230, 230)}, {QPalette::ToolTipBase, QColor(30, 30, 30)},
        {QPalette::ToolTipText, QColor(230, 230, 230)}, {QPalette::Highlight, QColor(42, 130, 218)},
        {QPalette::HighlightedText, QColor(255, 255, 255)}, {QPalette::Light, QColor(80, 80, 80)},
        {QPalette::Midlight, QColor(65, 65, 65)},     {QPalette::Mid, QColor(40, 40, 40)},
        {QPalette::Dark, QColor(25, 25, 25)},         {QPalette::Shadow, QColor(0, 0, 0)},
        {QPalette::PlaceholderText, QColor(160, 160, 160)},
    };
    for (const auto &[role, colour] : roles)
        p.setColor(role, colour);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, QColor(150, 150, 150));
    return p;
}

double Luminance(const QColor &c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

// The WCAG contrast ratio, 1 (none) to 21 (black on white).
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG's least contrast for bold text of this size; the status colours the
// program shows (red, fuchsia) reach it on white, and a theme's light text
// on a pastel panel, or blue on a dark ground, falls far below it.
constexpr double kLeastContrast = 3.0;

// The colour most pixels of the rect show.
QColor Ground(const QImage &shot, const QRect &rect)
{
    QHash<QRgb, int> counts;
    const QRect r = rect & shot.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

// The colour a widget draws its text in.
QColor TextColour(const QWidget *w)
{
    QPalette::ColorRole role = QPalette::WindowText;
    if (qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTableWidget *>(w))
        role = QPalette::Text;
    else if (qobject_cast<const QAbstractButton *>(w) && !qobject_cast<const QCheckBox *>(w) &&
             !qobject_cast<const QRadioButton *>(w))
        role = QPalette::ButtonText;
    return w->palette().color(QPalette::Active, role);
}

QString TextOf(const QWidget *w)
{
    if (auto *l = qobject_cast<const QLabel *>(w))
        return l->text();
    if (auto *b = qobject_cast<const QAbstractButton *>(w))
        return b->text();
    if (auto *e = qobject_cast<const QLineEdit *>(w))
        return e->text();
    return QString();
}

// Every visible text of the window against the ground it is drawn on; the
// failures, one line each.
QStringList Unreadable(TSSTVForm *f, const QString &state)
{
    QCoreApplication::processEvents();
    const QImage shot = f->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = shot.devicePixelRatio();
    QStringList out;
    auto check = [&](QWidget *w, const QString &name, const QColor &text) {
        const QRect at(w->mapTo(f, QPoint(0, 0)) * scale, w->size() * scale);
        const QColor ground = Ground(shot, at);
        const double ratio = Contrast(text, ground);
        if (ratio < kLeastContrast)
            out << QStringLiteral("%1: %2 %3 on %4 (%5)")
                       .arg(state, name, text.name(), ground.name())
                       .arg(ratio, 0, 'f', 2);
    };
    for (QWidget *w : f->findChildren<QWidget *>()) {
        // Disabled controls are exempt, as contrast rules have them.
        if (!w->isVisibleTo(f) || !w->isEnabled() || TextOf(w).isEmpty())
            continue;
        const QString name = w->objectName().isEmpty() ? u'"' + TextOf(w) + u'"' : w->objectName();
        check(w, name, TextColour(w));
    }
    check(f->CallList1->viewport(), QStringLiteral("CallList1"), TextColour(f->CallList1));
    return out;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Set before any window exists, as a desktop theme is.
        QApplication::setPalette(DarkPalette());
    }

    void mainWindowReadableOnDarkTheme()
    {
        FormFixture fx;
        QVERIFY(fx.Started());
        TSSTVForm *f = fx.Form();
        QStringList failures = Unreadable(f, QStringLiteral("at start"));

        // The status fields in each of their colour states.
        const std::pair<QString, QColor> states[] = {
            {QStringLiteral("Received"), Colours::Green}, {QStringLiteral("Sent"), QColor(Qt::blue)},
            {QStringLiteral("Failed"), QColor(Qt::red)},   {QStringLiteral("QZ9ABC"), Colours::Fuchsia},
        };
        for (const auto &[text, colour] : states) {
            for (QLineEdit *field : {f->Connected, f->TXStatus, f->Selected, f->LastRX})
                ShowStatus(field, text, colour);
            failures << Unreadable(f, QStringLiteral("status %1").arg(text));
        }
        // The station list in each of its colours.
        for (const QColor &list : {Colours::Silver, QColor(Qt::white), Colours::SkyBlue, QColor(Qt::red)}) {
            f->SetCallListColour(list);
            failures << Unreadable(f, QStringLiteral("list %1").arg(list.name()));
        }
        // The receive indicator, and the page buttons with their captions.
        f->RXLabel->show();
        f->STBYLabel->hide();
        f->RxButtons[1]->click();
        failures << Unreadable(f, QStringLiteral("receiving, receive page 2"));
        f->TxButtons[2]->click();
        failures << Unreadable(f, QStringLiteral("transmit page 3"));
        // The status bar: a warning and a plain notice.
        f->StationStatus->Notices().Set(TStationStatus::Topic::Directory, QStringLiteral("Directory x:8080: refused"),
                                        TStationStatus::Level::Warning);
        f->StationStatus->Notices().Set(TStationStatus::Topic::Sending, QStringLiteral("Sending to x"));
        failures << Unreadable(f, QStringLiteral("status bar"));
        f->StationStatus->Notices().Set(TStationStatus::Topic::Directory, QStringLiteral("Directory x:8080"));
        failures << Unreadable(f, QStringLiteral("status bar after the warning"));

        if (!failures.isEmpty())
            QFAIL(qPrintable(failures.join(u'\n')));
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
