#include "editor/addtext.h"

#include "base/ansitext.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TAddText *AddText = nullptr;

namespace {
template <class W>
W *Place(W *w, int x, int y, int width, int height)
{
    w->setGeometry(x, y, width, height);
    return w;
}
} // namespace

TAddText::TAddText(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("AddText"));
    setFixedSize(515, 331);

    Label1 = Place(new QLabel(QStringLiteral("ADD TEXT BOX"), this), 200, 16, 120, 16);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    Edit1 = Place(new QLineEdit(this), 8, 48, 497, 57);
    Button1 = Place(new QPushButton(QStringLiteral("Set Font"), this), 16, 128, 121, 33);
    CheckBox1 = Place(new QCheckBox(QStringLiteral("    CLEAR BACKGROUND"), this), 168, 136, 185, 17);
    Button2 = Place(new QPushButton(QStringLiteral("Set Background Colour"), this), 360, 128, 145, 33);
    Label2 = Place(new QLabel(QStringLiteral("Click in Image to ADD Text"), this), 176, 200, 170, 16);
    BitBtn1 = Place(new QPushButton(QStringLiteral("OK"), this), 216, 256, 89, 33);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    // The font dialog starts at "MS Sans Serif", 8 points: the family that
    // really serves that name, so the dialog shows it selected.
    const QFont first(QStringLiteral("MS Sans Serif"), 8);
    FontDialogFont = QFont(QFontInfo(first).family(), 8);

    TCanvasFont font;
    font.Name = QStringLiteral("Arial");
    font.Bold = true;
    font.Size = 24;
    font.Colour = QColor(0, 0, 255);
    SetTextFont(font);
    Background = QColor(255, 255, 0);
}

// The font dialog reads the system's whole font list when made: it is made
// when first opened, not with the window.
QFontDialog *TAddText::FontDialog()
{
    if (FontDialog1)
        return FontDialog1;
    FontDialog1 = new QFontDialog(this);
    FontDialog1->setOption(QFontDialog::DontUseNativeDialog);
    // Qt's font dialog has no colour of its own: a button in its effects
    // group chooses the colour that goes with the font.
    for (QGroupBox *group : FontDialog1->findChildren<QGroupBox *>()) {
        if (auto *box = qobject_cast<QVBoxLayout *>(group->layout())) {
            auto *colour = new QPushButton(QStringLiteral("Colour..."), group);
            box->addWidget(colour);
            colour->setObjectName(QStringLiteral("FontColour"));
            connect(colour, &QPushButton::clicked, this, [this] {
                QColorDialog d(PendingFontColour, FontDialog1);
                d.setOption(QColorDialog::DontUseNativeDialog);
                if (d.exec() == QDialog::Accepted)
                    PendingFontColour = d.selectedColor();
            });
            break;
        }
    }
    return FontDialog1;
}

QColorDialog *TAddText::ColorDialog()
{
    if (!ColorDialog1) {
        ColorDialog1 = new QColorDialog(this);
        ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
    }
    return ColorDialog1;
}

void TAddText::SetTextFont(const TCanvasFont &font)
{
    EditFont = font;
    // The box shows the text in that font (smoothed on screen).
    QFont shown = font.ToQFont();
    shown.setStyleStrategy(QFont::PreferDefault);
    Edit1->setFont(shown);
    // The text's own colour on white, whatever the desktop theme's ground.
    QPalette pal = Edit1->palette();
    pal.setColor(QPalette::Text, font.Colour);
    pal.setColor(QPalette::Base, Qt::white);
    Edit1->setPalette(pal);
}

bool TAddText::ClearBackground() const
{
    return CheckBox1->isChecked();
}

QString TAddText::Text() const
{
    return AnsiToString(StringToAnsi(Edit1->text()));
}

void TAddText::Button1Click()
{
    // The dialog opens with its own last choice; only a confirmed choice
    // becomes the text font (and the dialog's next start).
    QFontDialog *dialog = FontDialog();
    dialog->setCurrentFont(FontDialogFont);
    PendingFontColour = FontDialogColour;
    if (dialog->exec() != QDialog::Accepted)
        return;
    FontDialogFont = dialog->selectedFont();
    FontDialogColour = PendingFontColour;
    TCanvasFont font = EditFont;
    font.TakeFrom(FontDialogFont);
    font.Colour = FontDialogColour;
    SetTextFont(font);
}

void TAddText::Button2Click()
{
    QColorDialog *dialog = ColorDialog();
    dialog->setCurrentColor(Background);
    if (dialog->exec() == QDialog::Accepted)
        Background = dialog->selectedColor();
}
