#pragma once
// A length limit that applies to what the operator types, not to what the
// program sets: QLineEdit's own maximum cuts setText() too, and would cut a
// starting text such as "Type in IP Address".
class QLineEdit;

// A typed change that makes the text longer than maxLength is undone;
// changes that shorten an over-long text set by the program are kept.
void LimitTyping(QLineEdit *edit, int maxLength);

// The rule itself: may a typed change turn before into after?
bool TypedChangeAllowed(int beforeLength, int afterLength, int maxLength);
