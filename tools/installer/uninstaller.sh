#!/bin/sh
# Removes what the Ondessa installer added for this user: the program's
# folder, the commands on the PATH, the desktop entry, the icons, and the
# folders the installers made. The spa's settings and the offline store (with
# orders not sent yet) are the user's data and stay.
#
#   ondessa-go-cai-dat        asks first
#   ondessa-go-cai-dat /S     without asking

set -u
silent=0
for argument in "$@"; do
    case $argument in
        /S | /s) silent=1 ;;
        *)
            printf 'Lệnh gỡ Ondessa không hiểu tham số "%s".\nCách dùng: ondessa-go-cai-dat [/S]\n' "$argument" >&2
            exit 2
            ;;
    esac
done

fail() {
    printf 'Gỡ Ondessa: %s\n' "$*" >&2
    exit 1
}

# This script lives in <root>/<version>/; the commands link to it through
# <root>/hien-tai.
self=$(readlink -f -- "$0") || fail 'Không tìm thấy thư mục cài đặt.'
root=$(dirname -- "$(dirname -- "$self")")
[ -f "$root/da-cai" ] && [ -L "$root/hien-tai" ] || fail "Không thấy bản cài Ondessa trong $root."

if [ "$silent" = 0 ]; then
    printf 'Gỡ Ondessa khỏi máy cho người dùng %s?\n' "$(id -un)"
    printf 'Cài đặt và dữ liệu của spa, kể cả đơn chưa gửi, vẫn được giữ lại. [c/K] '
    answer=k
    read -r answer || answer=k
    case $answer in
        c | C | co | Co | CO | có | Có | CÓ | y | Y) ;;
        *)
            printf 'Đã huỷ; chưa gỡ gì.\n'
            exit 1
            ;;
    esac
fi

exec 9<"$root" || fail "Không mở được thư mục $root."
if command -v flock >/dev/null 2>&1 && ! flock -n 9; then
    fail 'Bộ cài Ondessa đang chạy. Đợi bộ cài xong rồi thử lại.'
fi

while IFS= read -r file; do
    [ -n "$file" ] || continue
    if [ -L "$file" ]; then
        # A link is removed only while it still points into this installation.
        case $(readlink -- "$file") in
            "$root"/*) rm -f -- "$file" ;;
        esac
    elif [ -f "$file" ]; then
        rm -f -- "$file"
    fi
done <"$root/da-cai"
folders=$(cat -- "$root/thu-muc-da-tao" 2>/dev/null)
exec 9<&-
rm -rf -- "$root" || fail "Không xoá được $root."
printf '%s\n' "$folders" | tac | while IFS= read -r folder; do
    [ -n "$folder" ] && rmdir -- "$folder" 2>/dev/null
done
[ "$silent" = 1 ] || printf 'Đã gỡ Ondessa.\n'
exit 0
