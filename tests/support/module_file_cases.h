#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace qm::test {

// A file a module loader must refuse, and the words its failure must carry.
struct RefusedModuleFile {
    const char* name;
    QString path;
    const char* why;
};

// The files made in a temporary folder to show a module loader's checks: those it
// must refuse, and a private copy of the built module (owner-only writable) it
// must load. `relative` is the module's path as the program names it; `kind` is
// the loader's own name for the module, which a file that is no library is
// refused with.
struct ModuleFileCases {
    QTemporaryDir temp;
    std::vector<RefusedModuleFile> refused;
    QString privateCopy;

    ModuleFileCases(const QString& built, const QString& relative, const char* kind) {
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const auto shared =
            owner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        const QString text = temp.filePath(QStringLiteral("text.so"));
        {
            QFile file(text);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not a library");
        }
        QFile::setPermissions(text, owner);
        refused = {
            {"missing", temp.filePath(QStringLiteral("none.so")), "not found"},
            {"relative", relative, "not an absolute path"},
            {"a folder", temp.path(), "not a regular file"},
            {"not a library", text, kind},
            {"others may write it", copy(built, "open.so", shared | QFileDevice::WriteOther),
             "writable by other users"},
            {"its group may write it", copy(built, "group.so", shared | QFileDevice::WriteGroup),
             "writable by other users"},
            {"no entry point", copy(mappedZlib(), "z.so", owner), "no entry point"},
        };
        privateCopy = copy(built, "mine.so", shared);
    }

    // Each refused file refused by `load`, with its words and its path in the failure.
    template <typename Load>
    void expectEachRefused(Load load) const {
        for (const RefusedModuleFile& c : refused) {
            SCOPED_TRACE(c.name);
            const auto api = load(c.path);
            ASSERT_FALSE(api.ok());
            EXPECT_TRUE(api.failure().text.contains(QString::fromLatin1(c.why))) << api.failure().text.toStdString();
            EXPECT_TRUE(api.failure().text.contains(c.path)) << "names the file";
        }
    }

private:
    QString copy(const QString& from, const char* name, QFileDevice::Permissions perms) {
        const QString to = temp.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QFile::copy(from, to)) << from.toStdString();
        EXPECT_TRUE(QFile::setPermissions(to, perms));
        return to;
    }

    // A plain C library this process already maps stands for a library without
    // the entry point.
    static QString mappedZlib() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly)) return {};
        QString zlib;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const QByteArray path = line.mid(line.indexOf('/'));
            if (line.contains('/') && path.contains("/libz.so")) zlib = QString::fromLocal8Bit(path);
        }
        EXPECT_FALSE(zlib.isEmpty()) << "libz is mapped";
        return zlib;
    }
};

} // namespace qm::test
