#include "spa_snapshot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace ondessa::bench {
namespace {

// splitmix64: the same numbers on every platform and standard library.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& from) {
        return from[below(N)];
    }

private:
    std::uint64_t state_;
};

constexpr std::array<std::string_view, 16> kFamilyNames = {
    "Nguyễn", "Trần", "Lê", "Phạm", "Hoàng", "Huỳnh", "Phan", "Vũ",
    "Võ", "Đặng", "Bùi", "Đỗ", "Hồ", "Ngô", "Dương", "Lý"};
constexpr std::array<std::string_view, 10> kWomenMiddleNames = {
    "Thị", "Thị", "Thị", "Ngọc", "Thu", "Thanh", "Kim", "Bảo", "Mỹ", "Phương"};
constexpr std::array<std::string_view, 6> kMenMiddleNames = {"Văn", "Minh", "Hoàng", "Quốc", "Đức", "Gia"};
constexpr std::array<std::string_view, 24> kWomenGivenNames = {
    "Anh", "Hà", "Lan", "Hương", "Linh", "Trang", "Thảo", "Ngân", "Vy", "Nhung", "Hạnh", "Yến",
    "Quỳnh", "Trâm", "Thư", "Nhi", "Diễm", "Oanh", "My", "Uyên", "Tuyết", "Loan", "Châu", "Phượng"};
constexpr std::array<std::string_view, 10> kMenGivenNames = {
    "Tuấn", "Dũng", "Hùng", "Phúc", "Khánh", "Duy", "Long", "Nam", "Thắng", "Bảo"};
constexpr std::array<std::string_view, 10> kPhonePrefixes = {
    "090", "091", "093", "097", "098", "086", "032", "035", "070", "079"};
constexpr std::array<std::string_view, 12> kStreets = {
    "Nguyễn Trãi", "Lê Lợi", "Hai Bà Trưng", "Điện Biên Phủ", "Cách Mạng Tháng 8",
    "Võ Văn Tần", "Pasteur", "Nam Kỳ Khởi Nghĩa", "Trần Hưng Đạo", "Lý Thường Kiệt",
    "Phan Xích Long", "Nguyễn Thị Minh Khai"};
constexpr std::array<std::string_view, 8> kDistricts = {
    "Quận 1", "Quận 3", "Quận 5", "Quận 10", "Bình Thạnh", "Phú Nhuận", "Tân Bình", "Gò Vấp"};
constexpr std::array<std::string_view, 14> kNotes = {
    "Da nhạy cảm, tránh tinh dầu sả",
    "Thích phòng yên tĩnh, nhạc nhỏ",
    "Dị ứng hải sản",
    "Khách quen, ưu tiên KTV Lan",
    "Đau vai gáy, massage lực nhẹ",
    "Đang mang thai 5 tháng – không dùng đá nóng",
    "Hay đến sau 18h",
    "Ghi chú của quầy: \"không gọi điện buổi trưa\"",
    "Khách giới thiệu từ chi nhánh Quận 3",
    "Muốn nhận tin nhắn khuyến mãi qua Zalo",
    "Da dầu, mụn ẩn vùng trán\nHẹn tái khám sau 2 tuần",
    "Không thích trà gừng",
    "Thanh toán bằng thẻ công ty",
    "Cần hoá đơn đỏ"};
struct Service {
    std::string_view name;
    std::int64_t group;  // index into kGroups, from 1
    std::int64_t minutes;
    bool add_on;         // only sold on top of another service
};
constexpr std::array<Service, 24> kServices = {{
    {"Massage body đá nóng 90 phút", 1, 90, false}, {"Massage body thảo dược 60 phút", 1, 60, false},
    {"Gội đầu dưỡng sinh", 6, 45, false},           {"Chăm sóc da mặt cơ bản", 2, 60, false},
    {"Chăm sóc da mặt chuyên sâu", 2, 90, false},   {"Trị mụn chuẩn y khoa", 2, 75, false},
    {"Tẩy tế bào chết toàn thân", 3, 45, false},    {"Ủ trắng body", 3, 60, false},
    {"Xông hơi thảo dược", 3, 30, true},            {"Massage chân 45 phút", 1, 45, false},
    {"Nặn mụn + đắp mặt nạ", 2, 60, false},         {"Triệt lông nách", 4, 30, false},
    {"Triệt lông chân", 4, 60, false},              {"Phun mày tán bột", 5, 120, false},
    {"Nối mi classic", 5, 90, false},               {"Sơn gel tay", 5, 45, false},
    {"Sơn gel chân", 5, 45, false},                 {"Massage mặt nâng cơ", 2, 45, false},
    {"Điện di vitamin C", 2, 20, true},             {"Cấy collagen tươi", 2, 60, false},
    {"Tắm trắng phi thuyền", 3, 90, false},         {"Massage cổ vai gáy", 1, 30, false},
    {"Chườm ngải cứu", 1, 20, true},                {"Đắp bùn khoáng", 3, 45, false}}};
