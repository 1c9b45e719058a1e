#pragma once
// Replies with templates as the window sees them: the template window, and
// the one member of the main window that holds it with the reply settings,
// the reply command and the drawing of every answer.
//
// An answer is drawn into a copy of its page, for the station it answers,
// at the size it is sent in; the operator's transmit page stays as it is.
#include "templates/replystore.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;
class TSSTVForm;
class TReplyHolder;

class TTemplateWindow : public QWidget {
    Q_OBJECT
public:
    TTemplateWindow(TReplyHolder *holder, QWidget *parent = nullptr);

    // Lists the files of Templates/ again, keeping the selection.
    void Refresh();
    // Opens a template for editing: a file that does not read whole is
    // shown as its error, and nothing of it is offered.
    void Select(const QString &name);
    void CreateClick();
    void SaveClick();
    // Draws the selected template over the selected transmit page and puts
    // the result into that page.
    void PutClick();
    // The preview again, from the draft as edited (not yet saved).
    void UpdatePreview();

    QListWidget *List = nullptr;
    QComboBox *StockBox = nullptr;
    QPushButton *CreateButton = nullptr;
    QLabel *Preview = nullptr;
    QTableWidget *Layers = nullptr;
    QLineEdit *ReportEdit = nullptr;
    // The template replies use: the first entry is none.
    QComboBox *UseBox = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *PutButton = nullptr;
    QPushButton *SendButton = nullptr;
    // What is wrong with the file or the edit, or what was done.
    QLabel *MessageLabel = nullptr;

    // The template open for editing; empty when none (or a broken file).
    QString Current;
    TTemplateDraft Draft;
    // The preview at full size, as a reply would be drawn; null when the
    // draft does not read.
    QImage PreviewPicture;

    // Columns of the layer table.
    enum { ColType, ColText, ColColour, ColX, ColY, ColW, ColH, ColCount };

private:
    void FillLayers();
    void LayerEdited(int row, int column);
    void ShowMessage(const QString &text, bool error);
    void FillUseBox();
    TReplyHolder *Holder;
};

class TReplyHolder : public QObject {
    Q_OBJECT
public:
    // Appends its items to the Text menu and reads [Reply] Template.
    explicit TReplyHolder(TSSTVForm *form);

    // The folder the program runs in, where Templates/ and Telvoria.ini are.
    static QString StationFolder();

    // What an answer to the station at address is filled with: its
    // callsign and information as the list gives them now, and the picture
    // it answers. The serial number is taken when the answer is sent.
    TReplyContext ContextFor(const QString &address, const QString &callsign, const QImage &received) const;
    // The last received picture, for a reply by hand; null before the first.
    QImage LastReceived() const;
    // The page a reply by hand starts from: the selected transmit page, with
    // the edits on show when it is the one shown.
    QImage SelectedTransmitPage() const;
    // The page at the size the send mode sends, with the template drawn over
    // it. Throws TError naming the file when the template cannot be used.
    QImage DrawWith(const TReplyTemplate &tpl, const QImage &page, const TReplyContext &context) const;

    // An automatic answer to peer: the page with the chosen template drawn
    // for that sender, or a null picture when no template is chosen. A
    // template that cannot be used leaves the page as it is (a null
    // picture) and says why in the status bar.
    QImage AutomaticAnswer(const QImage &page, const QString &peer, const QString &callsign,
                           const QImage &received);

    // The reply command: the selected transmit page, with the chosen
    // template filled for the last sender, to the last sender.
    void SendReply1Click();
    // "Reply Templates" in the Text menu.
    void ReplyTemplates1Click();
    // A send by hand unticks Auto Respond, and the choice is kept.
    void UntickAutoRespond();
    // The template replies use ("" for none), kept in [Reply].
    void ChooseTemplate(const QString &name);
    // Writes [Reply] from the settings dialog's Auto Respond controls and
    // the chosen template; a failure is shown in the status bar.
    void SaveSettings();

    QString TemplateName;
    // The report typed for replies (%r).
    QString Report;
    // Answers sent, the last one's number (%n).
    qint64 Answers = 0;
    QAction *ReplyTemplates1 = nullptr;
    QAction *SendReply1 = nullptr;
    // "Send To  Last Received ->", watched for its enabled state; kept here
    // because the window is no longer a TSSTVForm while it is destroyed.
    QWidget *SendToRXButton = nullptr;
    QPointer<TTemplateWindow> Window; // made when first shown
    TSSTVForm *Form;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TTemplateCache Cache;
};
