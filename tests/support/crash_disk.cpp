#include "crash_disk.hpp"

#include <algorithm>

namespace ondessa::testing {
namespace {

constexpr const char* kNoSuchFile = "No such file or directory";
constexpr const char* kIoError = "Input/output error";
constexpr const char* kNoSpace = "No space left on device";

std::string name_of(const Path& path) { return path.filename().string(); }

}  // namespace

std::string_view fault_name(FaultKind kind) {
    switch (kind) {
    case FaultKind::read: return "read";
    case FaultKind::list: return "list";
    case FaultKind::make_folder: return "make folder";
    case FaultKind::write: return "write";
    case FaultKind::file_flush: return "file flush";
    case FaultKind::rename: return "rename";
    case FaultKind::remove: return "remove";
    case FaultKind::folder_flush: return "folder flush";
    }
    return "?";
}

std::string describe(const DiskStep& step) {
    switch (step.kind) {
    case DiskStep::Kind::make_folder: return "mkdir " + step.path.generic_string();
    case DiskStep::Kind::create_or_truncate: return "create " + step.path.generic_string();
    case DiskStep::Kind::write:
        return "write " + std::to_string(step.bytes.size()) + " bytes to " + step.path.generic_string();
    case DiskStep::Kind::sync_file: return "fsync " + step.path.generic_string();
    case DiskStep::Kind::rename: return "rename " + step.path.generic_string() + " -> " + step.to.generic_string();
    case DiskStep::Kind::remove: return "remove " + step.path.generic_string();
    case DiskStep::Kind::sync_folder: return "fsync folder " + step.path.generic_string();
    }
    return "?";
}

Disk::Disk(const std::vector<Path>& existing_folders) {
    new_node(true);  // the root, node 0
    for (const Path& folder : existing_folders) {
        int at = 0;
        for (const Path& part : folder.relative_path()) {
            std::map<std::string, int>& entries = nodes_[at].flushed_entries;
            auto found = entries.find(part.string());
            if (found == entries.end()) {
                int made = new_node(true);
                nodes_[at].flushed_entries[part.string()] = made;
                at = made;
            } else {
                at = found->second;
            }
        }
    }
}

int Disk::new_node(bool folder) {
    nodes_.push_back(Node{});
    nodes_.back().folder = folder;
    return static_cast<int>(nodes_.size() - 1);
}

std::map<std::string, int> Disk::entries_of(int folder, std::size_t kept) const {
    const Node& node = nodes_[folder];
    std::map<std::string, int> out = node.flushed_entries;
    for (std::size_t i = 0; i < kept; ++i) {
        for (const auto& [name, target] : node.pending[i].edits) {
            if (target) {
                out[name] = *target;
            } else {
                out.erase(name);
            }
        }
    }
    return out;
}

std::optional<int> Disk::lookup(const Path& path) const {
    // Rooted paths only; on Windows "/ondessa" has no drive but counts.
    if (!path.has_root_directory()) return std::nullopt;
    int at = 0;
    for (const Path& part : path.relative_path()) {
        if (part.empty()) continue;  // a trailing separator
        if (!nodes_[at].folder) return std::nullopt;
        std::map<std::string, int> entries = current_entries(at);
        auto found = entries.find(part.string());
        if (found == entries.end()) return std::nullopt;
        at = found->second;
    }
    return at;
}

Status Disk::apply(const DiskStep& step) {
    auto parent_folder = [&](const Path& path) -> std::optional<int> {
        std::optional<int> parent = lookup(path.parent_path());
        if (!parent || !nodes_[*parent].folder) return std::nullopt;
        return parent;
    };
    switch (step.kind) {
    case DiskStep::Kind::make_folder: {
        std::optional<int> parent = parent_folder(step.path);
        if (!parent) return error(kNoSuchFile);
        if (lookup(step.path)) return error("File exists");
        int made = new_node(true);
        nodes_[*parent].pending.push_back({{{name_of(step.path), made}}, describe(step)});
        return Status::success();
    }
    case DiskStep::Kind::create_or_truncate: {
        if (std::optional<int> existing = lookup(step.path)) {
            Node& node = nodes_[*existing];
            if (node.folder) return error("Is a directory");
            node.content.clear();
            node.dirty = true;
            return Status::success();
        }
        std::optional<int> parent = parent_folder(step.path);
        if (!parent) return error(kNoSuchFile);
        int made = new_node(false);
        nodes_[made].dirty = true;
        nodes_[*parent].pending.push_back({{{name_of(step.path), made}}, describe(step)});
        return Status::success();
    }
    case DiskStep::Kind::write: {
        std::optional<int> file = lookup(step.path);
        if (!file || nodes_[*file].folder) return error(kNoSuchFile);
        nodes_[*file].content += step.bytes;
        nodes_[*file].dirty = true;
        return Status::success();
    }
    case DiskStep::Kind::sync_file: {
        std::optional<int> file = lookup(step.path);
        if (!file) return error(kNoSuchFile);
        nodes_[*file].flushed = nodes_[*file].content;
        nodes_[*file].dirty = false;
        return Status::success();
    }
    case DiskStep::Kind::rename: {
        std::optional<int> moved = lookup(step.path);
        std::optional<int> from_parent = parent_folder(step.path);
        std::optional<int> to_parent = parent_folder(step.to);
        if (!moved || !from_parent || !to_parent) return error(kNoSuchFile);
        if (*from_parent == *to_parent) {
            nodes_[*to_parent].pending.push_back(
                {{{name_of(step.path), std::nullopt}, {name_of(step.to), *moved}}, describe(step)});
        } else {
            // Two folders, two names: each survives with its own folder.
            nodes_[*to_parent].pending.push_back({{{name_of(step.to), *moved}}, describe(step)});
            nodes_[*from_parent].pending.push_back({{{name_of(step.path), std::nullopt}}, describe(step)});
        }
        return Status::success();
    }
    case DiskStep::Kind::remove: {
        std::optional<int> removed = lookup(step.path);
        std::optional<int> parent = parent_folder(step.path);
        if (!removed || !parent) return error(kNoSuchFile);
        if (nodes_[*removed].folder && !current_entries(*removed).empty()) {
            return error("Directory not empty");
        }
        nodes_[*parent].pending.push_back({{{name_of(step.path), std::nullopt}}, describe(step)});
        return Status::success();
    }
    case DiskStep::Kind::sync_folder: {
        std::optional<int> folder = lookup(step.path);
        if (!folder || !nodes_[*folder].folder) return error(kNoSuchFile);
        Node& node = nodes_[*folder];
        node.flushed_entries = current_entries(*folder);
        node.pending.clear();
        return Status::success();
    }
    }
    return error("unknown step");
}

std::optional<std::string> Disk::file(const Path& path) const {
    std::optional<int> node = lookup(path);
    if (!node || nodes_[*node].folder) return std::nullopt;
    return nodes_[*node].content;
}

bool Disk::is_folder(const Path& path) const {
    std::optional<int> node = lookup(path);
    return node && nodes_[*node].folder;
}

std::optional<std::vector<std::string>> Disk::entries(const Path& path) const {
    std::optional<int> node = lookup(path);
    if (!node || !nodes_[*node].folder) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [name, target] : current_entries(*node)) names.push_back(name);
    return names;
}