constexpr std::array<std::string_view, 12> kProducts = {
    "Sữa rửa mặt trà xanh", "Kem chống nắng SPF50", "Serum vitamin C", "Tinh dầu sả chanh",
    "Mặt nạ ngủ collagen", "Nước hoa hồng không cồn", "Kem dưỡng ẩm ban đêm",
    "Muối tắm thảo dược", "Dầu gội bồ kết", "Son dưỡng môi", "Tẩy trang micellar",
    "Kem trị thâm"};
constexpr std::array<std::string_view, 7> kGroups = {
    "Massage", "Chăm sóc da mặt", "Chăm sóc body", "Triệt lông", "Làm đẹp", "Gội đầu dưỡng sinh", "Mỹ phẩm"};
constexpr std::int64_t kProductGroup = 7;

struct PaymentMethod {
    std::int64_t id;
    std::string_view name;
    bool cash, prepaid_card;
};
constexpr std::array<PaymentMethod, 4> kPaymentMethods = {{{1, "Tiền mặt", true, false},
                                                           {2, "Chuyển khoản", false, false},
                                                           {3, "Quẹt thẻ", false, false},
                                                           {4, "Thẻ trả trước", false, true}}};

// Three in five of the staff are technicians, by position, so that an order
// can name one without the staff list at hand.
enum class Role { technician, receptionist, manager };
Role role_of_staff(std::size_t index) {
    constexpr std::array<Role, 5> kRoles = {Role::technician, Role::technician, Role::technician,
                                            Role::receptionist, Role::manager};
    return kRoles[index % kRoles.size()];
}
std::string phone_of_staff(std::size_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0988%06zu", (index + 1) % 1000000);
    return buffer;
}

// 2025-12-14T00:00:00+07:00, the day the copy is made.
constexpr std::int64_t kCopyDay = 1765645200;

std::string vietnamese_name(Random& r, bool woman) {
    std::string name(r.pick(kFamilyNames));
    name += ' ';
    name += woman ? r.pick(kWomenMiddleNames) : r.pick(kMenMiddleNames);
    if (r.chance(0.3)) {
        name += ' ';
        name += woman ? r.pick(kWomenMiddleNames) : r.pick(kMenMiddleNames);
    }
    name += ' ';
    name += woman ? r.pick(kWomenGivenNames) : r.pick(kMenGivenNames);
    return name;
}

// Ten digits, distinct for every index below 10^7: 48271 is coprime with 10^7.
std::string phone_of_customer(std::size_t index) {
    std::uint64_t digits = (static_cast<std::uint64_t>(index) * 48271 + 1234567) % 10000000;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%07llu", kPhonePrefixes[index % kPhonePrefixes.size()].data(),
                  static_cast<unsigned long long>(digits));
    return buffer;
}

std::string local_time(std::int64_t seconds) {
    // Local time in Vietnam (UTC+7, no summer time), as the web application writes it.
    std::int64_t local = seconds + 7 * 3600;
    std::int64_t days = local / 86400, rest = local % 86400;
    // Civil date from days since 1970-01-01.
    std::int64_t z = days + 719468;
    std::int64_t era = z / 146097;
    std::int64_t doe = z - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    std::int64_t y = yoe + era * 400 + (m <= 2);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld+07:00",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60),
                  static_cast<long long>(rest % 60));
    return buffer;
}

std::string date_only(std::int64_t seconds) { return local_time(seconds).substr(0, 10); }

