#include "host/module_libraries.h"

#include <QFile>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>

namespace qm::host {

namespace {

// A view of the mapped file that answers only what lies inside it.
struct Image {
    const uchar* data = nullptr;
    qint64 size = 0;

    template <typename T>
    const T* at(quint64 offset, quint64 count = 1) const {
        if (offset > quint64(size) || count > (quint64(size) - offset) / sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(data + offset);
    }
};

// The file offset of the address `vaddr`, through the loadable segments.
bool fileOffset(const Image& image, const Elf64_Phdr* phdrs, int count, quint64 vaddr, quint64* offset) {
    for (int i = 0; i < count; ++i) {
        const Elf64_Phdr& p = phdrs[i];
        if (p.p_type == PT_LOAD && vaddr >= p.p_vaddr && vaddr - p.p_vaddr < p.p_filesz) {
            *offset = p.p_offset + (vaddr - p.p_vaddr);
            return *offset < quint64(image.size);
        }
    }
    return false;
}

} // namespace

std::vector<std::string> neededLibraries(const QString& modulePath) {
    QFile file(modulePath);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const Image image{file.map(0, file.size()), file.size()};
    if (!image.data) return {};
    const auto* header = image.at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_phentsize != sizeof(Elf64_Phdr))
        return {};
    const auto* phdrs = image.at<Elf64_Phdr>(header->e_phoff, header->e_phnum);
    if (!phdrs) return {};
    const Elf64_Dyn* dynamic = nullptr;
    quint64 dynamicCount = 0;
    for (int i = 0; i < header->e_phnum; ++i) {
        if (phdrs[i].p_type != PT_DYNAMIC) continue;
        dynamicCount = phdrs[i].p_filesz / sizeof(Elf64_Dyn);
        dynamic = image.at<Elf64_Dyn>(phdrs[i].p_offset, dynamicCount);
    }
    if (!dynamic) return {};
    quint64 strtab = 0, strsz = 0;
    std::vector<quint64> needed;
    for (quint64 i = 0; i < dynamicCount && dynamic[i].d_tag != DT_NULL; ++i) {
        switch (dynamic[i].d_tag) {
        case DT_NEEDED: needed.push_back(dynamic[i].d_un.d_val); break;
        case DT_STRTAB: strtab = dynamic[i].d_un.d_ptr; break;
        case DT_STRSZ: strsz = dynamic[i].d_un.d_val; break;
        case DT_RPATH:
        case DT_RUNPATH: return {};
        default: break;
        }
    }
    quint64 strings = 0;
    if (!fileOffset(image, phdrs, header->e_phnum, strtab, &strings) || !image.at<char>(strings, strsz)) return {};
    const char* names = reinterpret_cast<const char*>(image.data + strings);
    std::vector<std::string> out;
    for (quint64 n : needed) {
        if (n >= strsz) return {};
        const void* end = std::memchr(names + n, '\0', strsz - n);
        if (!end) return {};
        out.emplace_back(names + n, static_cast<const char*>(end));
    }
    return out;
}

ModuleLibraries::~ModuleLibraries() { wait(); }

void ModuleLibraries::startLoading(const QString& modulePath) {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, modulePath] {
        int loaded = 0;
        // Kept open: the module holds them for the whole run anyway. The
        // flags are the ones the module's own load uses.
        for (const std::string& name : neededLibraries(modulePath))
            if (::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL)) ++loaded;
        loaded_ = loaded;
        moduleLoaded_ = ::dlopen(QFile::encodeName(modulePath).constData(), RTLD_LAZY | RTLD_LOCAL) != nullptr;
    });
}

void ModuleLibraries::wait() {
    if (thread_.joinable()) thread_.join();
}

} // namespace qm::host
