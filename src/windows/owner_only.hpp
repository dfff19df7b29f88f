#pragma once
// Access lists that open a file or folder to the current user alone (and to
// the system account, which Windows itself runs as), the counterpart of mode
// 0700, and the check that nobody else may change a file.

#include <windows.h>

#include "core/platform.hpp"

namespace ondessa::windows_platform {

// A security descriptor with a protected access list, nothing inherited from
// the parent: full access for the current user and the system account.
// For a folder, what is made inside inherits the same list.
class OwnerOnlyDescriptor {
public:
    enum class Kind { file, folder };
    explicit OwnerOnlyDescriptor(Kind kind);
    ~OwnerOnlyDescriptor();
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

    // Null when it could not be made; GetLastError() says why.
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }
    SECURITY_ATTRIBUTES* attributes() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Replaces the access list of an existing file or folder with the owner-only
// one (SetNamedSecurityInfoW, protected, so nothing of the parent's stays).
Status restrict_path_to_owner(const Path& path, OwnerOnlyDescriptor::Kind kind);

// Whether the open file belongs to the current user and its access list lets
// nobody else but the system account and the machine's administrators write,
// delete or change it. A missing list (everyone may) counts as no.
bool only_owner_may_change(HANDLE file);

}  // namespace ondessa::windows_platform
