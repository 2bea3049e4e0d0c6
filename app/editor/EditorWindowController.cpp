/*
 * Builds one editor window around its document, sizes, places and titles it, and turns the toolbar
 * buttons, command keys and window closing into calls on the document and EditorOutput. The
 * members are made in their declared order, so output_ and documentText_ can refer to the document
 * and drawing settings made before them. The window hands keys to handleKeyEquivalent and asks
 * mayClose before closing. A Save chosen on closing may defer the close until EditorOutput reports
 * writeFinished. Once the window closes, windowWillClose detaches the controller from
 * EditorWindows and deletes it on a later turn of the event loop.
 */
#include "app/editor/EditorWindowController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/editor/EditorCanvasView.h"
#include "app/editor/EditorCommand.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorToolbar.h"
#include "app/editor/EditorView.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindows.h"
#include "app/editor/IconButton.h"
#include "app/services/Alerts.h"
#include "app/services/AppActivation.h"
#include "app/services/AppSettings.h"
#include "app/services/MainMenu.h"
#include "platform/Memory.h"

namespace {

// The screen's visible area (without panels and docks) in the toolkit's
// global coordinates.
std::optional<QRect> visibleFrame(const std::optional<Screen>& screen) {
    // Without a screen the callers fall back: the constructor to the main screen, place() to the
    // primary QScreen.
    if (!screen) return std::nullopt;
    if (screen->qscreen) return screen->qscreen->availableGeometry();
    // A frame with no QScreen is turned into toolkit coordinates through its corner at minX and
    // maxY, which becomes the top-left.
    const QPointF topLeft = Screen::qtPoint({screen->frame.minX(), screen->frame.maxY()});
    return QRectF(topLeft, QSizeF(screen->frame.width, screen->frame.height)).toAlignedRect();
}

} // namespace

EditorWindowController::EditorWindowController(EditorWindows& windows, std::unique_ptr<EditorDocument> document,
                                               const std::optional<Screen>& screen)
    : windows_(windows), document_(std::move(document)),
      output_(std::make_unique<EditorOutput>(*document_, drawing_, windows_.settings())),
      window_(std::make_unique<EditorWindow>()) {
    std::optional<Size> visible;
    // With neither a given nor a main screen, visible stays empty and initialContentSize bounds
    // the window by 1224 × 765.
    if (const auto frame = visibleFrame(screen ? screen : Screen::main()))
        visible = Size{static_cast<double>(frame->width()), static_cast<double>(frame->height())};
    const Size content = initialContentSize(document_->baseImage().size(), document_->pixelScale(), visible);
    window_->resize(static_cast<int>(std::lround(content.width)), static_cast<int>(std::lround(content.height)));
    // The minimum height (360) is below the smallest first height (420), so the person can shrink
    // the window below its first size.
    window_->setMinimumSize(minimumWidth, minimumHeight);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Parented to the window, the view goes with it when window_ is reset in the destructor.
    view_ = new EditorView(*document_, drawing_, text_, documentText_, window_.get());
    layout->addWidget(view_);
    EditorToolbar* toolbar = view_->toolbar();
    connect(toolbar->copyButton(), &QAbstractButton::clicked, output_.get(), &EditorOutput::copy);
    connect(toolbar->saveButton(), &QAbstractButton::clicked, output_.get(), &EditorOutput::save);
    connect(toolbar->saveAsButton(), &QAbstractButton::clicked, output_.get(), &EditorOutput::saveAs);
    windows_.menu().attach(window_.get());

    updateTitle();
    connect(document_.get(), &EditorDocument::fileURLChanged, this, &EditorWindowController::updateTitle);
    window_->setKeyEquivalentHandler(
        [this](const QKeyEvent& event, bool perform) { return handleKeyEquivalent(event, perform); });
    window_->setCloseRequestHandler([this] { return mayClose(); });
    // The flag is cleared by every finished write, so only the write started from mayClose closes
    // the window, and only if the picture is kept afterwards.
    connect(output_.get(), &EditorOutput::writeFinished, this, [this] {
        if (std::exchange(closeWhenSaved_, false) && document_->isKept()) window_->close();
    });
    window_->setCloseHandler([this] { windowWillClose(); });

    // place() reads the size set above, so it must follow the resize.
    place(screen);

    EditorCanvasView* canvas = view_->canvas();
    canvas->setFocus(Qt::OtherFocusReason);
    // Focus is asked for again once the event loop runs, after present() has shown the window.
    QTimer::singleShot(0, canvas, [canvas] { canvas->setFocus(Qt::OtherFocusReason); });
}

// The window goes before the models: its views refer to them.
EditorWindowController::~EditorWindowController() { window_.reset(); }