std::map<Path, std::string> Disk::files() const {
    std::map<Path, std::string> out;
    std::function<void(int, const Path&)> walk = [&](int folder, const Path& at) {
        for (const auto& [name, target] : current_entries(folder)) {
            if (nodes_[target].folder) {
                walk(target, at / name);
            } else {
                out[at / name] = nodes_[target].content;
            }
        }
    };
    walk(0, "/");
    return out;
}

DiskImage Disk::durable_image() const {
    DiskImage image;
    image.choice = "every unflushed change lost";
    std::function<void(int, const Path&)> walk = [&](int folder, const Path& at) {
        image.folders.insert(at);
        for (const auto& [name, target] : nodes_[folder].flushed_entries) {
            if (nodes_[target].folder) {
                walk(target, at / name);
            } else {
                image.files[at / name] = nodes_[target].flushed;
            }
        }
    };
    walk(0, "/");
    return image;
}

namespace {

std::vector<std::size_t> cut_lengths(std::size_t size, bool every_length) {
    std::vector<std::size_t> out;
    if (every_length) {
        for (std::size_t n = 0; n <= size; ++n) out.push_back(n);
        return out;
    }
    // Magic, nonce, the start of the ciphertext, the tag: where a reader of
    // a sealed file could tell one cut from another.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{28}, std::size_t{29},
                          std::size_t{30}, size / 2, size - std::min(size, std::size_t{17}),
                          size - std::min(size, std::size_t{16}), size - std::min(size, std::size_t{1}), size}) {
        if (n <= size) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

std::size_t Disk::each_crash_image(const std::function<void(const DiskImage&)>& visit,
                                   bool cut_every_length) const {
    std::vector<int> folders_with_changes;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        if (nodes_[i].folder && !nodes_[i].pending.empty()) folders_with_changes.push_back(static_cast<int>(i));
    }
    std::vector<std::size_t> kept(folders_with_changes.size(), 0);
    std::size_t count = 0;
    for (;;) {
        // The names this combination keeps, and the files reachable through them.
        std::map<int, std::size_t> kept_of;
        std::string choice;
        for (std::size_t i = 0; i < folders_with_changes.size(); ++i) {
            kept_of[folders_with_changes[i]] = kept[i];
            const Node& folder = nodes_[folders_with_changes[i]];
            if (kept[i] < folder.pending.size()) {
                choice += "lost " + std::to_string(folder.pending.size() - kept[i]) + " unflushed change(s) from '" +
                          folder.pending[kept[i]].what + "' on; ";
            }
        }
        DiskImage image;
        std::vector<std::pair<Path, int>> files;
        std::function<void(int, const Path&)> walk = [&](int folder, const Path& at) {
            image.folders.insert(at);
            auto k = kept_of.find(folder);
            std::map<std::string, int> entries =
                k == kept_of.end() ? nodes_[folder].flushed_entries : entries_of(folder, k->second);
            for (const auto& [name, target] : entries) {
                if (nodes_[target].folder) {
                    walk(target, at / name);
                } else {
                    files.emplace_back(at / name, target);
                    image.files[at / name] = nodes_[target].flushed;
                }
            }
        };
        walk(0, "/");

        // Every content each unflushed file may hold.
        std::vector<std::pair<Path, std::vector<std::string>>> variants;
        for (const auto& [path, node] : files) {
            const Node& file = nodes_[node];
            if (!file.dirty) continue;
            std::vector<std::string> options{file.flushed};
            for (std::size_t n : cut_lengths(file.content.size(), cut_every_length)) {
                std::string cut = file.content.substr(0, n);
                if (std::find(options.begin(), options.end(), cut) == options.end()) options.push_back(cut);
            }
            variants.emplace_back(path, std::move(options));
        }
        std::vector<std::size_t> pick(variants.size(), 0);
        for (;;) {
            DiskImage each = image;
            each.choice = choice;
            for (std::size_t i = 0; i < variants.size(); ++i) {
                const std::string& content = variants[i].second[pick[i]];
                each.files[variants[i].first] = content;
                if (pick[i] > 0 || variants[i].second.size() > 1) {
                    each.choice += variants[i].first.generic_string() + " holds " + std::to_string(content.size()) +
                                   (pick[i] == 0 ? " flushed bytes; " : " of its new bytes; ");
                }
            }
            if (each.choice.empty()) each.choice = "everything flushed";
            visit(each);
            ++count;
            std::size_t i = 0;
            while (i < pick.size() && ++pick[i] == variants[i].second.size()) pick[i++] = 0;
            if (i == pick.size()) break;
        }

        std::size_t i = 0;
        while (i < kept.size() && ++kept[i] > nodes_[folders_with_changes[i]].pending.size()) kept[i++] = 0;
        if (i == kept.size()) break;
    }
    return count;
}