std::int64_t price(Random& r, std::int64_t low, std::int64_t high) {
    return r.between(low / 1000, high / 1000) * 1000;  // whole thousands of dong
}

struct Item {
    std::int64_t id;
    std::string name;
    std::int64_t unit_price;
    bool service;
    std::int64_t group, minutes;
    bool add_on;
};

std::vector<Item> catalogue(const SpaSize& size) {
    Random r(0xCA7A1061E);
    std::vector<Item> items;
    for (std::size_t i = 0; i < size.items; ++i) {
        const bool service = i % 4 != 3;
        const Service& s = kServices[i % kServices.size()];
        std::string name(service ? s.name : kProducts[i % kProducts.size()]);
        if (i >= (service ? kServices.size() : kProducts.size())) {
            name += service ? " – gói " : " – loại ";
            name += std::to_string(i / 4 + 1);
        }
        items.push_back({static_cast<std::int64_t>(i + 1), std::move(name),
                         service ? price(r, 150000, 2500000) : price(r, 90000, 900000), service,
                         service ? s.group : kProductGroup, service ? s.minutes : 0, service && s.add_on});
    }
    return items;
}

const Item& any_service(Random& r, const std::vector<Item>& items) {
    const Item* item = &items[r.below(items.size())];
    while (!item->service) item = &items[r.below(items.size())];
    return *item;
}

struct Customer {
    std::string phone, name, note;
};

// A changed customer is drawn afresh: new name, new note.
Customer customer_record(std::uint64_t seed, std::size_t index, bool changed) {
    Random r(seed ^ (0xC0FFEEULL + index * 0x9E3779B97F4A7C15ULL) ^ (changed ? 0xABCDEF : 0));
    Customer c;
    c.phone = phone_of_customer(index);
    c.name = vietnamese_name(r, r.chance(0.85));
    if (r.chance(0.4)) c.note = r.pick(kNotes);
    return c;
}

json::object customer(std::uint64_t seed, std::size_t index, bool changed) {
    Customer c = customer_record(seed, index, changed);
    return json::object{{"so_dien_thoai", c.phone}, {"ten", c.name}, {"ghi_chu", c.note}};
}

json::value date_or_null(bool present, std::int64_t seconds) {
    return present ? json::value(date_only(seconds)) : json::value(nullptr);
}

json::object prepaid_card(std::uint64_t seed, std::size_t index, const SpaSize& size, bool changed) {
    Random r(seed ^ (0xCA4DULL + index * 0xD1B54A32D192ED03ULL) ^ (changed ? 0x5A5A : 0));
    json::object c;
    c["id"] = static_cast<std::int64_t>(200001 + index);
    c["so_dien_thoai"] = phone_of_customer(r.below(size.customers));
    c["con_lai"] = price(r, 50000, 20000000);  // cards used up are not sent
    c["het_han"] = date_or_null(!r.chance(0.15), kCopyDay + r.between(1, 365) * 86400);
    return c;
}

std::string course_code(std::size_t index) { return "LT-" + std::to_string(500001 + index); }

json::object treatment_course(std::uint64_t seed, std::size_t index, const SpaSize& size,
                              const std::vector<Item>& items) {
    Random r(seed ^ (0x11E7ULL + index * 0x8CB92BA72F3D8DD7ULL));
    const Item& service = any_service(r, items);
    json::object c;
    c["id"] = static_cast<std::int64_t>(500001 + index);
    c["ma"] = course_code(index);
    c["so_dien_thoai"] = phone_of_customer(r.below(size.customers));
    c["mat_hang_id"] = service.id;
    c["ten_dich_vu"] = service.name;
    constexpr std::array<std::int64_t, 5> kSessions = {5, 10, 10, 12, 20};
    c["con_lai"] = r.between(1, kSessions[r.below(kSessions.size())]);  // finished courses are not sent
    c["het_han"] = date_or_null(!r.chance(0.1), kCopyDay + r.between(1, 540) * 86400);
    return c;
}

// Whole thousands, at most the amount given.
std::int64_t thousands(std::int64_t amount) { return amount / 1000 * 1000; }

