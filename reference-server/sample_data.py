"""Sample data of a small spa, in the shape the back office pushes to the desktop application.

Dates are computed from the current time so that cards, courses, appointments and
recent orders stay valid whenever the server is started.
"""

import datetime

MA_SPA = "spa-mau"

# Vietnam has no daylight saving time: +07:00 all year.
GIO_VIET_NAM = datetime.timezone(datetime.timedelta(hours=7))


def _ngay(goc, them_ngay):
    return (goc + datetime.timedelta(days=them_ngay)).date().isoformat()


def _luc(goc, them_ngay=0, gio=9, phut=0):
    thoi_diem = (goc + datetime.timedelta(days=them_ngay)).replace(
        hour=gio, minute=phut, second=0, microsecond=0)
    return thoi_diem.isoformat()


CHI_NHANH = [
    {"id": 1, "ten": "Chi nhánh Quận 1", "dia_chi": "24 Lê Thánh Tôn, Phường Bến Nghé, Quận 1, TP. Hồ Chí Minh",
     "dien_thoai": "0283822 4567"},
    {"id": 2, "ten": "Chi nhánh Thảo Điền", "dia_chi": "15 Quốc Hương, Phường Thảo Điền, TP. Thủ Đức",
     "dien_thoai": "0283744 1122"},
]

NHOM = [
    {"id": 1, "ten": "Chăm sóc da mặt"},
    {"id": 2, "ten": "Massage body"},
    {"id": 3, "ten": "Gội đầu dưỡng sinh"},
    {"id": 4, "ten": "Mỹ phẩm"},
]

MAT_HANG = [
    {"id": 101, "loai": "dich-vu", "nhom_id": 1, "ten": "Chăm sóc da cơ bản", "ma": "DV-DA01", "gia": 350000,
     "phut": 60, "dich_vu_them": False, "so_ky_thuat_vien": 1},
    {"id": 102, "loai": "dich-vu", "nhom_id": 1, "ten": "Lấy nhân mụn chuẩn y khoa", "ma": "DV-DA02", "gia": 450000,
     "phut": 75, "dich_vu_them": False, "so_ky_thuat_vien": 1},
    {"id": 103, "loai": "dich-vu", "nhom_id": 1, "ten": "Đắp mặt nạ vàng 24K", "ma": "DV-DA03", "gia": 150000,
     "phut": 20, "dich_vu_them": True, "so_ky_thuat_vien": 1},
    {"id": 201, "loai": "dich-vu", "nhom_id": 2, "ten": "Massage đá nóng toàn thân", "ma": "DV-MS01", "gia": 550000,
     "phut": 90, "dich_vu_them": False, "so_ky_thuat_vien": 1},
    {"id": 202, "loai": "dich-vu", "nhom_id": 2, "ten": "Massage tinh dầu bốn tay", "ma": "DV-MS02", "gia": 900000,
     "phut": 60, "dich_vu_them": False, "so_ky_thuat_vien": 2},
    {"id": 301, "loai": "dich-vu", "nhom_id": 3, "ten": "Gội đầu thảo dược", "ma": "DV-GD01", "gia": 180000,
     "phut": 45, "dich_vu_them": False, "so_ky_thuat_vien": 1},
    {"id": 401, "loai": "san-pham", "nhom_id": 4, "ten": "Sữa rửa mặt trà xanh 150ml", "ma": "SP-0001", "gia": 245000},
    {"id": 402, "loai": "san-pham", "nhom_id": 4, "ten": "Kem chống nắng SPF50 50ml", "ma": "SP-0002", "gia": 389000},
    {"id": 403, "loai": "san-pham", "nhom_id": 4, "ten": "Serum vitamin C 30ml", "ma": "SP-0003", "gia": 520000},
]

HINH_THUC_THANH_TOAN = [
    {"id": 1, "ten": "Tiền mặt", "tien_mat": True, "the_tra_truoc": False},
    {"id": 2, "ten": "Chuyển khoản", "tien_mat": False, "the_tra_truoc": False},
    {"id": 3, "ten": "Thẻ trả trước", "tien_mat": False, "the_tra_truoc": True},
]

KY_THUAT_VIEN = [
    {"so_dien_thoai": "0912345601", "ten": "Trần Thị Mai", "chi_nhanh_id": 1},
    {"so_dien_thoai": "0912345602", "ten": "Lê Thu Hà", "chi_nhanh_id": 1},
    {"so_dien_thoai": "0912345603", "ten": "Phạm Ngọc Ánh", "chi_nhanh_id": 2},
    {"so_dien_thoai": "0912345604", "ten": "Võ Minh Châu", "chi_nhanh_id": None},
]

KHACH = [
    {"so_dien_thoai": "0903111222", "ten": "Nguyễn Thu Trang", "ghi_chu": "Da nhạy cảm, tránh sản phẩm có cồn"},
    {"so_dien_thoai": "0987654321", "ten": "Hoàng Minh Tuấn", "ghi_chu": ""},
    {"so_dien_thoai": "0935222333", "ten": "Đặng Thị Hồng Nhung", "ghi_chu": "Thích phòng yên tĩnh"},
    {"so_dien_thoai": "0978444555", "ten": "Bùi Quốc Việt", "ghi_chu": ""},
]


