#pragma once
// One owned reference to a GObject, given back when its owner goes.
//
// adopt() takes over a reference the caller holds (what a *_new or a
// "transfer full" call returns); ref() takes a reference of its own. A
// floating reference (GInitiallyUnowned: widgets, user messages) is not
// owned yet: hand it to whoever sinks it, or sink it before adopting it.

#include <glib-object.h>

namespace ondessa::linux_platform {

template <typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    static GObjectRef ref(T* object) {
        if (object != nullptr) g_object_ref(object);
        return GObjectRef(object);
    }

    GObjectRef(GObjectRef&& other) noexcept : object_(other.release()) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() { reset(); }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // The reference goes to the caller.
    [[nodiscard]] T* release() {
        T* object = object_;
        object_ = nullptr;
        return object;
    }
    // Gives up the reference held, adopting `object` in its place.
    void reset(T* object = nullptr) {
        T* old = object_;
        object_ = object;
        if (old != nullptr) g_object_unref(old);
    }

private:
    explicit GObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

}  // namespace ondessa::linux_platform

// The shell holds its objects the same way.
namespace ondessa::linux_shell {
using linux_platform::GObjectRef;
}  // namespace ondessa::linux_shell
