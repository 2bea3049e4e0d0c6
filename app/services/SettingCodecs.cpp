/*
 * Reads values back from the settings file and writes them into it. Each decoder accepts both the
 * INI file's text form and the typed value written earlier in this process, and returns nothing
 * for anything it cannot read, which makes the setting use its default. storedText, storedInteger
 * and storedFlag are the shared readers the specific decoders build on, and saveFolderProblem
 * checks the raw file text of a save folder before it is used.
 */
#include "app/services/SettingCodecs.h"

#include <cmath>

#include <QFileInfo>

#include "app/services/AppSettings.h"

// Only a value held as a QString counts, so a list or a number gives an empty text, which the
// decoders treat as missing.
QString storedText(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

long long storedInteger(const QVariant& value) {
    // Examples: true gives 1, " 42 " gives 42, "3.9" gives 3 with the fraction truncated, "1e20"
    // gives 0 because its magnitude is not below 1e15, and a list gives 0; a double is read
    // through its text form.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        const long long whole = text.toLongLong(&ok);
        if (ok) return whole;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number) && std::abs(number) < 1e15) return static_cast<long long>(number);
        return 0;
    }
    default:
        return 0;
    }
}

std::optional<bool> storedFlag(const QVariant& value) {
    // Any nonzero integer is true, but a text must be one of the six words, so "2" reads as
    // nothing, and so does a double.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    case QMetaType::QString: {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1" || text == u"yes") return true;
        if (text == u"false" || text == u"0" || text == u"no") return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<CaptureMode> decodeRememberedMode(const QVariant& stored) {
    const std::optional<CaptureMode> mode = decodeRawText<CaptureMode>(stored);
    // A stored record reads as unreadable, so the setting falls back to its default instead of
    // starting in record.
    if (mode && *mode == CaptureMode::record) return std::nullopt;
    return mode;
}

std::optional<CaptureDelay> decodeSeconds(const QVariant& stored) {
    // A missing or unreadable value reaches fromRawValue as 0, so whether that is a valid delay
    // rests with CaptureDelay.
    return CaptureDelay::fromRawValue(storedInteger(stored));
}

QVariant encodeSeconds(const CaptureDelay& delay) { return delay.rawValue(); }

std::optional<QString> decodeFolder(const QVariant& stored) {
    const QString folder = storedText(stored);
    if (folder.isEmpty()) return std::nullopt;
    return absoluteFolder(folder);
}

QString saveFolderProblem(const QByteArray& written, const QVariant& stored) {
    const QString shown = QString::fromUtf8(written);
    const auto refused = [&](const QString& why) {
        return QStringLiteral("The save folder in the settings file, %1, is not used: %2. Choose the folder again.")
            .arg(shown, why);
    };
    // Decoding invalid UTF-8 yields U+FFFD, so a replacement character in either form means the
    // bytes were not text.
    if (shown.contains(QChar::ReplacementCharacter) || storedText(stored).contains(QChar::ReplacementCharacter))
        return refused(QStringLiteral("it holds bytes that are not UTF-8 text"));
    for (const QChar c : storedText(stored))
        if (c.category() == QChar::Other_Control) return refused(QStringLiteral("it holds control characters"));
    // The file's own writing quotes a whole value and escapes quotes within;
    // any other quotation mark would be dropped on reading.
    QByteArray inner = written;
    // Only a value quoted at both ends is unwrapped; one ending in an escaped quote is left whole,
    // so its opening quote counts as unescaped below. Example: "/a/b" is stripped to /a/b and
    // passes, while /a"b is refused.
    if (inner.size() >= 2 && inner.startsWith('"') && inner.endsWith('"') && !inner.endsWith("\\\""))
        inner = inner.mid(1, inner.size() - 2);
    for (qsizetype at = 0; at < inner.size(); ++at) {
        // A backslash skips the byte after it, so an escaped quote inside the value is allowed.
        if (inner[at] == '\\') {
            ++at; // an escaped character
            continue;
        }
        if (inner[at] == '"') return refused(QStringLiteral("it holds quotation marks that are not escaped"));
    }
    return {};
}

QVariant encodeText(const QString& text) { return text; }

std::optional<QString> decodeText(const QVariant& stored) {
    QString text = storedText(stored);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> decodeToken(const QVariant& stored) {
    const QString token = storedText(stored);
    // The 256 limit counts UTF-16 units, which equal characters here because only ASCII passes the
    // check below.
    if (token.isEmpty() || token.size() > 256) return std::nullopt;
    for (const QChar c : token) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || c == u'.';
        if (!plain) return std::nullopt;
    }
    return token;
}

QString absoluteFolder(const QString& folder) {
    // Also serves as folderCodec's normalize, so assigning an empty folder keeps the default save
    // folder, and a relative one is kept and stored as an absolute path.
    return folder.isEmpty() ? AppSettings::defaultSaveFolder() : QFileInfo(folder).absoluteFilePath();
}

std::optional<bool> decodeFlag(const QVariant& stored) { return storedFlag(stored); }

QVariant encodeFlag(const bool& on) { return on; }
