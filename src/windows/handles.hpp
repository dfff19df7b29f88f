#pragma once
// Owners of Windows handles: a handle is closed exactly once, on every path.

#include <windows.h>

#include <utility>

namespace ondessa::windows_platform {

// A kernel handle (file, process, thread). Both "no handle" values of the
// API count as empty.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    // Closes now; false when closing failed (for a file written through a
    // cache, the last chance to hear of a write error).
    bool close() {
        const bool closed = !*this || CloseHandle(handle_) != 0;
        handle_ = nullptr;
        return closed;
    }
    void reset() { close(); }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace ondessa::windows_platform
