#pragma once

// A folder that this thread cannot write to, for tests of failing writes.

#include <QDir>
#include <QFile>
#include <QString>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Raises or lowers CAP_DAC_OVERRIDE in this thread's effective set. Returns
// false when the thread does not hold it at all.
inline bool setPermissionOverride(bool on) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const __u32 mask = CAP_TO_MASK(CAP_DAC_OVERRIDE);
    if ((data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].permitted & mask) == 0) return false;
    __u32& effective = data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective;
    effective = on ? (effective | mask) : (effective & ~mask);
    return syscall(SYS_capset, &header, data) == 0;
}

// Makes a folder read-only for this thread while it lives. The superuser
// writes through permission bits, so it also lays down that privilege.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& path) : path_(path) {
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner);
        lowered_ = setPermissionOverride(false);
        QFile probe(QDir(path_).filePath(QStringLiteral("probe")));
        readOnly_ = !probe.open(QIODevice::WriteOnly);
        if (!readOnly_) probe.remove();
    }
    ~ReadOnlyFolder() {
        if (lowered_) setPermissionOverride(true);
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool readOnly() const { return readOnly_; }

private:
    QString path_;
    bool lowered_ = false;
    bool readOnly_ = false;
};
