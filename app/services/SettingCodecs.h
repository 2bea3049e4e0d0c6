#pragma once

#include <optional>
#include <string>

#include <QString>
#include <QVariant>

#include "app/services/Setting.h"
#include "core/CaptureDelay.h"
#include "core/CaptureMode.h"

// The readings of stored values the settings share. The INI file stores
// everything as text; values written in this process come back with their own
// type until the file is read again, so each reading takes both.

// A text only when a text is stored; a list or a number is no text.
QString storedText(const QVariant& value);

// A whole number; non-numeric reads as 0, as does a missing value.
long long storedInteger(const QVariant& value);

// true/1/yes or false/0/no (any case, spaces around); nothing otherwise.
std::optional<bool> storedFlag(const QVariant& value);

// A type with raw text identifiers (fromRawValue/rawValue), stored as that text.
template <typename T>
std::optional<T> decodeRawText(const QVariant& stored) {
    return T::fromRawValue(storedText(stored).toStdString());
}

template <typename T>
QVariant encodeRawText(const T& value) {
    return QString::fromUtf8(value.rawValue().data(), static_cast<qsizetype>(value.rawValue().size()));
}

template <typename T>
inline constexpr SettingCodec<T> rawTextCodec{decodeRawText<T>, encodeRawText<T>};

// The capture mode to start with: any but record.
std::optional<CaptureMode> decodeRememberedMode(const QVariant& stored);
inline constexpr SettingCodec<CaptureMode> rememberedModeCodec{decodeRememberedMode, encodeRawText<CaptureMode>};

// A delay stored as its whole seconds.
std::optional<CaptureDelay> decodeSeconds(const QVariant& stored);
QVariant encodeSeconds(const CaptureDelay& delay);
inline constexpr SettingCodec<CaptureDelay> secondsCodec{decodeSeconds, encodeSeconds};

// An absolute folder path, taken as it is whether or not the folder exists.
// A relative path is taken from the current folder; an empty one means the
// default folder.
std::optional<QString> decodeFolder(const QVariant& stored);
QVariant encodeText(const QString& text);
QString absoluteFolder(const QString& folder);
inline constexpr SettingCodec<QString> folderCodec{decodeFolder, encodeText, absoluteFolder};

// Why a save folder as it stands in the settings file (written, the text
// after "="; stored, what QSettings read from it) is not taken: it holds bytes
// that are not text, control characters, or quotation marks QSettings would
// drop, so that the folder read would not be the one written. Empty when it
// is fine.
QString saveFolderProblem(const QByteArray& written, const QVariant& stored);

// A token handed out by the desktop (letters, digits and - _ . only, at most
// 256 of them); anything else reads as none, so that nothing strange from the
// file is passed on.
std::optional<QString> decodeToken(const QVariant& stored);
inline constexpr SettingCodec<QString> tokenCodec{decodeToken, encodeText};

// Any text; an empty one means the default.
std::optional<QString> decodeText(const QVariant& stored);
inline constexpr SettingCodec<QString> textCodec{decodeText, encodeText};

std::optional<bool> decodeFlag(const QVariant& stored);
QVariant encodeFlag(const bool& on);
inline constexpr SettingCodec<bool> flagCodec{decodeFlag, encodeFlag};
