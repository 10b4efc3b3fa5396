/*
 * Registers the poll and task-list classes with QML in three ways, chosen by who makes the object.
 * Named elements can be declared in QML, the draft rows are named but come from C++, and two
 * controllers stay anonymous. The structs hold no data of their own.
 */
#pragma once

// The polls family's C++ types that QML uses, named to the app's module.

#include "screens/polls/body_boxes.h"
#include "screens/polls/draft_rows.h"
#include "screens/polls/poll_bubble.h"
#include "screens/polls/poll_create_screen.h"
#include "screens/polls/task_list_bubble.h"
#include "screens/polls/task_list_create_screen.h"

#include <QtQml/qqml.h>

namespace tavo {

struct BodyBoxesForeign {
    Q_GADGET
    QML_FOREIGN(tavo::BodyBoxes)
    QML_NAMED_ELEMENT(BodyBoxes)
};

// Anonymous, so QML can't declare this controller, but the type and its members are still recorded
// for other registered types that refer to it.
struct DraftPageControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::DraftPageController)
    QML_ANONYMOUS
};

struct SnapshotBubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::SnapshotBubbleController)
    QML_ANONYMOUS
};

struct PollBubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::PollBubbleController)
    QML_NAMED_ELEMENT(PollBubbleController)
};

struct TaskListBubbleControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::TaskListBubbleController)
    QML_NAMED_ELEMENT(TaskListBubbleController)
};

// The name lets QML refer to the type, for example in a delegate's property, while the rows
// themselves come from the page that owns the draft.
struct DraftRowsModelForeign {
    Q_GADGET
    QML_FOREIGN(tavo::DraftRowsModel)
    QML_NAMED_ELEMENT(DraftRowsModel)
    QML_UNCREATABLE("A create page makes its rows")
};

struct PollCreateScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::PollCreateScreenController)
    QML_NAMED_ELEMENT(PollCreateScreenController)
};

struct TaskListCreateScreenControllerForeign {
    Q_GADGET
    QML_FOREIGN(tavo::TaskListCreateScreenController)
    QML_NAMED_ELEMENT(TaskListCreateScreenController)
};

} // namespace tavo
