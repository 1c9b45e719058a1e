/*
 * Sets widget palettes so that each fixed text colour comes with a fixed ground, writes coloured
 * status text into a line edit, and copies one image onto another without blending.
 */
#include "app/statuscolours.h"

#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>

void SetTextColour(QWidget *widget, const QColor &colour)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    pal.setColor(QPalette::ButtonText, colour);
    // Base and Button are the grounds an edit and a button draw their text on, so both are fixed
    // along with the text colour.
    pal.setColor(QPalette::Base, Colours::FieldGround);
    pal.setColor(QPalette::Button, Colours::FieldGround);
    widget->setPalette(pal);
}

void SetGround(QWidget *widget, const QColor &colour)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::WindowText, Qt::black);
    // Buttons on it are drawn partly with its colour: they get the classic
    // face and black captions, greyed when disabled.
    pal.setColor(QPalette::Button, Colours::ButtonFace);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 110));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 110));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void ShowStatus(QLineEdit *field, const QString &text, const QColor &colour)
{
    SetTextColour(field, colour);
    field->setText(text);
}

void DrawPictureAt00(QImage &target, const QImage &source)
{
    QPainter p(&target);
    // Source mode writes the source's pixels over the target as they are, instead of blending them
    // with what the target already holds.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, source);
}
