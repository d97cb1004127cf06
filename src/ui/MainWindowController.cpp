#include "ui/MainWindowController.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace glimra {

MainWindowController::MainWindowController(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("winMain"));
    setWindowTitle(QStringLiteral("Glimra"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("editorView"));
    setCentralWidget(central);
    setMinimumSize(836, 418);
    buildNoticeView();
}

MainWindowController::~MainWindowController() {
    // The notice window may hold the view; it goes with the editor.
    delete viewNotification.data();
}

void MainWindowController::buildNoticeView() {
    auto* view = new QWidget();
    view->setObjectName(QStringLiteral("viewNotification"));
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);

    // The listener covers the whole notice; the content sits inside it, so moving over the
    // content does not count as leaving.
    auto* listener = new QWidget(view);
    listener->setObjectName(QStringLiteral("listener"));
    outer->addWidget(listener);
    auto* row = new QHBoxLayout(listener);
    row->setContentsMargins(12, 4, 10, 4);
    row->setSpacing(10);

    auto* box = new QFrame(listener);
    box->setObjectName(QStringLiteral("customBox"));
    box->setFixedSize(24, 24);
    auto* image = new QLabel(listener);
    image->setObjectName(QStringLiteral("customImage"));
    image->setFixedSize(24, 24);
    image->setScaledContents(true);
    row->addWidget(box);
    row->addWidget(image);

    auto* texts = new QWidget(listener);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QLabel(texts);
    header->setObjectName(QStringLiteral("customHeader"));
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    auto* message = new QLabel(texts);
    message->setObjectName(QStringLiteral("customMessage"));
    message->setWordWrap(true);
    QFont small = message->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    message->setFont(small);
    column->addWidget(header);
    column->addWidget(message);
    row->addWidget(texts, 1);

    auto* button = new QPushButton(listener);
    button->setObjectName(QStringLiteral("customButton"));
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    row->addWidget(button);

    viewNotification = view;
}

void MainWindowController::closeEvent(QCloseEvent* event) {
    // Quitting closes every window; only the user's close hides the editor instead.
    if (!event->spontaneous()) {
        event->accept();
        return;
    }
    event->ignore();
    if (onCloseRequest)
        onCloseRequest();
    else
        hide();
}

} // namespace glimra
