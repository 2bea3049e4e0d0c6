#include "platform/portal/PortalScreenshot.h"

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include "platform/SystemLog.h"
#include "platform/ThreadHandOver.h"
#include "platform/portal/PngDecoder.h"
#include "platform/portal/PortalRequest.h"

namespace PortalScreenshot {

namespace {

using Result = CaptureResult<QImage>;

ScreenCaptureError failure(int code, const QString& description) { return ScreenCaptureError{code, description}; }

QImage opaque(QImage image);

// The area of the picture as an image of its own that reads the picture's pixels where they are
// (no copy of a monitor's worth of pixels) and keeps the picture alive. Read-only: whoever
// changes it gets a copy of its own first.
QImage sharedPiece(const QImage& whole, const QRect& area) {
    const uchar* first = whole.constScanLine(area.y()) + static_cast<qsizetype>(area.x()) * 4;
    auto* keep = new QImage(whole);
    return QImage(
        first, area.width(), area.height(), whole.bytesPerLine(), QImage::Format_RGB32,
        [](void* kept) { delete static_cast<QImage*>(kept); }, keep);
}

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
    // The kind of PNG desktops write is read by our own quick reader, any other by the toolkit's.
    if (auto decoded = PngDecoder::decode(bytes)) {
        if (!*decoded)
            return Result::failed(
                failure(ScreenCaptureError::unsupportedFormat,
                        QStringLiteral("The desktop's screenshot %1 cannot be read. %2").arg(path, decoded->error())));
        image = std::move(*decoded).value();
    } else if (!image.loadFromData(bytes) || image.isNull()) {
        return Result::failed(failure(ScreenCaptureError::unsupportedFormat,
                                      QStringLiteral("The desktop's screenshot %1 is not a picture.").arg(path)));
    }
    image = opaque(std::move(image));
    return Result::taken(std::move(image));
}

// The picture as Format_RGB32. A desktop's screenshot comes with an alpha channel that is
// opaque all over: the same bytes then serve as RGB32, without a copy of the whole desktop.
QImage opaque(QImage image) {
    if (image.format() == QImage::Format_RGB32) return image;
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied) {
        bool allOpaque = true;
        for (int y = 0; y < image.height() && allOpaque; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            QRgb all = 0xff000000u;
            for (int x = 0; x < image.width(); ++x) all &= row[x];
            allOpaque = qAlpha(all) == 0xff;
        }
        if (allOpaque && image.reinterpretAsFormat(QImage::Format_RGB32)) return image;
    }
    return image.convertToFormat(QImage::Format_RGB32);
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

namespace {

QString failedDescription() {
    return QStringLiteral("The desktop could not take the screenshot: its portal ended the request without a picture "
                          "(its screenshot service may have stopped or be missing). Try again; if it keeps failing, "
                          "the desktop's portal backend for screenshots is not working.");
}

// Response 2 is both GNOME's refusal (the user's "no", kept in the permission store) and a
// portal that could not take the picture (its backend failed or stopped). The stored answer
// tells them apart: `refused` gets whether it is a "no" (also when there is no store to ask,
// as before). Main thread; nothing runs once `context` is gone.
void wasRefused(const QDBusConnection& bus, QObject* context, std::function<void(bool)> refused) {
    const QDBusMessage lookup = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage(lookup) << QStringLiteral("screenshot") << QStringLiteral("screenshot"), 5000),
        context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [refused = std::move(refused)](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusMessage reply = call->reply();
                         // No answer stored: the user was never asked, so nobody refused.
                         if (reply.errorName().endsWith(QLatin1String(".NotFound"))) return refused(false);
                         if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                             return refused(true);
                         QMap<QString, QStringList> answers;
                         reply.arguments().constFirst().value<QDBusArgument>() >> answers;
                         // Unsandboxed programs are the application "".
                         refused(answers.value(QString()).contains(QLatin1String("no")));
                     });
}

