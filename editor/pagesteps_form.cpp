// Undo and Redo on the window: every change of a transmit page is a step of
// that page; Undo (Image menu and Edit menu alike) and Redo walk the steps of
// the page shown.
#include "app/sstvform.h"

#include "app/guard.h"
#include "editor/pagesteps.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

void TSSTVForm::BindPageSteps()
{
    PageSteps = std::make_shared<TPageSteps>(&Image1);
    // Appended, so every item already there keeps its place.
    Edit1->addAction(Undo1);
    QAction *redo = Edit1->addAction(QStringLiteral("Redo"));
    redo->setObjectName(QStringLiteral("Redo1"));
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(redo, &QAction::triggered, this, Handler(this, &TSSTVForm::Redo1Click));
}

int TSSTVForm::ShownTxPage() const
{
    return TxPageShown ? int(TxPageIndex & 3) : -1;
}

void TSSTVForm::BeginPageStep(const QString &name)
{
    if (PageSteps)
        PageSteps->Begin(ShownTxPage(), name);
}

void TSSTVForm::EndPageStep()
{
    if (PageSteps)
        PageSteps->End();
}

void TSSTVForm::RunPageStep(const QString &name, void (TSSTVForm::*handler)())
{
    BeginPageStep(name);
    // The step closes even when the handler fails half-way: what it changed
    // can be undone.
    Guarded([&] { (this->*handler)(); });
    EndPageStep();
}

void TSSTVForm::BindMenuCommands(std::initializer_list<TMenuCommand> commands)
{
    for (const auto &[action, handler, changes] : commands) {
        action->setEnabled(true);
        if (changes)
            connect(action, &QAction::triggered, this,
                    [this, action, handler] { RunPageStep(action->text(), handler); });
        else
            connect(action, &QAction::triggered, this, Handler(this, handler));
    }
}

void TSSTVForm::Undo1Click()
{
    PageSteps->Undo(ShownTxPage());
    ReloadLargeView();
    UpdateViewSize();
}

void TSSTVForm::Redo1Click()
{
    PageSteps->Redo(ShownTxPage());
    ReloadLargeView();
    UpdateViewSize();
}