def du_lieu_day_du(bay_gio=None):
    """A full copy ("day-du") of the sample spa's data, as of bay_gio (an aware datetime)."""
    goc = (bay_gio or datetime.datetime.now(datetime.timezone.utc)).astimezone(GIO_VIET_NAM)
    return {
        "loai": "day-du",
        "ma_spa": MA_SPA,
        # The marker the back office would send back to fetch only later changes.
        "moc_lan_sau": goc.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "nguoi_dung": {"ten": "Nguyễn Thị Lan", "so_dien_thoai": "0901234567", "tao_don_san_pham": True},
        "so_ngay_mat_mang": 7,
        "chi_nhanh": CHI_NHANH,
        "chi_nhanh_mac_dinh": 1,
        "nhom": NHOM,
        "mat_hang": MAT_HANG,
        "hinh_thuc_thanh_toan": HINH_THUC_THANH_TOAN,
        "ky_thuat_vien": KY_THUAT_VIEN,
        "chuc_danh": [
            {"khoa": "tu-van", "ten": "Tư vấn", "nhan_vien": [
                {"so_dien_thoai": "0901234567", "ten": "Nguyễn Thị Lan"},
                {"so_dien_thoai": "0912345604", "ten": "Võ Minh Châu"},
            ]},
        ],
        "khach": KHACH,
        "the_tra_truoc": [
            {"id": 1, "so_dien_thoai": "0903111222", "con_lai": 2500000, "het_han": _ngay(goc, 180)},
            {"id": 2, "so_dien_thoai": "0935222333", "con_lai": 800000, "het_han": None},
        ],
        "lieu_trinh": [
            {"id": 11, "ma": "LT-0011", "so_dien_thoai": "0903111222", "mat_hang_id": 101,
             "ten_dich_vu": "Chăm sóc da cơ bản", "con_lai": 6, "het_han": _ngay(goc, 120)},
            {"id": 12, "ma": "LT-0012", "so_dien_thoai": "0987654321", "mat_hang_id": 201,
             "ten_dich_vu": "Massage đá nóng toàn thân", "con_lai": 3, "het_han": _ngay(goc, 60)},
        ],
        "lich_hen": [
            {"id": 501, "ma": "LH-0501", "bat_dau": _luc(goc, 0, 10, 30), "so_phut": 60,
             "ten_khach": "Nguyễn Thu Trang", "so_dien_thoai": "0903111222", "ghi_chu": "",
             "dich_vu": ["Chăm sóc da cơ bản"], "ky_thuat_vien": "0912345601", "chi_nhanh_id": 1,
             "tien_coc": 0, "ma_trang_thai": 1, "trang_thai": "Đã xác nhận"},
            {"id": 502, "ma": "LH-0502", "bat_dau": _luc(goc, 1, 15, 0), "so_phut": 90,
             "ten_khach": "Bùi Quốc Việt", "so_dien_thoai": "0978444555", "ghi_chu": "Khách đặt qua điện thoại",
             "dich_vu": ["Massage đá nóng toàn thân"], "ky_thuat_vien": "", "chi_nhanh_id": 2,
             "tien_coc": 200000, "ma_trang_thai": 0, "trang_thai": "Chờ xác nhận"},
        ],
        "don": [
            {"id": 1, "ma": "HD-0001", "tao_luc": _luc(goc, -2, 14, 5), "xuat_luc": _luc(goc, -2, 15, 20),
             "ten_khach": "Nguyễn Thu Trang", "so_dien_thoai": "0903111222", "chi_nhanh_id": 1,
             "trang_thai": "da-xuat", "tong": 500000, "giam": 0,
             "dong": [
                 {"ten": "Chăm sóc da cơ bản", "so_luong": 1, "gia": 350000, "giam": 0, "lieu_trinh": None},
                 {"ten": "Đắp mặt nạ vàng 24K", "so_luong": 1, "gia": 150000, "giam": 0, "lieu_trinh": None},
             ],
             "thanh_toan": [{"ten": "Chuyển khoản", "so_tien": 500000}]},
            {"id": 2, "ma": "HD-0002", "tao_luc": _luc(goc, -1, 10, 40), "xuat_luc": _luc(goc, -1, 10, 45),
             "ten_khach": "Hoàng Minh Tuấn", "so_dien_thoai": "0987654321", "chi_nhanh_id": 1,
             "trang_thai": "da-xuat", "tong": 634000, "giam": 0,
             "dong": [
                 {"ten": "Sữa rửa mặt trà xanh 150ml", "so_luong": 1, "gia": 245000, "giam": 0, "lieu_trinh": None},
                 {"ten": "Kem chống nắng SPF50 50ml", "so_luong": 1, "gia": 389000, "giam": 0, "lieu_trinh": None},
             ],
             "thanh_toan": [{"ten": "Tiền mặt", "so_tien": 634000}]},
            {"id": 3, "ma": "HD-0003", "tao_luc": _luc(goc, 0, 9, 15), "xuat_luc": None,
             "ten_khach": "Đặng Thị Hồng Nhung", "so_dien_thoai": "0935222333", "chi_nhanh_id": 2,
             "trang_thai": "nhap", "tong": 495000, "giam": 55000,
             "dong": [
                 {"ten": "Massage đá nóng toàn thân", "so_luong": 1, "gia": 550000, "giam": 55000,
                  "lieu_trinh": None},
             ],
             "thanh_toan": []},
        ],
        "hoa_don": {
            "ten_cua_hang": "Spa Mẫu Ondessa",
            "dia_chi": "",
            "dien_thoai": "",
            "logo": "",
            "logo_den_trang": False,
            "kho_giay": 80,
            "an_so_dien_thoai_khach": True,
            "hien_ky_thuat_vien": True,
            "ngan_hang": "Vietcombank",
            "so_tai_khoan": "0071000123456",
            "chu_tai_khoan": "CONG TY TNHH SPA MAU",
            "loi_cuoi": "Cảm ơn quý khách, hẹn gặp lại!",
            "chinh_sach": "Dịch vụ đã sử dụng không hoàn tiền.",
            "dong_cuoi_goi_mien_phi": "Tổng đài miễn phí: 1800 1234",
        },
    }
