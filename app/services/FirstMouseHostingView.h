#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>

// Puts a content view into a floating panel of ours that never takes the keyboard focus (the
// capture toolbar, the recording pill). The panel is unmanaged and never activated, so a first
// click on one of its controls must act on that control and must not move the focus: the
// host makes sure no control in it takes focus, and says how large the content wants to be.
class FirstMouseHostingView : public QWidget {
public:
    FirstMouseHostingView(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const noexcept { return content_; }

    // The content's size with its layout brought up to date.
    QSize fittingSize() const;

protected:
    void childEvent(QChildEvent* event) override;

private:
    QPointer<QWidget> content_;
};
