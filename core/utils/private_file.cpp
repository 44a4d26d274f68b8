#include "core/utils/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace private_file_detail {
namespace {

constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kFolderMode = S_IRWXU;

// Sets the mode when it differs; true when it was changed.
bool setMode(const QByteArray& native, const struct stat& st, mode_t mode) {
    if ((st.st_mode & 07777) == mode) return false;
    return ::chmod(native.constData(), mode) == 0;
}

int tightenBelow(const QByteArray& folder) {
    int changed = 0;
    DIR* d = ::opendir(folder.constData());
    if (!d) return 0;
    while (const dirent* e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (setMode(path, st, kFolderMode)) ++changed;
            changed += tightenBelow(path);
        } else if (S_ISREG(st.st_mode)) {
            if (setMode(path, st, kFileMode)) ++changed;
        }
    }
    ::closedir(d);
    return changed;
}

} // namespace
} // namespace private_file_detail

bool makePrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) ::close(fd);
    return ::chmod(native.constData(), S_IRUSR | S_IWUSR) == 0;
}

bool makePrivateFolder(const QString& path) {
    if (path.isEmpty()) return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The missing levels, outermost first.
    QStringList missing;
    for (QString p = clean; !p.isEmpty() && !QFileInfo::exists(p); p = QFileInfo(p).path()) {
        missing.prepend(p);
        if (QFileInfo(p).path() == p) break;
    }
    for (const auto& p : missing) {
        const QByteArray native = QFile::encodeName(p);
        if (::mkdir(native.constData(), private_file_detail::kFolderMode) != 0 && errno != EEXIST) return false;
        ::chmod(native.constData(), private_file_detail::kFolderMode); // mkdir's mode passes through the umask
    }
    const QByteArray native = QFile::encodeName(clean);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    private_file_detail::setMode(native, st, private_file_detail::kFolderMode);
    return true;
}

bool makePrivateDatabaseFile(const QString& path) {
    const bool ok = makePrivateFile(path);
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
        const QByteArray native = QFile::encodeName(path + QLatin1String(companion));
        struct stat st {};
        if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
            private_file_detail::setMode(native, st, private_file_detail::kFileMode);
    }
    return ok;
}

bool openPrivateFile(QFile& file, QIODevice::OpenMode mode) {
    const QString path = file.fileName();
    if (!makePrivateFolder(QFileInfo(path).absolutePath())) return false;
    makePrivateFile(path);
    return file.open(mode);
}

int tightenPrivateTree(const QString& root) {
    const QByteArray native = QFile::encodeName(root);
    struct stat st {};
    if (root.isEmpty() || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    int changed = private_file_detail::setMode(native, st, private_file_detail::kFolderMode) ? 1 : 0;
    return changed + private_file_detail::tightenBelow(native);
}

} // namespace qm