Status RecordingFiles::take(DiskStep step) {
    if (Status applied = disk_.apply(step); !applied) return applied;
    steps_.push_back(std::move(step));
    return Status::success();
}

bool RecordingFiles::fails(FaultKind kind) {
    const std::size_t call = ++calls_[static_cast<std::size_t>(kind)];
    return fault_ && fault_->kind == kind && fault_->nth == call;
}

void RecordingFiles::begin(std::string name) {
    operations_.push_back(Operation{std::move(name), steps_.size(), steps_.size()});
}

std::vector<RecordingFiles::Operation> RecordingFiles::operations() const {
    std::vector<Operation> out = operations_;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i].end_step = i + 1 < out.size() ? out[i + 1].first_step : steps_.size();
    }
    return out;
}

Result<std::string> RecordingFiles::read_file(const Path& path) {
    std::optional<std::string> content = disk_.file(path);
    if (!content) return error(kNoSuchFile);
    if (fails(FaultKind::read)) return error(kIoError);
    return *content;
}

// As the Linux implementation: open with truncation, write, fsync, close.
Status RecordingFiles::write_file(const Path& path, std::string_view bytes) {
    const bool full = fails(FaultKind::write);
    if (Status made = take({DiskStep::Kind::create_or_truncate, path, {}, {}}); !made) return made;
    if (full) {
        if (bytes.size() > 1) (void)take({DiskStep::Kind::write, path, {}, std::string(bytes.substr(0, bytes.size() / 2))});
        return error(kNoSpace);
    }
    if (!bytes.empty()) {
        if (Status written = take({DiskStep::Kind::write, path, {}, std::string(bytes)}); !written) {
            return written;
        }
    }
    if (fails(FaultKind::file_flush)) return error(kIoError);
    return take({DiskStep::Kind::sync_file, path, {}, {}});
}