// Asks the portal for the picture. When it answers, `atAnswer` runs on the main thread and gives
// what is done with the decoded picture on the worker thread that reads it; its result reaches
// `done` back on the main thread, while `context` lives.
template <typename T>
void takeThen(const QDBusConnection& bus, QObject* context,
              std::function<std::function<CaptureResult<T>(QImage)>()> atAnswer, CaptureCallback<T> done) {
    using Out = CaptureResult<T>;
    QVariantMap options{{QStringLiteral("interactive"), false}, {QStringLiteral("modal"), false}};
    const QPointer<QObject> guard(context);
    PortalRequest::call(
        bus, Portal::screenshotInterface, QStringLiteral("Screenshot"), {QString()}, options, context,
        [bus, guard, atAnswer = std::move(atAnswer), done = std::move(done)](const PortalResponse& response) {
            const auto refusal = [done] {
                return done(Out::failed(failure(ScreenCaptureError::permissionDenied, refusalDescription())));
            };
            if (response.outcome == PortalResponse::Outcome::ended && guard) {
                return wasRefused(bus, guard, [refusal, done](bool refused) {
                    SystemLog::write(refused ? "the desktop refused the screenshot (response 2, a stored no)"
                                             : "the desktop's portal ended the screenshot without a picture");
                    if (refused) return refusal();
                    done(Out::failed(failure(ScreenCaptureError::grabFailed, failedDescription())));
                });
            }
            if (response.refused()) {
                SystemLog::write(QStringLiteral("the desktop refused the screenshot (response %1)")
                                     .arg(response.code)
                                     .toStdString());
                return refusal();
            }
            if (!response.ok())
                return done(Out::failed(failure(response.errorName.contains(QLatin1String("Unknown"))
                                                    ? ScreenCaptureError::notAvailable
                                                    : ScreenCaptureError::grabFailed,
                                                response.error)));
            const QString uri = response.results.value(QStringLiteral("uri")).toString();
            // The file is read, removed and decoded on a worker thread; the answer comes back to
            // the main thread, where alone the context is looked at.
            auto* reply = new ThreadReply(guard.data());
            runOnPool([reply, uri, done, work = atAnswer()] {
                Result whole = readAndRemove(uri);
                Out result = whole.isTaken() ? work(std::move(whole).value()) : Out::failed(whole.error());
                reply->send([done, result = std::move(result)]() mutable { done(std::move(result)); });
            });
        });
}

} // namespace

void take(const QDBusConnection& bus, QObject* context, CaptureCallback<QImage> done) {
    takeThen<QImage>(
        bus, context, [] { return [](QImage whole) { return Result::taken(std::move(whole)); }; }, std::move(done));
}

void takePieces(const QDBusConnection& bus, QObject* context, std::vector<CaptureDisplay> wanted,
                std::function<Expected<std::vector<CaptureDisplay>, ScreenCaptureError>()> displaysNow,
                CaptureCallback<std::vector<QImage>> done) {
    using Pieces = CaptureResult<std::vector<QImage>>;
    takeThen<std::vector<QImage>>(
        bus, context,
        [wanted = std::move(wanted), displaysNow = std::move(displaysNow)] {
            // The screens as they are when the picture was taken.
            auto all = displaysNow();
            return [wanted, all = std::move(all)](QImage whole) {
                if (!all) return Pieces::failed(all.error());
                auto pieces = cut(whole, wanted, all.value());
                if (!pieces) return Pieces::failed(pieces.error());
                return Pieces::taken(std::move(pieces).value());
            };
        },
        std::move(done));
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
        const QSize native(static_cast<int>(std::lround(display.frame.width * display.pointPixelScale)),
                           static_cast<int>(std::lround(display.frame.height * display.pointPixelScale)));
        if ((area.size() == native || native.isEmpty()) && whole.format() == QImage::Format_RGB32) {
            pieces.push_back(sharedPiece(whole, area));
            continue;
        }
        QImage piece = whole.copy(area);
        if (piece.size() != native && !native.isEmpty())
            piece = piece.scaled(native, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (piece.format() != QImage::Format_RGB32) piece = piece.convertToFormat(QImage::Format_RGB32);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

} // namespace PortalScreenshot
