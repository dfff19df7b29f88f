#include "linux/shell/web_process/sealed_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace ondessa::linux_shell {
namespace {

struct Fd {
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

TEST(SealedText, ReadsBackWhatWasSealed) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    const std::string texts[] = {"", "{\"ok\":true}", "Không đọc được dữ liệu", big};
    for (const std::string& text : texts) {
        Fd file(seal_text(text));
        ASSERT_GE(file.fd, 0);
        std::optional<MappedText> mapped = MappedText::map(file.fd);
        ASSERT_TRUE(mapped) << text.size();
        EXPECT_EQ(mapped->text(), text);
        EXPECT_EQ(mapped->c_str()[text.size()], '\0');
        // The mapping stays readable once the descriptor is gone.
        ::close(file.fd);
        file.fd = -1;
        EXPECT_EQ(std::string(mapped->c_str()), text);
    }
}

long shared_resident_kib() {
    long kib = -1;
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) std::sscanf(line, "RssShmem: %ld", &kib);
    if (f != nullptr) std::fclose(f);
    return kib;
}

// A part that has been read leaves the process's memory, yet reads the same
// should it be read again; what lies around it stays as it was.
TEST(SealedText, ReleasedPartsLeaveTheProcessAndReadTheSameAgain) {
    std::string text(8 * 1024 * 1024, 'a');
    for (std::size_t i = 0; i < text.size(); i += 4093) text[i] = static_cast<char>('b' + i % 20);
    Fd file(seal_text(text));
    ASSERT_GE(file.fd, 0);
    std::optional<MappedText> mapped = MappedText::map(file.fd);
    ASSERT_TRUE(mapped);
    const long before = shared_resident_kib();
    // Not on page boundaries: the pages it shares with its neighbours stay.
    const std::string_view part = mapped->text().substr(1000, 6 * 1024 * 1024 + 123);
    mapped->release(part);
    EXPECT_LE(shared_resident_kib(), before - 5 * 1024) << "the part's pages are given back";
    EXPECT_EQ(mapped->text(), text);
    mapped->release(mapped->text().substr(0, 0));
    mapped->release(mapped->text());
    EXPECT_EQ(std::string(mapped->c_str()), text);
}

TEST(SealedText, TheSealedFileCannotChangeAnyMore) {
    Fd file(seal_text("{\"ok\":true}"));
    ASSERT_GE(file.fd, 0);
    EXPECT_EQ(::pwrite(file.fd, "X", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::ftruncate(file.fd, 2), 0);
    EXPECT_NE(::ftruncate(file.fd, 100), 0);
    EXPECT_EQ(mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, file.fd, 0), MAP_FAILED);
    EXPECT_NE(fcntl(file.fd, F_ADD_SEALS, 0), 0);  // the seals themselves are final
}

// A file the reader cannot trust to stay as it is, or that does not end its
// text, is not read in place.
TEST(SealedText, RefusesFilesThatAreNotSafeToReadInPlace) {
    struct Case {
        const char* name;
        std::string content;
        int seals;
    };
    const Case cases[] = {
        {"not sealed", std::string("{}\0", 3), 0},
        {"may still be written", std::string("{}\0", 3), F_SEAL_SHRINK | F_SEAL_GROW},
        {"may still shrink", std::string("{}\0", 3), F_SEAL_WRITE | F_SEAL_GROW},
        {"no terminating zero", "{}", F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE},
        {"empty", "", F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE},
    };
    for (const Case& c : cases) {
        Fd file(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
        ASSERT_GE(file.fd, 0);
        ASSERT_EQ(::write(file.fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
        if (c.seals != 0) {
            ASSERT_EQ(fcntl(file.fd, F_ADD_SEALS, c.seals), 0) << c.name;
        }
        EXPECT_FALSE(MappedText::map(file.fd)) << c.name;
    }
    EXPECT_FALSE(MappedText::map(-1));
}

}  // namespace
}  // namespace ondessa::linux_shell