Status RecordingFiles::rename_replace(const Path& from, const Path& to) {
    if (fails(FaultKind::rename)) return error(kIoError);
    if (Status moved = take({DiskStep::Kind::rename, from, to, {}}); !moved) return moved;
    return sync_folder(to.parent_path());
}

Status RecordingFiles::create_directories(const Path& path) {
    std::vector<Path> missing;
    for (Path p = path.lexically_normal(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (!p.has_filename()) p = p.parent_path();
        if (disk_.is_folder(p)) break;
        if (disk_.file(p)) return error("Not a directory");
        missing.insert(missing.begin(), p);
    }
    for (const Path& folder : missing) {
        if (fails(FaultKind::make_folder)) return error(kIoError);
        if (Status made = take({DiskStep::Kind::make_folder, folder, {}, {}}); !made) return made;
        if (Status synced = sync_folder(folder.parent_path()); !synced) return synced;
    }
    return Status::success();
}

Result<std::vector<std::string>> RecordingFiles::list_directory(const Path& path) {
    std::optional<std::vector<std::string>> names = disk_.entries(path);
    if (!names) return error(kNoSuchFile);
    if (fails(FaultKind::list)) return error(kIoError);
    return *names;
}

Status RecordingFiles::remove(const Path& path) {
    if (disk_.file(path) || disk_.is_folder(path)) {
        if (fails(FaultKind::remove)) return error(kIoError);
    }
    return take({DiskStep::Kind::remove, path, {}, {}});
}

Status RecordingFiles::sync_folder(const Path& path) {
    if (fails(FaultKind::folder_flush)) return error(kIoError);
    return take({DiskStep::Kind::sync_folder, path, {}, {}});
}

bool RecordingFiles::exists(const Path& path) { return disk_.file(path) || disk_.is_folder(path); }

namespace {

bool watched(const Path& path) { return path.extension() != ".tam"; }

using Versions = std::map<Path, std::vector<std::optional<std::string>>>;

void add_version(Versions& versions, const Path& path, std::optional<std::string> content) {
    auto& list = versions[path];
    if (std::find(list.begin(), list.end(), content) == list.end()) list.push_back(std::move(content));
}

// `was_absent`: a file new to `versions` was absent until now.
void add_current(Versions& versions, const std::map<Path, std::string>& now, const Versions& known,
                 bool was_absent) {
    for (const auto& [path, content] : now) {
        if (!watched(path)) continue;
        if (was_absent && !versions.count(path)) add_version(versions, path, std::nullopt);
        add_version(versions, path, content);
    }
    for (const auto& [path, list] : known) {
        if (!now.count(path)) add_version(versions, path, std::nullopt);
    }
}

std::string what_went_wrong(const std::optional<std::string>& found,
                            const std::vector<std::optional<std::string>>& history) {
    if (!found) return "is missing";
    if (std::find(history.begin(), history.end(), found) != history.end()) {
        return "holds an older content that came back";
    }
    return "is torn (" + std::to_string(found->size()) + " bytes never written whole)";
}

}  // namespace

CrashReplayReport replay_crashes(const std::vector<DiskStep>& steps,
                                 const std::vector<RecordingFiles::Operation>& operations,
                                 const std::vector<Path>& existing_folders, const ImageCheck& check,
                                 bool cut_every_length) {
    CrashReplayReport report;
    Disk disk(existing_folders);
    Versions history;  // every content each watched file ever had, absence included
    Versions allowed;
    std::set<std::string> reported;
    std::map<std::string, std::vector<std::string>> start_checks;

    auto check_here = [&](const RecordingFiles::Operation& op, std::size_t step) {
        ++report.points;
        const std::string where = "power cut in '" + op.name + "' " +
                                  (step == op.first_step ? std::string("before its first step")
                                                         : "after '" + describe(steps[step - 1]) + "'");
        report.images += disk.each_crash_image(
            [&](const DiskImage& image) {
                // One message per kind of fault at each point, with the
                // first image that shows it.
                auto fail = [&](const std::string& what) {
                    if (reported.insert(where + what).second && report.violations.size() < 200) {
                        report.violations.push_back(where + " [" + image.choice + "]: " + what);
                    }
                };
                std::set<Path> paths;
                for (const auto& [path, content] : image.files) {
                    if (watched(path)) paths.insert(path);
                }
                for (const auto& [path, list] : allowed) paths.insert(path);
                for (const Path& path : paths) {
                    auto found = image.files.find(path);
                    std::optional<std::string> content =
                        found == image.files.end() ? std::nullopt : std::optional<std::string>(found->second);
                    auto ok = allowed.find(path);
                    bool fine = ok == allowed.end()
                                    ? !content
                                    : std::find(ok->second.begin(), ok->second.end(), content) != ok->second.end();
                    if (!fine) fail(path.generic_string() + " " + what_went_wrong(content, history[path]));
                }
                // The next start reads names and the files that are not
                // temporaries: images that differ only in how much of a
                // temporary survived give it the same disk.
                std::string seen_by_start;
                for (const Path& folder : image.folders) seen_by_start += folder.generic_string() + '\n';
                for (const auto& [path, content] : image.files) {
                    seen_by_start += path.generic_string() + '\n';
                    if (watched(path)) seen_by_start += std::to_string(content.size()) + ':' + content;
                }
                auto known = start_checks.find(seen_by_start);
                if (known == start_checks.end()) {
                    known = start_checks.emplace(std::move(seen_by_start), check(image)).first;
                }
                for (const std::string& problem : known->second) fail(problem);
            },
            cut_every_length);
    };

    for (const RecordingFiles::Operation& op : operations) {
        // What every earlier operation left must be there; this one may
        // still be half done.
        allowed.clear();
        std::map<Path, std::string> now = disk.files();
        add_current(allowed, now, history, false);
        add_current(history, now, history, true);
        check_here(op, op.first_step);
        for (std::size_t i = op.first_step; i < op.end_step; ++i) {
            if (Status applied = disk.apply(steps[i]); !applied) {
                report.violations.push_back("replay: '" + describe(steps[i]) + "' failed: " + applied.error());
                return report;
            }
            now = disk.files();
            add_current(allowed, now, history, true);
            add_current(history, now, history, true);
            check_here(op, i + 1);
        }
    }
    return report;
}

}  // namespace ondessa::testing
