#include "fakes.hpp"

namespace ondessa::testing {

Result<std::string> FakeFiles::read_file(const Path& path) {
    auto it = files.find(path);
    if (it == files.end()) return error("No such file or directory");
    if (fail_read.count(path)) return error(failure_text);
    return it->second;
}

Status FakeFiles::write_file(const Path& path, std::string_view bytes) {
    if (fail_write.count(path)) return error(failure_text);
    if (path.has_parent_path() && !folders.count(path.parent_path())) {
        return error("No such file or directory");
    }
    ++writes;
    if (!watched_lock.empty() && locks_held[watched_lock] == 0) written_unlocked.push_back(path);
    files[path] = std::string(bytes);
    return Status::success();
}

Status FakeFiles::rename_replace(const Path& from, const Path& to) {
    if (fail_rename.count(to)) return error(failure_text);
    auto it = files.find(from);
    if (it == files.end()) return error("No such file or directory");
    files[to] = std::move(it->second);
    files.erase(it);
    return Status::success();
}

Status FakeFiles::create_directories(const Path& path) {
    for (Path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fail_create.count(p)) return error(failure_text);
    }
    for (Path p = path; !p.empty() && p != p.root_path(); p = p.parent_path()) folders.insert(p);
    return Status::success();
}

Result<std::vector<std::string>> FakeFiles::list_directory(const Path& path) {
    if (!folders.count(path)) return error("No such file or directory");
    if (fail_list.count(path)) return error(failure_text);
    std::vector<std::string> names;
    for (const auto& [file, content] : files) {
        if (file.parent_path() == path) names.push_back(file.filename().string());
    }
    for (const Path& folder : folders) {
        if (folder.parent_path() == path) names.push_back(folder.filename().string());
    }
    return names;
}

Status FakeFiles::remove(const Path& path) {
    if (files.erase(path)) return Status::success();
    if (folders.count(path)) {
        for (const auto& [file, content] : files) {
            if (file.parent_path() == path) return error("Directory not empty");
        }
        folders.erase(path);
        return Status::success();
    }
    return error("No such file or directory");
}

Status FakeFiles::sync_folder(const Path& path) {
    if (!folders.count(path)) return error("No such file or directory");
    return Status::success();
}

bool FakeFiles::exists(const Path& path) { return files.count(path) || folders.count(path); }

Status FakeFiles::restrict_to_owner(const Path& path) {
    if (!folders.count(path)) return error("No such file or directory");
    return Status::success();
}

namespace {

class CountedLock final : public FileLock {
public:
    explicit CountedLock(int& held) : held_(held) { ++held_; }
    ~CountedLock() override { --held_; }
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

private:
    int& held_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> FakeFiles::lock_file_within(const Path& path, std::chrono::milliseconds) {
    if (fail_write.count(path)) return error(failure_text);
    if (path.has_parent_path() && !folders.count(path.parent_path())) {
        return error("No such file or directory");
    }
    if (busy_locks.count(path)) return std::unique_ptr<FileLock>();
    return std::unique_ptr<FileLock>(std::make_unique<CountedLock>(locks_held[path]));
}

void QueuedTasks::drain() {
    while (!blocking.empty() || !in_order.empty() || !event_loop.empty()) {
        for (auto* queue : {&blocking, &in_order}) {
            while (!queue->empty()) {
                auto job = std::move(queue->front());
                queue->pop_front();
                job();
            }
        }
        while (!event_loop.empty()) {
            auto job = std::move(event_loop.front());
            event_loop.pop_front();
            job();
        }
    }
}

}  // namespace ondessa::testing
