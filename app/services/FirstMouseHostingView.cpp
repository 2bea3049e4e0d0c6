/*
 * Wraps content in a zero-margin, fixed-size layout and takes the focus policy from every widget
 * in it, including ones added later through childEvent.
 */
#include "app/services/FirstMouseHostingView.h"

#include <QChildEvent>
#include <QLayout>
#include <QVBoxLayout>

namespace {

void takeNoFocus(QWidget* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

} // namespace

FirstMouseHostingView::FirstMouseHostingView(QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content->setParent(this);
    layout->addWidget(content);
    takeNoFocus(this);
}

QSize FirstMouseHostingView::fittingSize() const {
    if (!content_) return {};
    // Activating the inner layout before the outer one makes sizeHint reflect the current
    // children.
    if (QLayout* inner = content_->layout()) inner->activate();
    if (QLayout* outer = layout()) outer->activate();
    return content_->sizeHint().expandedTo(content_->minimumSize());
}

void FirstMouseHostingView::childEvent(QChildEvent* event) {
    // Only direct children of the host are seen here; takeNoFocus also clears the descendants they
    // already have.
    if (event->added() && event->child()->isWidgetType()) takeNoFocus(static_cast<QWidget*>(event->child()));
    QWidget::childEvent(event);
}
