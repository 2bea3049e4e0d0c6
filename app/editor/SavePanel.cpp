#include "app/editor/SavePanel.h"

#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "platform/SystemLog.h"

namespace SavePanel {

namespace {

Sink& currentSink() {
    static Sink sink;
    return sink;
}

const QString pngFilter = QStringLiteral("PNG image (*.png)");
const QString jpegFilter = QStringLiteral("JPEG image (*.jpg *.jpeg)");

std::optional<QString> runDialog(const SavePanelRequest& request) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SystemLog::write("no display for the save dialog");
        return std::nullopt;
    }
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Save Image"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({pngFilter, jpegFilter});
    dialog.setDefaultSuffix(QStringLiteral("png"));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == jpegFilter ? QStringLiteral("jpg") : QStringLiteral("png"));
    });
    dialog.setDirectory(request.folder);
    dialog.selectFile(QDir(request.folder).filePath(request.proposedName));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
    return chosen.constFirst();
}

} // namespace

std::optional<QString> run(const SavePanelRequest& request) {
    const Sink sink = currentSink();
    return sink ? sink(request) : runDialog(request);
}

Sink setSink(Sink sink) { return std::exchange(currentSink(), std::move(sink)); }

} // namespace SavePanel