// One or two payments adding up to the total; the second of a split may be anything.
template <typename Pay>
void split_payments(Random& r, std::int64_t total, Pay pay) {
    if (r.chance(0.25) && total >= 2000) {
        std::int64_t first = thousands(total / 2);
        pay(kPaymentMethods[r.below(3)], first);
        pay(kPaymentMethods[r.below(kPaymentMethods.size())], total - first);
    } else {
        pay(kPaymentMethods[r.below(kPaymentMethods.size())], total);
    }
}

json::object spa_order(std::uint64_t seed, std::size_t index, const SpaSize& size,
                       const std::vector<Item>& items) {
    Random r(seed ^ (0x0DE5ULL + index * 0xA0761D6478BD642FULL));
    // Opening hours, on one of the 90 days before the copy.
    const std::int64_t at = kCopyDay - r.between(1, 90) * 86400 + r.between(9 * 3600, 21 * 3600);
    const std::size_t who = r.below(size.customers);
    const std::size_t state = r.below(100);
    const char* status = state < 3 ? "da-huy" : state < 5 ? "nhap" : "da-xuat";

    json::array lines;
    std::int64_t subtotal = 0;
    const std::size_t count = 1 + (r.chance(0.55) ? 1 : 0) + (r.chance(0.2) ? 1 : 0);
    for (std::size_t l = 0; l < count; ++l) {
        const Item& item = items[r.below(items.size())];
        // A session of a prepaid course is on the order at no charge.
        const bool course = item.service && r.chance(0.1);
        const std::int64_t quantity = item.service ? 1 : r.between(1, 3);
        const std::int64_t unit = course ? 0 : item.unit_price;
        const std::int64_t discount = !course && r.chance(0.2) ? thousands(unit / 10) : 0;
        subtotal += quantity * (unit - discount);
        lines.push_back(json::object{{"ten", item.name}, {"so_luong", quantity}, {"gia", unit}, {"giam", discount},
                                     {"lieu_trinh", course ? json::value(course_code(r.below(size.courses)))
                                                           : json::value(nullptr)}});
    }
    const std::int64_t extra = r.chance(0.05) ? thousands(subtotal / 20) : 0;
    const std::int64_t total = subtotal - extra;

    json::array paid;
    if (std::string_view(status) != "nhap" && total > 0) {
        split_payments(r, total, [&](const PaymentMethod& m, std::int64_t amount) {
            paid.push_back(json::object{{"ten", m.name}, {"so_tien", amount}});
        });
    }

    json::object o;
    o["id"] = static_cast<std::int64_t>(900001 + index);
    o["ma"] = "HD" + date_only(at).substr(2, 2) + std::to_string(100000 + index);
    o["tao_luc"] = local_time(at);
    o["xuat_luc"] = std::string_view(status) == "nhap" ? json::value(nullptr)
                                                       : json::value(local_time(at + r.between(5, 120) * 60));
    o["ten_khach"] = customer_record(seed, who, false).name;
    o["so_dien_thoai"] = phone_of_customer(who);
    o["chi_nhanh_id"] = static_cast<std::int64_t>(r.below(size.branches) + 1);
    o["trang_thai"] = status;
    o["tong"] = total;
    o["giam"] = extra;
    o["dong"] = std::move(lines);
    o["thanh_toan"] = std::move(paid);
    return o;
}

std::string branch_address(std::size_t i) {
    return std::to_string(10 + i * 7) + " " + std::string(kStreets[i % kStreets.size()]) + ", " +
           std::string(kDistricts[i % kDistricts.size()]) + ", TP. Hồ Chí Minh";
}

std::string branch_phone(std::size_t i) { return "028" + std::to_string(38220000 + i * 17); }

}  // namespace

SpaSize SpaSize::scaled(double factor) const {
    auto scale = [&](std::size_t n) {
        return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(n) * factor)));
    };
    SpaSize out = *this;
    out.customers = scale(customers);
    out.cards = scale(cards);
    out.courses = scale(courses);
    out.orders = scale(orders);
    out.items = std::max<std::size_t>(8, scale(items));  // at least one product
    out.staff = std::max<std::size_t>(5, scale(staff));  // every role
    return out;
}

