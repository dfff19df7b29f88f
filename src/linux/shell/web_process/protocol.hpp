#pragma once
// What the window shell and its web process extension say to each other.
// Pages never see these messages: WebKit carries them between the
// extension and the web view, and a page has no way to send one.

namespace ondessa::linux_shell::protocol {

// Handed to each new web process: (bridge script text, saved server origin or nothing).
inline constexpr const char* kInitialization = "(sms)";

// Extension -> view. A page's call, from the document that made it:
// (document address as the document was created, command name, arguments as JSON text).
// The reply carries (true, result as JSON text) or (false, error text); a
// text from kSealedTextFrom bytes on comes instead as a sealed file, the
// handle giving its place in the reply's descriptor list.
inline constexpr const char* kCallName = "ondessa:lenh";
inline constexpr const char* kCallType = "(sss)";
inline constexpr const char* kReplyType = "(bs)";
inline constexpr const char* kReplyInFileType = "(bh)";

// Extension -> view: the top document now holds a frame of another origin,
// so no navigation of this window can be told apart from that frame's:
// (the document's address).
inline constexpr const char* kForeignFrameName = "ondessa:khung-ngoai";
inline constexpr const char* kAddressType = "(s)";

// View's context -> every extension: the saved server origin changed: (origin or nothing).
inline constexpr const char* kServerName = "ondessa:may-chu";
inline constexpr const char* kServerType = "(ms)";

// A refused top-level request is sent here instead: no process serves this
// scheme, so the load fails where it is and the page stays as it was. An
// address the desktop's handler may have follows the prefix: the window
// learns it from the failed load, which WebKit reports to the right view
// even from the new web process a navigation to another site runs in
// (whose messages to the view it drops until the page commits).
inline constexpr const char* kRefusedAddress = "ondessa-refused:";

}  // namespace ondessa::linux_shell::protocol
