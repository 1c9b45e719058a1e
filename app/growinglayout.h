#pragma once
// The main window's controls stand at fixed places at the window's default
// size. When the window is made larger, the extra room goes to the station
// list and the picture view: each control keeps its place at the default
// size (its base) and follows the extra width and height by its rule.
#include <QObject>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

class TGrowingLayout : public QObject {
    Q_OBJECT
public:
    // Rules, combined with |. The extra width is split: a quarter widens
    // the list, the rest the view; the extra height lengthens both.
    enum Rule : unsigned {
        Stays = 0,
        MovesWithList = 1,    // x follows the list's extra width
        MovesWithView = 2,    // x follows the list's and the view's extra width
        CentresOnView = 4,    // x and y keep their place from the view's centre
        MovesDown = 8,        // y follows the extra height
        WidensWithList = 16,  // width takes the list's extra width
        WidensWithView = 32,  // width takes the view's extra width
        Lengthens = 64,       // height takes the extra height
        FollowsViewCentre = 128, // x keeps its place from the view's centre
    };

    // Watches the client area: at every size it lays the controls out
    // again. defaultSize is the client size the bases are given for.
    TGrowingLayout(QWidget *client, QSize defaultSize);

    // Adds a control at its present geometry, which becomes its base.
    void Add(QWidget *widget, unsigned rule);
    // A control's base changed (a program step that resizes it at the
    // default size); the present extra room is applied to the new base.
    void SetBaseSize(QWidget *widget, QSize size);
    QRect Base(QWidget *widget) const;

    // The extra room of the present size, as the rules share it.
    int ListExtra() const;
    int ViewExtra() const;
    int ExtraHeight() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry {
        QWidget *Widget;
        QRect BaseRect;
        unsigned Rule;
    };
    void Apply();
    void Apply(const Entry &e);
    QWidget *Client;
    QSize Default;
    std::vector<Entry> Entries;
};