std::string full_copy_text(std::uint64_t seed, const SpaSize& size) {
    const std::vector<Item> items = catalogue(size);
    Random r(seed);
    json::object copy;
    copy["loai"] = "day-du";
    copy["ma_spa"] = "spa-hoa-sen";
    copy["moc_lan_sau"] = "2025-12-14T08:00:00Z/" + std::to_string(seed);
    const std::string user_name = "Trần Thị Thu Hà", user_phone = "0901234567";
    copy["nguoi_dung"] = json::object{{"ten", user_name}, {"so_dien_thoai", user_phone}, {"tao_don_san_pham", true}};
    copy["so_ngay_mat_mang"] = 7;

    json::array branches;
    for (std::size_t i = 0; i < size.branches; ++i) {
        branches.push_back(json::object{{"id", static_cast<std::int64_t>(i + 1)},
                                        {"ten", "Hoa Sen " + std::string(kDistricts[i % kDistricts.size()])},
                                        {"dia_chi", branch_address(i)},
                                        {"dien_thoai", branch_phone(i)}});
    }
    copy["chi_nhanh"] = std::move(branches);
    copy["chi_nhanh_mac_dinh"] = 1;

    json::array groups;
    for (std::size_t i = 0; i < kGroups.size(); ++i) {
        groups.push_back(json::object{{"id", static_cast<std::int64_t>(i + 1)}, {"ten", kGroups[i]}});
    }
    copy["nhom"] = std::move(groups);

    json::array catalogue_items;
    for (const Item& item : items) {
        json::object m;
        m["id"] = item.id;
        m["loai"] = item.service ? "dich-vu" : "san-pham";
        m["nhom_id"] = item.group;
        m["ten"] = item.name;
        m["ma"] = (item.service ? "DV" : "SP") + std::to_string(1000 + item.id);
        m["gia"] = item.unit_price;
        if (item.service) {
            m["phut"] = item.minutes;
            m["dich_vu_them"] = item.add_on;
            m["so_ky_thuat_vien"] = 1;
        }
        catalogue_items.push_back(std::move(m));
    }
    copy["mat_hang"] = std::move(catalogue_items);

    json::array methods;
    for (const PaymentMethod& m : kPaymentMethods) {
        methods.push_back(
            json::object{{"id", m.id}, {"ten", m.name}, {"tien_mat", m.cash}, {"the_tra_truoc", m.prepaid_card}});
    }
    copy["hinh_thuc_thanh_toan"] = std::move(methods);

    // Technicians work at one branch, one in ten at all of them; the others
    // (and the user) may be named as counsellors on an order.
    json::array technicians;
    json::array counsellors{json::object{{"so_dien_thoai", user_phone}, {"ten", user_name}}};
    for (std::size_t i = 0; i < size.staff; ++i) {
        json::object person{{"so_dien_thoai", phone_of_staff(i)}, {"ten", vietnamese_name(r, !r.chance(0.2))}};
        if (role_of_staff(i) == Role::technician) {
            person["chi_nhanh_id"] =
                r.chance(0.1) ? json::value(nullptr) : json::value(static_cast<std::int64_t>(i % size.branches + 1));
            technicians.push_back(std::move(person));
        } else {
            counsellors.push_back(std::move(person));
        }
    }
    copy["ky_thuat_vien"] = std::move(technicians);
    copy["chuc_danh"] =
        json::array{json::object{{"khoa", "tu-van"}, {"ten", "Tư vấn"}, {"nhan_vien", std::move(counsellors)}}};

    json::array customers;
    customers.reserve(size.customers);
    for (std::size_t i = 0; i < size.customers; ++i) customers.push_back(customer(seed, i, false));
    copy["khach"] = std::move(customers);

    json::array cards;
    cards.reserve(size.cards);
    for (std::size_t i = 0; i < size.cards; ++i) cards.push_back(prepaid_card(seed, i, size, false));
    copy["the_tra_truoc"] = std::move(cards);

    json::array courses;
    courses.reserve(size.courses);
    for (std::size_t i = 0; i < size.courses; ++i) courses.push_back(treatment_course(seed, i, size, items));
    copy["lieu_trinh"] = std::move(courses);

    json::array orders;
    orders.reserve(size.orders);
    for (std::size_t i = 0; i < size.orders; ++i) orders.push_back(spa_order(seed, i, size, items));
    copy["don"] = std::move(orders);

    copy["hoa_don"] = json::object{
        {"ten_cua_hang", "Spa Hoa Sen"},
        {"dia_chi", branch_address(0)},
        {"dien_thoai", branch_phone(0)},
        {"logo", ""},
        {"logo_den_trang", false},
        {"kho_giay", 80},
        {"an_so_dien_thoai_khach", true},
        {"hien_ky_thuat_vien", true},
        {"ngan_hang", "Vietcombank"},
        {"so_tai_khoan", "0071000654321"},
        {"chu_tai_khoan", "CONG TY TNHH SPA HOA SEN"},
        {"loi_cuoi", "Cảm ơn quý khách, hẹn gặp lại!"},
        {"chinh_sach", "Dịch vụ đã sử dụng không hoàn tiền."},
        {"dong_cuoi_goi_mien_phi", "Tổng đài miễn phí: 1800 6868"}};

    return json::serialize(copy);
}

