/*
 * Routes every alert either to a replaceable sink or to a warning QMessageBox. run() shows the box
 * modally and returns the index of the clicked button. show() shows a non-modal box that deletes
 * itself on close and reports the index through a callback. Both first check for a QApplication;
 * without one they log the message and answer -1. setSink swaps the sink held in a function-local
 * static.
 */
#include "app/services/Alerts.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/SystemLog.h"

namespace Alerts {

namespace {

// Built on first use; an empty sink means message boxes are shown.
Sink& currentSink() {
    static Sink sink;
    return sink;
}

// A plain QCoreApplication has no widgets and cannot show a box, so the message goes to the system
// log and callers answer -1.
bool haveDisplay(const AlertRequest& request) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    SystemLog::write("no display for the alert: " + request.message.toStdString());
    return false;
}

// Fills box with the request; returns its buttons in the request's order.
QList<QPushButton*> setUp(QMessageBox& box, const AlertRequest& request) {
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Glimmerframe"));
    box.setTextFormat(Qt::PlainText);
    box.setText(request.message);
    box.setInformativeText(request.informativeText);

    QList<QPushButton*> buttons;
    for (qsizetype index = 0; index < request.buttons.size(); ++index) {
        const QString& title = request.buttons.at(index);
        // "&" marks a keyboard mnemonic in a button's text; these titles mean it literally.
        QString text = title;
        text.replace(u'&', QStringLiteral("&&"));
        // For {"Retry", "Cancel", "Details"} the roles are Accept, Reject and Action. Only a title
        // exactly equal to "Cancel" gets the reject role.
        const QMessageBox::ButtonRole role = index == 0           ? QMessageBox::AcceptRole
                                             : title == u"Cancel" ? QMessageBox::RejectRole
                                                                  : QMessageBox::ActionRole;
        buttons.append(box.addButton(text, role));
    }
    if (!buttons.isEmpty()) box.setDefaultButton(buttons.constFirst());
    // Come to the front even when another program has the focus.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return buttons;
}

int runMessageBox(const AlertRequest& request) {
    if (!haveDisplay(request)) return -1;
    QMessageBox box;
    const QList<QPushButton*> buttons = setUp(box, request);
    box.show();
    box.raise();
    box.activateWindow();
    box.exec();

    // indexOf gives -1 when clickedButton() is null or is not one of ours, which is the "dismissed
    // without one" answer.
    const auto chosen = buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    return static_cast<int>(chosen);
}

} // namespace

int run(const AlertRequest& request) {
    // A copy, so that a sink may replace itself while it runs.
    const Sink sink = currentSink();
    return sink ? sink(request) : runMessageBox(request);
}

void show(const AlertRequest& request, std::function<void(int chosen)> answered) {
    // The sink answers synchronously, so answered runs before show() returns.
    if (const Sink sink = currentSink()) {
        const int chosen = sink(request);
        if (answered) answered(chosen);
        return;
    }
    if (!haveDisplay(request)) {
        if (answered) answered(-1);
        return;
    }
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QPushButton*> buttons = setUp(*box, request);
    // The box is the connection's context, so the connection ends with the box. The button list is
    // copied into the lambda because setUp's list goes out of scope.
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answered = std::move(answered)] {
        if (answered) answered(int(buttons.indexOf(qobject_cast<QPushButton*>(box->clickedButton()))));
    });
    box->setWindowModality(Qt::NonModal);
    box->show();
    box->raise();
    box->activateWindow();
}

// The old sink is handed back so that a test can put it back afterwards.
Sink setSink(Sink sink) { return std::exchange(currentSink(), std::move(sink)); }

} // namespace Alerts
