/*
 * Gives every setting its key, keeping and notice, enrolls it with its settings file on
 * construction, and on each assignment writes the stored form before emitting changed.
 */
#include "app/services/Setting.h"

SettingSignal::SettingSignal(SettingsFile& file, const char* key, SettingKeeping keeping, SettingNotice notice)
    : file_(file), key_(QString::fromLatin1(key)), keeping_(keeping), notice_(notice) {
    file_.enroll(*this);
}

SettingSignal::~SettingSignal() = default;

void SettingSignal::assigned(const QVariant& storedForm) {
    if (isStored()) file_.write(key_, storedForm);
    if (isAnnounced()) emit changed();
}
