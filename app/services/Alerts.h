#pragma once

#include <functional>

#include <QString>
#include <QStringList>

// An alert: a short message, an explanation and its buttons, the first of
// which is the default.
struct AlertRequest {
    QString message;
    QString informativeText;
    QStringList buttons;
};

// Every failure alert of the program goes through here, so that tests can
// answer alerts instead of a person. Main thread only.
namespace Alerts {

// Shows the alert modally and returns the index of the chosen button; -1 when
// it was dismissed without one.
int run(const AlertRequest& request);

// Shows the alert without a loop of its own and returns at once: nothing
// waits for the person (a capture asked for meanwhile starts at once). When
// it is answered, answered (if any) gets the index of the chosen button, -1
// when it was closed without one. A sink answers before show() returns.
void show(const AlertRequest& request, std::function<void(int chosen)> answered = {});

using Sink = std::function<int(const AlertRequest& request)>;

// Replaces what shows alerts; an empty sink restores the message box.
// Returns the previous sink.
Sink setSink(Sink sink);

} // namespace Alerts
