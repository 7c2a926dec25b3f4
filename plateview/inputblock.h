// The window takes no input while a run works: it goes on painting while
// the engines' processes work, and a click made meanwhile must not start
// anything, then or once they are done.
#pragma once

#include <QObject>

namespace plateview {

// While one lives, no mouse, key, wheel, touch, shortcut or drop event
// reaches any object of the application. When it goes, the input that came
// meanwhile is taken in and dropped.
class inputblock : public QObject {
public:
    inputblock();
    ~inputblock() override;
    inputblock(const inputblock&) = delete;
    inputblock& operator=(const inputblock&) = delete;

    // Lets the window system show what changed (the caption, a hidden view)
    // now, before a long call; input is dropped.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace plateview
