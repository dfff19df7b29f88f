#include "core/store/offline_data.hpp"

#include "core/base/calendar.hpp"
#include "core/store/local_orders.hpp"

namespace ondessa {

json::object status_from(const OfflineState& state, DataFacts data, OrderCounts orders, ConnectionFlags flags,
                         std::uint64_t now) {
    const DataAge age = data_age(data.present, state.synced_at, data.offline_days, now);
    auto time_or_null = [](std::uint64_t t) { return t == 0 ? json::value(nullptr) : json::value(format_utc(t)); };
    json::object out;
    out["has_data"] = data.present && state.synced_at != 0;
    out["synced_at"] = time_or_null(state.synced_at);
    out["full_synced_at"] = time_or_null(state.full_synced_at);
    out["next_mark"] = json_text_or_null(state.next_mark);
    out["user"] = json_text_or_null(state.user);
    out["user_name"] = json_text_or_null(state.user_name);
    out["pending_count"] = orders.waiting;
    out["failed_count"] = orders.failed;
    out["offline_days"] = data.offline_days;
    out["seconds_left"] = age.seconds_left;
    out["expired"] = !age.usable;
    out["online"] = flags.online;
    out["slow"] = flags.online && flags.slow;
    return out;
}

Result<json::object> status_object(OfflineStore& store, ConnectionFlags flags) {
    OfflineState state = load_state(store);
    Result<OrderSurvey> survey = survey_orders(store, false);
    if (!survey) return error(survey.error());
    return status_from(state, data_facts(store, state), {survey->waiting, survey->failed}, flags,
                       store.platform().clock.unix_seconds());
}

}  // namespace ondessa
