// A tmpfs of 8 KiB, mounted for one test (the test command runs as root): a
// real full disk for the program's writes.
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace ventaro::testing {

class SmallDisk {
  public:
    // flags: MS_RDONLY gives an empty folder that even root cannot write to.
    explicit SmallDisk(unsigned long flags = 0) : path_(dir_.path() + "/disk") {
        QDir().mkpath(path_);
        mounted_ =
            ::mount("tmpfs", path_.toLocal8Bit().constData(), "tmpfs", flags, "size=8k") == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount(path_.toLocal8Bit().constData());
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    QString path(const QString& name) const { return path_ + '/' + name; }

  private:
    QTemporaryDir dir_;
    QString path_;
    bool mounted_ = false;
};

}  // namespace ventaro::testing
