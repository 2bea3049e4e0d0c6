#include "platform/portal/PortalScreenshot.h"

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include "platform/SystemLog.h"
#include "platform/ThreadHandOver.h"
#include "platform/portal/PortalRequest.h"

namespace PortalScreenshot {

namespace {

using Result = CaptureResult<QImage>;

ScreenCaptureError failure(int code, const QString& description) { return ScreenCaptureError{code, description}; }

// Reads and removes the file, decodes it. A worker thread.
Result readAndRemove(const QString& uri) {
    const QUrl url(uri);
    if (!url.isLocalFile())
        return Result::failed(failure(ScreenCaptureError::grabFailed,
                                      QStringLiteral("The desktop portal handed back no local file (%1).").arg(uri)));
    const QString path = url.toLocalFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result::failed(
            failure(ScreenCaptureError::grabFailed,
                    QStringLiteral("Could not read the desktop's screenshot %1: %2").arg(path, file.errorString())));
    const QByteArray bytes = file.readAll();
    file.close();
    if (mayRemove(path, ownFolders())) {
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            SystemLog::write("could not remove the portal's screenshot " + path.toStdString());
    } else {
        SystemLog::write("left the portal's screenshot " + path.toStdString() +
                         " in place: not a file of ours under our own folders");
    }
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return Result::failed(failure(ScreenCaptureError::unsupportedFormat,
                                      QStringLiteral("The desktop's screenshot %1 is not a picture.").arg(path)));
    if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
    return Result::taken(std::move(image));
}

} // namespace

QString refusalDescription() {
    return QStringLiteral(
        "The desktop refused to let Glimmerframe take a screenshot. To allow it, answer \"Allow\" when the desktop "
        "asks; on GNOME the answer is kept: change it in Settings \u2192 Apps (screenshots), or make the desktop "
        "ask again with \"Ask Again\" in Glimmerframe's settings (it removes the stored answer from the "
        "permission store).");
}

QStringList ownFolders() {
    QStringList folders{QDir::homePath()};
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) folders << runtime;
    // Only files of our own: in a sticky /tmp no one else can put one of ours there.
    folders << QDir::tempPath();
    return folders;
}

bool mayRemove(const QString& path, const QStringList& folders) {
    if (!QFileInfo(path).isAbsolute()) return false;
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid()) return false;
    // The folder the file is in, links resolved: a "/home/me/../../etc" or a linked folder
    // counts where it really is.
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) return false;
    for (const QString& own : folders) {
        const QString root = QFileInfo(own).canonicalFilePath();
        if (root.isEmpty() || root == QLatin1String("/")) continue;
        if (folder == root || folder.startsWith(root + u'/')) return true;
    }
    return false;
}

void take(const QDBusConnection& bus, QObject* context, CaptureCallback<QImage> done) {
    QVariantMap options{{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}};
    const QPointer<QObject> guard(context);
    PortalRequest::call(
        bus, Portal::screenshotInterface, QStringLiteral("Screenshot"), {QString()}, options, context,
        [guard, done = std::move(done)](const PortalResponse& response) {
            if (response.refused()) {
                SystemLog::write(QStringLiteral("the desktop refused the screenshot (response %1)")
                                     .arg(response.code)
                                     .toStdString());
                return done(Result::failed(failure(ScreenCaptureError::permissionDenied, refusalDescription())));
            }
            if (!response.ok())
                return done(Result::failed(failure(response.errorName.contains(QLatin1String("Unknown"))
                                                       ? ScreenCaptureError::notAvailable
                                                       : ScreenCaptureError::grabFailed,
                                                   response.error)));
            const QString uri = response.results.value(QStringLiteral("uri")).toString();
            // The file is read, removed and decoded on a worker thread; the answer comes back to
            // the main thread, where alone the context is looked at.
            auto* reply = new ThreadReply(guard.data());
            runOnPool([reply, uri, done] {
                Result result = readAndRemove(uri);
                reply->send([done, result = std::move(result)]() mutable { done(std::move(result)); });
            });
        });
}

Expected<std::vector<QImage>, ScreenCaptureError> cut(const QImage& whole, const std::vector<CaptureDisplay>& wanted,
                                                      const std::vector<CaptureDisplay>& all) {
    const auto bad = [](const QString& why) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::grabFailed, why});
    };
    if (whole.isNull() || all.empty()) return bad(QStringLiteral("The desktop's screenshot is empty."));
    double left = all.front().frame.minX(), top = all.front().frame.minY();
    double right = all.front().frame.maxX(), bottom = all.front().frame.maxY();
    for (const CaptureDisplay& display : all) {
        left = std::min(left, display.frame.minX());
        top = std::min(top, display.frame.minY());
        right = std::max(right, display.frame.maxX());
        bottom = std::max(bottom, display.frame.maxY());
    }
    if (!(right > left) || !(bottom > top)) return bad(QStringLiteral("The displays have no size."));
    const double scale = whole.width() / (right - left);
    std::vector<QImage> pieces;
    pieces.reserve(wanted.size());
    for (const CaptureDisplay& display : wanted) {
        const QRect area(static_cast<int>(std::lround((display.frame.minX() - left) * scale)),
                         static_cast<int>(std::lround((display.frame.minY() - top) * scale)),
                         static_cast<int>(std::lround(display.frame.width * scale)),
                         static_cast<int>(std::lround(display.frame.height * scale)));
        if (area.isEmpty() || !whole.rect().contains(area))
            return bad(QStringLiteral("The desktop's screenshot (%1 \u00d7 %2) does not show the display %3.")
                           .arg(whole.width())
                           .arg(whole.height())
                           .arg(display.name));
        QImage piece = whole.copy(area);
        const QSize native(static_cast<int>(std::lround(display.frame.width * display.pointPixelScale)),
                           static_cast<int>(std::lround(display.frame.height * display.pointPixelScale)));
        if (piece.size() != native && !native.isEmpty())
            piece = piece.scaled(native, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (piece.format() != QImage::Format_RGB32) piece = piece.convertToFormat(QImage::Format_RGB32);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace PortalScreenshot
