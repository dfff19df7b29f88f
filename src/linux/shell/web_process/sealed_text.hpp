#pragma once
// A large answer travels from the view to its web process as a sealed
// in-memory file rather than inside the message: WebKit would copy a text
// of that size several times on its way, and the page waits for all of it.
// The web process maps the file and reads the text in place.

#include <cstddef>
#include <optional>
#include <string_view>

namespace ondessa::linux_shell {

// From this size on an answer goes in a file. WebKit moves any message much
// over a page into shared memory of its own anyway, so the file costs no
// more there and saves the copies.
inline constexpr std::size_t kSealedTextFrom = 4096;

// A new file holding `text` and a terminating zero, sealed so that nobody
// can change or resize it any more. The caller owns the descriptor; -1 if
// the system could not make one.
int seal_text(std::string_view text);

// A sealed file's text, mapped read-only for as long as this lives.
class MappedText {
public:
    // Nothing for a file that is not sealed against change or that lacks its
    // terminating zero: only such a file is safe to read in place.
    static std::optional<MappedText> map(int fd);

    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&&) = delete;
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    ~MappedText();

    // Gives back the memory of the pages that lie wholly within `part`, a
    // part of text() that has been read: they leave this process's resident
    // memory, and are read from the file again should they be used.
    void release(std::string_view part) const;

    // Zero-terminated.
    const char* c_str() const { return static_cast<const char*>(address_); }
    std::string_view text() const { return {c_str(), size_ - 1}; }

private:
    MappedText(void* address, std::size_t size) : address_(address), size_(size) {}
    void* address_;
    std::size_t size_;  // with the zero
};

}  // namespace ondessa::linux_shell
