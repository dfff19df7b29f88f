#include "linux/shell/web_process/sealed_text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace ondessa::linux_shell {

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

constexpr int kFinalSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

}  // namespace

int seal_text(std::string_view text) {
    int fd = memfd_create("ondessa-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    const char zero = '\0';
    if (!write_all(fd, text.data(), text.size()) || !write_all(fd, &zero, 1) ||
        fcntl(fd, F_ADD_SEALS, kFinalSeals) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<MappedText> MappedText::map(int fd) {
    // Without these seals the writer could change the text while it is read,
    // or shrink the file under the mapping.
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK)) return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 1) return std::nullopt;
    const auto size = static_cast<std::size_t>(info.st_size);
    // Populated at once: one call instead of a fault for each page.
    void* address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) return std::nullopt;
    MappedText mapped(address, size);
    if (mapped.c_str()[size - 1] != '\0') return std::nullopt;
    return mapped;
}

void MappedText::release(std::string_view part) const {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(part.data());
    const auto end = start + part.size();
    const auto base = reinterpret_cast<std::uintptr_t>(address_);
    if (part.empty() || start < base || end > base + size_) return;
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    // A private mapping never written to: its pages come back from the file.
    if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

MappedText::MappedText(MappedText&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedText::~MappedText() {
    if (address_ != nullptr) munmap(address_, size_);
}

}  // namespace ondessa::linux_shell
