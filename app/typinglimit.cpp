/*
 * Undoes a typed change that would make the text longer than the limit, while text set by the
 * program passes at any length. Three connections share one State holding the text before the
 * current edit and the last cursor position; textChanged refreshes the text after every change, so
 * textEdited always compares against the previous text.
 */
#include "app/typinglimit.h"

#include <QLineEdit>
#include <QObject>

#include <memory>

bool TypedChangeAllowed(int beforeLength, int afterLength, int maxLength)
{
    // Shortening is always allowed. With maxLength 10, going from 12 to 11 characters is kept,
    // while going from 10 to 11 is undone.
    return afterLength <= maxLength || afterLength <= beforeLength;
}

void LimitTyping(QLineEdit *edit, int maxLength)
{
    // textEdited (typing only) comes before textChanged (every change), so
    // the text kept here is the one before the edit.
    struct State {
        QString Before;
        int Cursor = 0;
    };
    auto state = std::make_shared<State>(State{edit->text(), edit->cursorPosition()});
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit, state, maxLength](const QString &text) {
        if (TypedChangeAllowed(int(state->Before.size()), int(text.size()), maxLength))
            return;
        // Taken before setText, because setText moves the cursor and its cursorPositionChanged
        // would overwrite state->Cursor.
        const int cursor = state->Cursor;
        edit->setText(state->Before);
        edit->setCursorPosition(cursor);
    });
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, state](const QString &) {
        state->Before = edit->text();
    });
    QObject::connect(edit, &QLineEdit::cursorPositionChanged, edit,
                     [state](int, int now) { state->Cursor = now; });
}
