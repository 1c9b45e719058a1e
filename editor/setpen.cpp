/*
 * Implements the pen dialog: a thickness spin box limited to 1 to 100 and a button that opens a
 * colour dialog. TThicknessBox lets an out-of-range number be typed in full and clamps it when
 * editing ends. ThicknessValue reads the box the same way, turning empty or non-digit text into 1.
 */
#include "editor/setpen.h"

#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

TSetPen *SetPen = nullptr;

namespace {
// Takes any number as it is typed and brings it into the range when the box
// is left: "150" becomes 100, not "15" with the last digit refused.
class TThicknessBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    QValidator::State validate(QString &text, int &pos) const override
    {
        const QString t = text.trimmed();
        if (t.isEmpty())
            return QValidator::Intermediate;
        // Text with any non-digit, such as a sign, falls back to the spin box's own check.
        for (const QChar c : t)
            if (!c.isDigit())
                return QSpinBox::validate(text, pos);
        // All-digit text outside the range counts as Intermediate rather than Invalid, so typing
        // 150 can finish before it is clamped.
        return QSpinBox::validate(text, pos) == QValidator::Acceptable ? QValidator::Acceptable
                                                                        : QValidator::Intermediate;
    }
    void fixup(QString &text) const override
    {
        const QString t = text.trimmed();
        if (t.isEmpty())
            return;
        for (const QChar c : t)
            if (!c.isDigit())
                return;
        // Digits only: a number too long for an int is above the range too.
        const int n = t.size() > 9 ? maximum() : t.toInt();
        text = QString::number(std::clamp(n, minimum(), maximum()));
    }
};
} // namespace

TSetPen::TSetPen(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Pen Select"));
    setFixedSize(201, 161);
    PenThickness = new QLabel(QStringLiteral("PenThickness"), this);
    PenThickness->setGeometry(16, 16, 80, 16);
    Thickness = new TThicknessBox(this);
    Thickness->setGeometry(104, 12, 57, 22);
    Thickness->setRange(1, 100);
    Thickness->setValue(3);
    // With this mode, the text clamped in fixup becomes the value kept when editing ends.
    Thickness->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    connect(Thickness, &QSpinBox::editingFinished, this, [this] { ThicknessValue(); });
    Button1 = new QPushButton(QStringLiteral("Pen Colour"), this);
    Button1->setGeometry(48, 56, 105, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setGeometry(56, 112, 89, 33);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    ColorDialog1 = new QColorDialog(this);
    ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
    ColorDialog1->setCurrentColor(PenColour);
}

int TSetPen::ThicknessValue()
{
    const QString text = Thickness->text().trimmed();
    // The same all-digit test as the box uses; anything else sets the value to 1.
    const bool number = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (!number)
        Thickness->setValue(1);
    else
        Thickness->interpretText(); // brought into 1 to 100
    return Thickness->value();
}

void TSetPen::Button1Click()
{
    // Reset on each opening, so the dialog starts on the pen colour even after a cancelled pick,
    // which keeps PenColour as it was.
    ColorDialog1->setCurrentColor(PenColour);
    if (ColorDialog1->exec() == QDialog::Accepted)
        PenColour = ColorDialog1->selectedColor();
}