std::string incremental_copy_text(std::uint64_t seed, const SpaSize& size, std::size_t customers,
                                  std::size_t cards) {
    Random r(seed ^ 0x1AC4E3E17ULL);
    json::object copy;
    copy["loai"] = "thay-doi";
    copy["moc_lan_sau"] = "2025-12-14T08:30:00Z/" + std::to_string(seed);

    // Three in ten are new customers, the rest changed ones.
    json::array changed_customers;
    for (std::size_t i = 0; i < customers; ++i) {
        std::size_t index = i % 10 < 3 ? size.customers + i : r.below(size.customers);
        changed_customers.push_back(customer(seed, index, true));
    }
    copy["khach"] = std::move(changed_customers);

    // One in ten cards is used up (and leaves), one in ten is new.
    json::array changed_cards;
    for (std::size_t i = 0; i < cards; ++i) {
        std::size_t index = i % 10 == 0 ? size.cards + i : r.below(size.cards);
        json::object card = prepaid_card(seed, index, size, true);
        if (i % 10 == 1) card["con_lai"] = 0;
        changed_cards.push_back(std::move(card));
    }
    copy["the_tra_truoc"] = std::move(changed_cards);
    return json::serialize(copy);
}

json::object page_order(std::uint64_t seed, const SpaSize& size) {
    const std::vector<Item> items = catalogue(size);
    Random r(seed ^ 0x0FF1);
    const Customer who = customer_record(seed, r.below(size.customers), false);
    // Technicians sit at positions 0, 1, 2 of every five.
    auto technician = [&] { return phone_of_staff(r.below((size.staff + 4) / 5) * 5 + r.below(3)); };

    json::array lines;
    std::int64_t total = 0;
    const std::size_t count = 1 + (r.chance(0.45) ? 1 : 0) + (r.chance(0.1) ? 1 : 0);
    for (std::size_t l = 0; l < count; ++l) {
        const Item& item = any_service(r, items);
        const std::int64_t discount = r.chance(0.2) ? thousands(item.unit_price / 10) : 0;
        total += item.unit_price - discount;
        lines.push_back(json::object{{"mat_hang_id", item.id},
                                     {"ten", item.name},
                                     {"so_luong", 1},
                                     {"gia", item.unit_price},
                                     {"gia_bang_gia", item.unit_price},
                                     {"giam", discount},
                                     {"lieu_trinh_id", nullptr},
                                     {"ky_thuat_vien", json::array{technician()}}});
    }
    json::array paid;
    split_payments(r, total, [&](const PaymentMethod& m, std::int64_t amount) {
        paid.push_back(json::object{{"hinh_thuc_id", m.id}, {"so_tien", amount}});
    });

    json::object o;
    o["loai"] = "service";
    o["chi_nhanh_id"] = 1;
    o["khach"] = json::object{{"so_dien_thoai", who.phone}, {"ten", who.name}, {"moi", false}};
    o["dong"] = std::move(lines);
    o["giam_them"] = 0;
    o["ly_do_giam"] = nullptr;
    o["ghi_chu"] = r.chance(0.3) ? json::value(r.pick(kNotes)) : json::value(nullptr);
    o["thanh_toan"] = std::move(paid);
    o["chuc_danh"] = json::object{{"tu-van", json::array{phone_of_staff(r.below((size.staff + 4) / 5) * 5 + 3)}}};
    o["tong"] = total;
    return o;
}

}  // namespace ondessa::bench