EditorCanvasView* EditorWindowController::canvas() const { return view_->canvas(); }

Size EditorWindowController::initialContentSize(QSize imagePixels, double pixelScale,
                                                std::optional<Size> visibleFrameSize) {
    // Example: a 2000 × 1000 pixel image at scale 2 on a 1440 × 900 visible area gives bound 1224
    // × 765 and natural 1032 × 610, so the result is 1032 × 610. Because min is applied last, a
    // small screen's bound wins even over 760 × 420.
    const Size bound =
        visibleFrameSize ? Size{0.85 * visibleFrameSize->width, 0.85 * visibleFrameSize->height} : Size{1224, 765};
    const Size natural{imagePixels.width() / pixelScale + 32, imagePixels.height() / pixelScale + 110};
    return {std::min(bound.width, std::max(760.0, natural.width)),
            std::min(bound.height, std::max(420.0, natural.height))};
}

void EditorWindowController::place(const std::optional<Screen>& screen) {
    const QSize size = window_->size();
    QRect area;
    if (const auto frame = visibleFrame(screen))
        area = *frame;
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        area = primary->availableGeometry();
    window_->move(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);

    // A new editor steps 24 points right and down from the last one opened on
    // the same screen, whatever was opened on other screens in between.
    const QScreen* target =
        screen && screen->qscreen ? screen->qscreen.data() : QGuiApplication::screenAt(area.center());
    const auto& open = windows_.openControllers();
    // This controller is not yet in the list (present() adds it after construction), and searching
    // from the back finds the most recently opened editor on the target screen.
    const auto previous = std::find_if(open.rbegin(), open.rend(), [target](const EditorWindowController* other) {
        return other->window().screen() == target;
    });
    if (previous != open.rend())
        window_->move((*previous)->window().frameGeometry().topLeft() + QPoint(cascadeOffset, cascadeOffset));
}

void EditorWindowController::updateTitle() {
    const auto& file = document_->fileURL();
    window_->setWindowTitle(file ? QFileInfo(*file).fileName() : QStringLiteral("Glimmer"));
}

bool EditorWindowController::handleKeyEquivalent(const QKeyEvent& event, bool perform) {
    const auto command = EditorCommands::forKey(event.key(), event.modifiers());
    if (!command) return false;
    // Without perform the caller is only deciding whether to claim the key before shortcuts, so
    // nothing runs.
    if (!perform) return true;
    switch (*command) {
    case EditorCommand::undo:
        document_->undo();
        break;
    case EditorCommand::redo:
        document_->redo();
        break;
    case EditorCommand::copy:
        output_->copy();
        break;
    case EditorCommand::save:
        output_->save();
        break;
    case EditorCommand::saveAs:
        output_->saveAs();
        break;
    case EditorCommand::close:
        window_->close();
        break;
    }
    return true;
}

bool EditorWindowController::mayClose() {
    // A picture that is kept (saved or copied) closes without asking.
    if (document_->isKept()) return true;
    const auto& file = document_->fileURL();
    AlertRequest request;
    if (file) {
        request.message = QStringLiteral("Save the changes to “%1” before closing?").arg(QFileInfo(*file).fileName());
        request.informativeText =
            QStringLiteral("They were neither saved nor copied to the clipboard; if you discard them, they are lost.");
    } else {
        request.message = QStringLiteral("Save this picture before closing?");
        request.informativeText =
            QStringLiteral("It was neither saved nor copied to the clipboard; if you discard it, it is lost.");
    }
    request.buttons = {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")};
    // Button 0 is Save and 1 is Discard; Cancel and any other answer keep the window open.
    switch (Alerts::run(request)) {
    case 0:
        output_->save();
        // A write still under way defers the close to the writeFinished handler set in the
        // constructor.
        if (output_->isSaving()) {
            // The window goes once the picture is on disk; a failed write keeps it open,
            // with the reason in its status line.
            closeWhenSaved_ = true;
            return false;
        }
        // Otherwise the save either finished at once or did not happen, and whether the picture is
        // now kept decides.
        return document_->isKept();
    case 1:
        return true;
    default:
        return false;
    }
}

void EditorWindowController::windowWillClose() {
    // Later calls do nothing, so the controller is detached and deleted only once.
    if (!isOpen_) return;
    isOpen_ = false;
    // A recognition under way stops now rather than when the controller goes.
    documentText_.cancel();
    // Taking it off the open list also stops later editors from cascading from this window.
    windows_.closed(this);
    // The document and its history go with the controller; then their memory goes back.
    connect(this, &QObject::destroyed, [] { QTimer::singleShot(0, [] { Memory::releaseFreed(); }); });
    // Deleted later, not now: this runs inside the window's closeEvent, and the controller owns
    // that window.
    deleteLater();
}
