/*
 * Swallows input through a filter on the application object, so pending events can be processed
 * mid-run.
 */
#include "plateview/inputblock.h"

#include <QCoreApplication>
#include <QEvent>

namespace plateview {

inputblock::inputblock()
{
    QCoreApplication::instance()->installEventFilter(this);
}

inputblock::~inputblock()
{
    // Must precede the removal: input still queued would otherwise reach the window afterwards.
    flush();
    QCoreApplication::instance()->removeEventFilter(this);
}

void inputblock::flush()
{
    QCoreApplication::processEvents();
}

bool inputblock::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    // These are not QInputEvents, so isInputEvent() would miss them.
    case QEvent::Shortcut:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return event->isInputEvent();
    }
}

}  // namespace plateview
