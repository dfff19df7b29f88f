#include "owner_only.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>

#include "handles.hpp"
#include "system_error.hpp"

namespace ondessa::windows_platform {
namespace {

// The TOKEN_USER of this process, in a buffer aligned for it.
class CurrentUser {
public:
    CurrentUser() {
        HANDLE token_handle = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token_handle)) return;
        UniqueHandle token(token_handle);
        DWORD needed = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
        if (needed == 0) return;
        storage_ = std::make_unique<std::max_align_t[]>(needed / sizeof(std::max_align_t) + 1);
        if (!GetTokenInformation(token.get(), TokenUser, storage_.get(), needed, &needed)) storage_.reset();
    }
    PSID sid() const { return storage_ ? reinterpret_cast<TOKEN_USER*>(storage_.get())->User.Sid : nullptr; }

private:
    std::unique_ptr<std::max_align_t[]> storage_;
};

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) { return IsWellKnownSid(sid, type) != FALSE; }

bool only_owner_granted(HANDLE object, ACCESS_MASK rights);

// Rights that change a file or its protection.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                      WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

OwnerOnlyDescriptor::OwnerOnlyDescriptor(Kind kind) {
    CurrentUser user;
    if (user.sid() == nullptr) return;
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(user.sid(), &sid)) return;
    // D: the list, P: protected from inheritance; allow full access to the
    // user and to the system account (SY), inherited by objects and folders
    // made inside (OICI) for a folder.
    const std::wstring flags = kind == Kind::folder ? L"OICI" : L"";
    const std::wstring text = L"D:P(A;" + flags + L";FA;;;" + sid + L")(A;" + flags + L";FA;;;SY)";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
}

OwnerOnlyDescriptor::~OwnerOnlyDescriptor() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
}

Status restrict_path_to_owner(const Path& path, OwnerOnlyDescriptor::Kind kind) {
    // Already private: left as it is, as a folder of mode 0700 is on Linux.
    UniqueHandle object(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!object) return error(describe_last_error());
    if (only_owner_granted(object.get(), ~ACCESS_MASK{0})) return Status::success();
    object.close();
    OwnerOnlyDescriptor descriptor(kind);
    if (descriptor.get() == nullptr) return error(describe_last_error());
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted)) {
        return error(describe_last_error());
    }
    std::wstring name = path.native();
    // The system passes the inheritable entries on to what is inside.
    const DWORD result =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) return error(describe_error(result));
    return Status::success();
}

namespace {

// Whether the object belongs to the current user and its list grants
// `rights` to nobody but the user, the system account and the machine's
// administrators. A missing list (everyone may) counts as no.
bool only_owner_granted(HANDLE object, ACCESS_MASK rights) {
    CurrentUser user;
    if (user.sid() == nullptr) return false;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    bool ours = owner != nullptr && dacl != nullptr && EqualSid(owner, user.sid());
    for (WORD i = 0; ours && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) {
            ours = false;
            break;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // takes nothing away from us
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {  // conditional or object entries: not judged
            ours = false;
            break;
        }
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = &allowed->SidStart;
        if ((allowed->Mask & rights) == 0) continue;
        if (EqualSid(sid, user.sid()) || is_well_known(sid, WinLocalSystemSid) ||
            is_well_known(sid, WinBuiltinAdministratorsSid)) {
            continue;
        }
        ours = false;
    }
    LocalFree(descriptor);
    return ours;
}

}  // namespace

bool only_owner_may_change(HANDLE file) { return only_owner_granted(file, kChangeRights); }

}  // namespace ondessa::windows_platform
