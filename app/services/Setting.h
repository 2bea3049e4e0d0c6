#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "app/services/SettingsFile.h"

// Whether a setting is written to its file or lives in memory only.
enum class SettingKeeping : std::uint8_t {
    stored,
    memoryOnly
};

// Whether a setting's assignments are announced through changed().
enum class SettingNotice : std::uint8_t {
    announced,
    silent
};

// How a setting's value reads from and goes into its file.
template <typename T>
struct SettingCodec {
    // The value a stored one stands for; nothing when it is unreadable (a
    // missing key, a wrong type, an unknown identifier), which means the
    // default.
    std::optional<T> (*decode)(const QVariant& stored);
    // The stored form of a value.
    QVariant (*encode)(const T& value);
    // What an assignment keeps (and stores) for the value given; the value
    // itself when absent.
    T (*normalize)(const T& value) = nullptr;
};

// What every setting shares whatever its type: its key and its change signal.
// Observers connect to &SettingSignal::changed on the setting they watch.
//
// Main thread only, like the store that holds it.
class SettingSignal : public QObject {
    Q_OBJECT
public:
    ~SettingSignal() override;

    SettingSignal(const SettingSignal&) = delete;
    SettingSignal& operator=(const SettingSignal&) = delete;

    const QString& key() const noexcept { return key_; }
    bool isStored() const noexcept { return keeping_ == SettingKeeping::stored; }
    bool isAnnounced() const noexcept { return notice_ == SettingNotice::announced; }

    // Takes the value from the keys read from the file; the default when the
    // stored one is unreadable or missing. A memory-only setting goes back to
    // its default. Called by the store when it loads.
    virtual void load(const QVariantMap& stored) = 0;

signals:
    // Sent synchronously after every assignment, also when the value did not
    // change; the setting already holds the new value. Never sent by load().
    void changed();

protected:
    SettingSignal(SettingsFile& file, const char* key, SettingKeeping keeping, SettingNotice notice);

    // Writes the stored form when the setting is stored, then announces the
    // assignment when it is announced. A failed write is logged by the file;
    // the value stays in memory.
    void assigned(const QVariant& storedForm);

private:
    SettingsFile& file_;
    QString key_;
    SettingKeeping keeping_;
    SettingNotice notice_;
};

// One setting of type T: its default, how its stored value reads and is
// written, and the value held now.
template <typename T>
class Setting final : public SettingSignal {
public:
    Setting(SettingsFile& file, const char* key, T fallback, SettingCodec<T> codec,
            SettingKeeping keeping = SettingKeeping::stored, SettingNotice notice = SettingNotice::announced)
        : SettingSignal(file, key, keeping, notice), fallback_(std::move(fallback)), value_(fallback_), codec_(codec) {}

    const T& value() const noexcept { return value_; }
    const T& fallback() const noexcept { return fallback_; }

    void set(const T& value) {
        value_ = codec_.normalize ? codec_.normalize(value) : value;
        assigned(codec_.encode(value_));
    }

    void load(const QVariantMap& stored) override {
        value_ = isStored() ? codec_.decode(stored.value(key())).value_or(fallback_) : fallback_;
    }

private:
    T fallback_;
    T value_;
    SettingCodec<T> codec_;
};
