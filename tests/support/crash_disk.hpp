#pragma once
// A disk as a power cut sees it. Every file-system call is a few steps on
// the disk, the same steps the Linux implementation issues (a test traces
// the real process to hold it to that): the content of a file survives once
// the file was flushed, a name (made, renamed or removed) once its folder
// was. A power cut keeps, for every folder, the changes flushed plus any
// leading part of those not yet flushed (a journal keeps them in order), and
// for every file written since its last flush either its flushed content or
// the new content cut at any length.

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform.hpp"

namespace ondessa::testing {

struct DiskStep {
    enum class Kind { make_folder, create_or_truncate, write, sync_file, rename, remove, sync_folder };
    Kind kind;
    Path path;
    Path to;            // rename
    std::string bytes;  // write
};

// "rename /r/a.tam -> /r/a.bin"; byte counts, never the bytes.
std::string describe(const DiskStep& step);

// What is on the disk after a power cut: every file reachable from the root,
// and every folder.
struct DiskImage {
    std::map<Path, std::string> files;
    std::set<Path> folders;
    std::string choice;  // what the power cut kept, for messages
};

class Disk {
public:
    // The given folders exist and are flushed (the machine had them before).
    explicit Disk(const std::vector<Path>& existing_folders = {});

    // The system's error text when the step cannot be taken.
    Status apply(const DiskStep& step);

    // What a running process sees now.
    std::optional<std::string> file(const Path& path) const;
    bool is_folder(const Path& path) const;
    std::optional<std::vector<std::string>> entries(const Path& path) const;
    std::map<Path, std::string> files() const;

    // What a power cut now leaves when it loses everything not yet flushed:
    // what has been made safe.
    DiskImage durable_image() const;

    // Calls `visit` for every image a power cut at this moment could leave;
    // returns how many. `cut_every_length`: a file written since its flush
    // is cut at every length, else at the lengths that matter for a sealed
    // file (0, 1, the header, half, just before the tag, one short).
    std::size_t each_crash_image(const std::function<void(const DiskImage&)>& visit,
                                 bool cut_every_length = true) const;

private:
    struct Change {
        // (name, node) pairs applied together; no node removes the name.
        std::vector<std::pair<std::string, std::optional<int>>> edits;
        std::string what;
    };
    struct Node {
        bool folder = false;
        std::string flushed, content;  // a file
        bool dirty = false;
        std::map<std::string, int> flushed_entries;  // a folder
        std::vector<Change> pending;
    };

    std::map<std::string, int> entries_of(int folder, std::size_t kept) const;
    std::map<std::string, int> current_entries(int folder) const {
        return entries_of(folder, nodes_[folder].pending.size());
    }
    std::optional<int> lookup(const Path& path) const;
    int new_node(bool folder);

    std::vector<Node> nodes_;
};

// A failure of the disk, as the system reports it. A failed call takes no
// step, but for a write (the file is made and half the bytes reach it: the
// disk is full) and a rename (the new name is taken, its folder is not
// flushed).
enum class FaultKind { read, list, make_folder, write, file_flush, rename, remove, folder_flush };
inline constexpr FaultKind kFaultKinds[] = {FaultKind::read,       FaultKind::list,   FaultKind::make_folder,
                                            FaultKind::write,      FaultKind::file_flush, FaultKind::rename,
                                            FaultKind::remove,     FaultKind::folder_flush};
std::string_view fault_name(FaultKind kind);

// The FileSystem whose calls become steps on a Disk, as the Linux
// implementation takes them, with every step kept in order and the calls
// grouped into named operations.
class NoLock final : public FileLock {};

class RecordingFiles final : public FileSystem {
public:
    explicit RecordingFiles(const std::vector<Path>& existing_folders = {}) : disk_(existing_folders) {}

    Result<std::string> read_file(const Path& path) override;
    Status write_file(const Path& path, std::string_view bytes) override;
    Status rename_replace(const Path& from, const Path& to) override;
    Status create_directories(const Path& path) override;
    Result<std::vector<std::string>> list_directory(const Path& path) override;
    Status remove(const Path& path) override;
    Status sync_folder(const Path& path) override;
    bool exists(const Path& path) override;
    // Access rights are not what a power cut changes.
    Status restrict_to_owner(const Path&) override { return Status::success(); }

    struct Operation {
        std::string name;
        std::size_t first_step = 0, end_step = 0;
    };
    // Steps taken after begin() belong to that operation until the next.
    void begin(std::string name);

    // The `nth` call (from 1) of that kind fails; the others go on.
    void fail_call(FaultKind kind, std::size_t nth) { fault_ = {kind, nth}; }
    // How many calls of the kind were made so far.
    std::size_t calls(FaultKind kind) const { return calls_[static_cast<std::size_t>(kind)]; }

    const std::vector<DiskStep>& steps() const { return steps_; }
    std::vector<Operation> operations() const;
    const Disk& disk() const { return disk_; }

protected:
    // One process replays: the lock guards nothing here and leaves no step.
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path&, std::chrono::milliseconds) override {
        return std::unique_ptr<FileLock>(std::make_unique<NoLock>());
    }

private:
    Status take(DiskStep step);
    // Counts the call; true when it is the one to fail.
    bool fails(FaultKind kind);

    struct Fault {
        FaultKind kind;
        std::size_t nth;
    };
    std::optional<Fault> fault_;
    std::array<std::size_t, std::size(kFaultKinds)> calls_{};
    Disk disk_;
    std::vector<DiskStep> steps_;
    std::vector<Operation> operations_;
};

// Replays recorded steps and builds every image a power cut could leave at
// every point. Files whose name does not end in ".tam" are kept under watch:
// in each image, such a file must hold the content it had when the last
// operation before the cut ended, or one it took during the operation under
// way, or be absent when it was absent at one of those moments. So nothing
// an ended operation wrote or removed may come back undone, and nothing may
// be torn. `check` adds what the store's next start must find; it is asked
// once for every distinct disk as the start reads it (names, and the content
// of every file but the temporaries).
struct CrashReplayReport {
    std::size_t points = 0;  // moments between two steps
    std::size_t images = 0;  // states checked
    std::vector<std::string> violations;
};

using ImageCheck = std::function<std::vector<std::string>(const DiskImage&)>;

CrashReplayReport replay_crashes(const std::vector<DiskStep>& steps,
                                 const std::vector<RecordingFiles::Operation>& operations,
                                 const std::vector<Path>& existing_folders, const ImageCheck& check,
                                 bool cut_every_length = true);

}  // namespace ondessa::testing
