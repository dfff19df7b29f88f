#include "core/store/offline_data.hpp"

#include "core/base/text.hpp"
#include "core/store/local_orders.hpp"

namespace ondessa {
namespace {

constexpr std::string_view kRemoveFailed = "Không xoá được dữ liệu trên máy: ";

// A file that cannot be read may hold an order that waits: nothing that
// deletes every order may run past it.
Status refuse_unreadable_orders(const OrderSurvey& survey) {
    if (survey.unreadable == 0) return Status::success();
    return error(
        format_text("Chưa xoá được dữ liệu trên máy: còn {} tệp đơn không đọc được ({}), có thể là "
                    "đơn chưa gửi. Đơn vẫn giữ trên máy.",
                    {std::to_string(survey.unreadable), survey.unreadable_description}));
}

// Wiping and the spa reset: the data, every order and the counter go.
Status remove_everything(OfflineStore& store) {
    if (Status removed = remove_data_and_orders(store); !removed) return removed;
    if (Status written = save_state(store, OfflineState{}); !written) return written;
    store.set_highest_order_number(0);
    return Status::success();
}

}  // namespace

Status flush_removals(OfflineStore& store) { return store.platform().files.sync_folder(store.orders_folder()); }

Status clear_data(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    (void)store.platform().files.remove(store.snapshot_path());
    // A record that cannot be read is left alone: written back from its
    // defaults, it would lose the spa, the user and the counter.
    Result<OfflineState> state = load_state_for_change(store);
    if (!state) return error(state.error());
    state->synced_at = 0;
    state->full_synced_at = 0;
    state->next_mark.reset();
    state->offline_days.reset();
    return save_state(store, *state);
}

// The removals are flushed before the caller writes the reset state, which
// numbers orders from 1 again: no old order may come back beside new ones.
// The snapshot's removal is flushed with that state, in the same folder.
Status remove_data_and_orders(OfflineStore& store) {
    FileSystem& files = store.platform().files;
    if (Status removed = files.remove(store.snapshot_path()); !removed && files.exists(store.snapshot_path())) {
        return error(std::string(kRemoveFailed) + removed.error());
    }
    Result<std::vector<std::string>> names = files.list_directory(store.orders_folder());
    if (!names) {
        if (files.exists(store.orders_folder())) return error(std::string(kRemoveFailed) + names.error());
        return Status::success();
    }
    std::optional<std::string> failed;
    for (const std::string& name : *names) {
        if (Status removed = files.remove(store.orders_folder() / name); !removed && !failed) failed = removed.error();
    }
    // Flushed even after a failure: what was removed stays removed.
    Status flushed = flush_removals(store);
    if (failed) return error(std::string(kRemoveFailed) + *failed);
    if (!flushed) return error(std::string(kRemoveFailed) + flushed.error());
    return Status::success();
}

// Both refusals count the waiting orders under the lock: counted before it,
// an order created in between would be deleted unsent.
Result<bool> wipe_store(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    Result<OrderSurvey> survey = survey_orders(store, false);
    if (!survey) return error(survey.error());
    if (survey->waiting > 0) return false;
    if (Status unreadable = refuse_unreadable_orders(*survey); !unreadable) return error(unreadable.error());
    if (Status removed = remove_everything(store); !removed) return error(removed.error());
    return true;
}

Status reset_for_spa(OfflineStore& store, std::string_view new_spa, std::string_view reason) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    Result<OrderSurvey> survey = survey_orders(store, false);
    if (!survey) return error(survey.error());
    if (survey->waiting > 0) {
        std::string current = load_state(store).spa.value_or("");
        return error(
            format_text("Máy còn {} đơn tạo trên máy của spa {} chưa gửi ({}). Đơn vẫn giữ trên máy: nối lại "
                        "phần mềm của spa {} cho đơn gửi hết rồi mới dùng cho spa {}.",
                        {std::to_string(survey->waiting), current, reason, current, new_spa}));
    }
    if (Status unreadable = refuse_unreadable_orders(*survey); !unreadable) return unreadable;
    return remove_everything(store);
}

}  // namespace ondessa
