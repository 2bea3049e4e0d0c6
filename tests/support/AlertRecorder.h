#pragma once

#include <vector>

#include "app/services/Alerts.h"

// Answers every alert while it lives instead of a person, and keeps what was
// asked. It picks the last button — "Cancel" where there is one — so the
// permission alert's "Quit & Reopen" never relaunches the test binary.
class AlertRecorder {
public:
    AlertRecorder()
        : previous_(Alerts::setSink([this](const AlertRequest& request) {
              requests.push_back(request);
              return int(request.buttons.size()) - 1;
          })) {}
    ~AlertRecorder() { Alerts::setSink(std::move(previous_)); }
    AlertRecorder(const AlertRecorder&) = delete;
    AlertRecorder& operator=(const AlertRecorder&) = delete;

    std::vector<AlertRequest> requests;

private:
    Alerts::Sink previous_;
};
