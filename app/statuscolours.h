#pragma once
// The window system's named colours as the program's layout uses them, and
// the one way a field shows a coloured text: green for work under way or
// success, blue for a finished send or the idle state, red for failure.
#include <QColor>
#include <QString>

class QLineEdit;
class QWidget;

namespace Colours {
inline const QColor Silver{192, 192, 192};
inline const QColor InfoTip{255, 255, 225};
inline const QColor Cream{255, 251, 240};
inline const QColor SkyBlue{166, 202, 240};
inline const QColor MoneyGreen{192, 220, 192};
inline const QColor InactiveBorder{212, 208, 200};
inline const QColor Highlight{10, 36, 106};
inline const QColor Green{0, 128, 0};
inline const QColor Fuchsia{255, 0, 255};
// The grounds the program's fixed text colours are drawn on.
inline const QColor FieldGround{255, 255, 255};
inline const QColor ButtonFace{212, 208, 200};
} // namespace Colours

// The desktop theme picks text and ground colours in pairs; where the
// program fixes one of a pair it fixes the other too, so a dark theme never
// puts the program's dark text on a dark ground or the theme's light text
// on the program's pastel panels.
//
// Text colour of labels, edits and buttons alike, with the ground an edit or
// a button draws it on (white). A label draws on its parent's ground, which
// is fixed where the parent is a panel.
void SetTextColour(QWidget *widget, const QColor &colour);
// Fills the widget with a colour and makes the text drawn on it (its own
// and its labels', check and radio boxes') black; its buttons get the
// classic button face with black captions.
void SetGround(QWidget *widget, const QColor &colour);
void ShowStatus(QLineEdit *field, const QString &text, const QColor &colour);

// Copies a picture onto another from the top-left corner, pixels replaced.
class QImage;
void DrawPictureAt00(QImage &target, const QImage &source);
