/*
 * run answers through the installed sink when there is one, otherwise through a modal QFileDialog
 * built from OutputManager's writable formats. The sink lives in a function-local static, so
 * setSink changes what every later run uses and returns the previous one for restoring. runDialog
 * maps each filter string to its format's first extension to set the default suffix, preselects
 * the filter whose extensions include the proposed name's suffix, and returns nothing without a
 * QApplication, on cancel or on an empty choice.
 */
#include "app/editor/SavePanel.h"

#include <utility>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>

#include "app/services/OutputManager.h"
#include "platform/SystemLog.h"

namespace SavePanel {

namespace {

Sink& currentSink() {
    static Sink sink;
    return sink;
}

std::optional<QString> runDialog(const SavePanelRequest& request) {
    // With only a QCoreApplication no widget can be shown, so the request is logged and answered
    // as if cancelled.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SystemLog::write("no display for the save dialog");
        return std::nullopt;
    }
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Save Image"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // One filter per format we write; the chosen one gives a bare name its extension.
    QStringList filters;
    QHash<QString, QString> suffixOfFilter;
    // Lower-cased before it is matched against the formats' extensions, so "Shot.PNG" is compared
    // as "png".
    const QString proposedSuffix = QFileInfo(request.proposedName).suffix().toLower();
    QString proposedFilter;
    for (const OutputManager::FileFormat& format : OutputManager::writableFormats()) {
        QStringList patterns;
        for (const QString& extension : format.extensions) patterns << QStringLiteral("*.") + extension;
        const QString filter = QStringLiteral("%1 (%2)").arg(format.title, patterns.join(u' '));
        filters << filter;
        suffixOfFilter.insert(filter, format.extensions.constFirst());
        // When several formats list the suffix, the last one in the loop wins.
        if (format.extensions.contains(proposedSuffix)) proposedFilter = filter;
    }
    dialog.setNameFilters(filters);
    // No format matched, or the name had no suffix: the first filter is proposed.
    if (proposedFilter.isEmpty()) proposedFilter = filters.constFirst();
    dialog.selectNameFilter(proposedFilter);
    dialog.setDefaultSuffix(suffixOfFilter.value(proposedFilter));
    // Keeps the default suffix in step with the filter the user picks; a filter missing from the
    // map falls back to "png".
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, suffixOfFilter](const QString& filter) {
        dialog.setDefaultSuffix(suffixOfFilter.value(filter, QStringLiteral("png")));
    });
    dialog.setDirectory(request.folder);
    // The full path fills in the proposed name inside the starting folder.
    dialog.selectFile(QDir(request.folder).filePath(request.proposedName));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
    return chosen.constFirst();
}

} // namespace

std::optional<QString> run(const SavePanelRequest& request) {
    // The sink is copied before it is called, so a sink that calls setSink while running does not
    // destroy the function being run.
    const Sink sink = currentSink();
    return sink ? sink(request) : runDialog(request);
}

// std::exchange stores the new sink and hands back the one it replaced.
Sink setSink(Sink sink) { return std::exchange(currentSink(), std::move(sink)); }

} // namespace SavePanel
