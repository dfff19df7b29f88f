#!/bin/sh
# Ondessa installer for the user who runs it; no root needed. This script is
# followed by a gzip'd tar of the program; tools/installer/make-installer.sh fills in
# the version and this script's length.
#
#   sh ondessa-VERSION.run               asks, then installs
#   sh ondessa-VERSION.run /S            installs without asking
#   sh ondessa-VERSION.run /S /CHAYLAI   installs, then starts Ondessa
#
# Exit status: 0 installed, 1 failed, 2 bad arguments, 3 a library missing,
# 4 a newer version is installed already (nothing changed).
#
# Each version gets a folder of its own in $XDG_DATA_HOME/ondessa and becomes
# current by one rename of the link "hien-tai": an installer stopped half-way
# leaves the version that was there starting as before.

version='@PHIEN_BAN@'
header_length=@DO_DAI_DAU@
app_id=com.brenvoll.ondessa.desktop

set -u
umask 022
# Written with leading zeros, which shell arithmetic would read as octal.
header_length=${header_length#"${header_length%%[!0]*}"}
nl='
'
self=$0
silent=0
restart=0
for argument in "$@"; do
    case $argument in
        /S | /s) silent=1 ;;
        /CHAYLAI | /chaylai) restart=1 ;;
        *)
            printf 'Bộ cài Ondessa không hiểu tham số "%s".\nCách dùng: %s [/S] [/CHAYLAI]\n' \
                "$argument" "$self" >&2
            exit 2
            ;;
    esac
done

# What this run made, so that a failure before the switch leaves nothing.
created=''
stage=''
placed=''
committed=0
root=''

say() {
    [ "$silent" = 1 ] || printf '%s\n' "$*"
}

undo() {
    [ "$committed" = 1 ] && return 0
    [ -n "$stage" ] && rm -rf -- "$stage"
    [ -n "$placed" ] && rm -rf -- "$placed"
    [ -n "$root" ] && rm -f -- "$root/.hien-tai.moi"
    # Deepest first; a folder that is not empty stays.
    printf '%s' "$created" | tac | while IFS= read -r folder; do
        [ -n "$folder" ] && rmdir -- "$folder" 2>/dev/null
    done
    created=''
}

fail() {
    printf 'Ondessa %s: %s\n' "$version" "$*" >&2
    undo
    exit 1
}

trap 'fail "Bộ cài bị dừng giữa chừng; bản đang dùng vẫn giữ nguyên."' HUP INT TERM

# mkdir -p that remembers the folders it made, parents first.
make_dir() {
    [ -d "$1" ] && return 0
    make_dir "$(dirname -- "$1")" || return 1
    if mkdir -- "$1" 2>/dev/null; then
        created=$created$1$nl
        return 0
    fi
    [ -d "$1" ]
}

# Replaces $2 by a link to $1, or by a copy of $1, in one rename.
replace_link() {
    next=$(dirname -- "$2")/.$(basename -- "$2").moi
    rm -f -- "$next" && ln -s -- "$1" "$next" && mv -T -- "$next" "$2"
}
replace_file() {
    next=$(dirname -- "$2")/.$(basename -- "$2").moi
    rm -f -- "$next" && cp -- "$1" "$next" && chmod 644 -- "$next" && mv -T -- "$next" "$2"
}

# Semantic Versioning precedence of two versions MAJOR.MINOR.PATCH, each
# optionally with "-" and a pre-release: sets order to -1, 0 or 1 as $1 comes
# before, with or after $2. Build metadata after "+" is not compared, so one
# build of a version installs over another. Expects what is_version accepts.
compare_versions() {
    left=${1%%+*}
    right=${2%%+*}
    compare_lists "${left%%-*}" "${right%%-*}"
    [ "$order" = 0 ] || return 0
    case $left in *-*) left=${left#*-} ;; *) left='' ;; esac
    case $right in *-*) right=${right#*-} ;; *) right='' ;; esac
    # A release comes after every pre-release of its numbers.
    if [ -z "$left" ] && [ -z "$right" ]; then
        order=0
    elif [ -z "$left" ]; then
        order=1
    elif [ -z "$right" ]; then
        order=-1
    else
        compare_lists "$left" "$right"
    fi
}
# Dot-separated identifiers one by one; a list that runs out first is before.
compare_lists() {
    rest_a=$1.
    rest_b=$2.
    while [ -n "$rest_a" ] && [ -n "$rest_b" ]; do
        compare_identifiers "${rest_a%%.*}" "${rest_b%%.*}"
        [ "$order" = 0 ] || return 0
        rest_a=${rest_a#*.}
        rest_b=${rest_b#*.}
    done
    if [ -n "$rest_a" ]; then order=1; elif [ -n "$rest_b" ]; then order=-1; else order=0; fi
}
# Numbers before words; numbers have no leading zeros, so the longer is the
# larger and equal lengths compare as text; text in byte order.
compare_identifiers() {
    case $1 in *[!0-9]*) word_a=1 ;; *) word_a=0 ;; esac
    case $2 in *[!0-9]*) word_b=1 ;; *) word_b=0 ;; esac
    if [ "$1" = "$2" ]; then
        order=0
    elif [ "$word_a" != "$word_b" ]; then
        order=$((word_a - word_b))
    elif [ "$word_a" = 0 ] && [ "${#1}" != "${#2}" ]; then
        if [ "${#1}" -gt "${#2}" ]; then order=1; else order=-1; fi
    elif [ "$(printf '%s\n%s\n' "$1" "$2" | LC_ALL=C sort | head -n 1)" = "$2" ]; then
        order=1
    else
        order=-1
    fi
}
# The form compare_versions reads: three numbers without leading zeros, then
# optionally "-" and identifiers, "+" and identifiers, of [0-9A-Za-z-].
is_version() {
    case $1 in '' | *[!0-9A-Za-z.+-]* | *+*+*) return 1 ;; esac
    without_build=${1%%+*}
    numbers=${without_build%%-*}
    case $numbers in *.*.*.* | *[!0-9.]*) return 1 ;; *.*.*) ;; *) return 1 ;; esac
    case .$numbers. in *..* | *.0[0-9]*) return 1 ;; esac
    # No empty identifier after "-" or "+".
    case $without_build in *-*) case .${without_build#*-}. in *..*) return 1 ;; esac ;; esac
    case $1 in *+*) case .${1#*+}. in *..*) return 1 ;; esac ;; esac
    return 0
}

# Starts the installed program in place of this script, holding neither the
# lock nor this file.
start_ondessa() {
    exec 9<&-
    case $self in
        /dev/fd/[0-9]*)
            descriptor=${self#/dev/fd/}
            case $descriptor in
                *[!0-9]*) ;;
                [012]) ;;
                *) eval "exec $descriptor<&-" ;;
            esac
            ;;
    esac
    cd -- "$HOME" 2>/dev/null || cd /
    exec "$launcher"
}

# An older installer never replaces a newer version (what the installed
# folder's phien-ban file says); a broken or unknown one is replaced. With
# /CHAYLAI the installed version starts again, as the update promised.
refuse_if_newer_installed() {
    installed=$(cat -- "$root_folder/hien-tai/phien-ban" 2>/dev/null) || return 0
    is_version "$installed" && is_version "$version" || return 0
    compare_versions "$installed" "$version"
    [ "$order" = 1 ] || return 0
    printf 'Ondessa %s: Máy này đã có Ondessa %s, mới hơn bản %s của bộ cài này. Chưa có gì thay đổi.\n' \
        "$version" "$installed" "$version" >&2
    printf 'Muốn dùng bản %s, hãy gỡ Ondessa bằng lệnh %s rồi chạy lại bộ cài.\n' "$version" "$uninstaller" >&2
    undo
    [ "$restart" = 1 ] && [ -x "$launcher" ] && start_ondessa
    exit 4
}

# A desktop entry's string value, and its Exec form of one argument.
desktop_string() {
    printf '%s' "$1" | sed -e 's/\\/\\\\/g'
}
desktop_exec_argument() {
    printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
}

case ${HOME:-} in
    /*) ;;
    *) fail 'Không tìm thấy thư mục riêng của người dùng (biến HOME).' ;;
esac
# Run through sudo with the user's HOME, everything would belong to root.
if [ "$(stat -c %u -- "$HOME" 2>/dev/null)" != "$(id -u)" ]; then
    fail "Thư mục $HOME không phải của người dùng đang chạy bộ cài. Hãy chạy bộ cài bằng chính tài khoản sẽ dùng Ondessa, không dùng sudo."
fi
data=${XDG_DATA_HOME:-}
case $data in
    /*) ;;
    *) data=$HOME/.local/share ;;
esac
root_folder=$data/ondessa
bin=$HOME/.local/bin
launcher=$bin/ondessa
uninstaller=$bin/ondessa-go-cai-dat
entry=$data/applications/$app_id.desktop
icons=$data/icons/hicolor
case $root_folder$bin in
    *"$nl"*) fail 'Đường dẫn thư mục có ký tự xuống dòng; không cài được.' ;;
esac
for command in "$launcher" "$uninstaller"; do
    if [ -e "$command" ] && [ ! -L "$command" ]; then
        fail "Đã có tệp $command không phải của Ondessa. Hãy đổi tên hoặc xoá tệp đó rồi chạy lại bộ cài."
    fi
done
refuse_if_newer_installed

if [ "$silent" = 0 ]; then
    printf 'Bộ cài Ondessa %s cho người dùng %s (không cần quyền quản trị).\n' "$version" "$(id -un)"
    printf '  Chương trình: %s\n  Lệnh mở:      %s\n  Lệnh gỡ:      %s\n' \
        "$root_folder/$version" "$launcher" "$uninstaller"
    printf 'Cài đặt ngay? [C/k] '
    answer=k
    read -r answer || answer=k
    case $answer in
        '' | c | C | co | Co | CO | có | Có | CÓ | y | Y) ;;
        *)
            printf 'Đã huỷ; chưa có gì thay đổi.\n'
            exit 1
            ;;
    esac
fi

make_dir "$root_folder" || fail "Không tạo được thư mục $root_folder."
root=$root_folder
# One installer at a time; the uninstaller takes the same lock.
exec 9<"$root" || fail "Không mở được thư mục $root."
if command -v flock >/dev/null 2>&1 && ! flock -n 9; then
    fail 'Một bộ cài Ondessa khác đang chạy. Đợi bộ cài đó xong rồi thử lại.'
fi
# Again under the lock: another installer may have finished meanwhile.
refuse_if_newer_installed
# Left by an installer that was stopped: nobody else holds the lock.
for leftover in "$root"/.tam-*; do
    [ -e "$leftover" ] && rm -rf -- "$leftover"
done
rm -f -- "$root/.hien-tai.moi"

say "Đang giải nén Ondessa $version..."
stage=$(mktemp -d "$root/.tam-$version.XXXXXX") || fail "Không tạo được thư mục tạm trong $root."
if ! tail -c +"$((header_length + 1))" -- "$self" | tar -xzf - -C "$stage" --no-same-owner 2>/dev/null ||
    [ ! -f "$stage/ondessa" ] || [ "$(cat -- "$stage/phien-ban" 2>/dev/null)" != "$version" ]; then
    fail 'Tệp bộ cài bị hỏng hoặc tải chưa hết. Hãy tải lại bộ cài.'
fi

# Every library the program and its extensions need must be on this machine.
if command -v ldd >/dev/null 2>&1; then
    report=$(find "$stage" -type f \( -path "$stage/ondessa" -o -name '*.so' -o -name '*.so.*' \) \
        -exec env LC_ALL=C ldd {} \; 2>&1)
    missing=$(printf '%s\n' "$report" | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found$/\1/p' | sort -u)
    too_old=$(printf '%s\n' "$report" |
        sed -n "s/^.*: \([^: ]*\): version \`\([^']*\)' not found.*\$/    \1 (\2)/p" | sort -u)
    if [ -n "$missing" ]; then
        packages=''
        unknown=''
        for soname in $missing; do
            package=$(awk -v soname="$soname" '$1 == soname { print $2; exit }' "$stage/thu-vien-can" 2>/dev/null)
            if [ -n "$package" ]; then
                packages=$packages$package$nl
            else
                unknown="$unknown $soname"
            fi
        done
        packages=$(printf '%s' "$packages" | sort -u | tr '\n' ' ' | sed 's/ *$//')
        {
            printf 'Máy này còn thiếu thư viện mà Ondessa %s cần:' "$version"
            printf ' %s' $missing
            printf '\nChưa có gì thay đổi. Cài các thư viện bằng lệnh dưới đây rồi chạy lại bộ cài:\n'
            [ -n "$packages" ] && printf '    sudo apt-get install %s\n' "$packages"
            [ -n "$unknown" ] && printf 'Không rõ gói nào có:%s\n' "$unknown"
        } >&2
        undo
        exit 3
    fi
    if [ -n "$too_old" ]; then
        {
            printf 'Thư viện trên máy này cũ hơn bản Ondessa %s cần:\n%s\n' "$version" "$too_old"
            printf 'Chưa có gì thay đổi. Hãy nâng cấp hệ điều hành lên bản mới hơn rồi chạy lại bộ cài.\n'
        } >&2
        undo
        exit 3
    fi
fi

# On the disk before it becomes current, so a power cut cannot leave a
# current version made of empty files.
chmod 755 -- "$stage"
find "$stage" -type f -exec sync -- {} + 2>/dev/null
current=$(readlink -- "$root/hien-tai" 2>/dev/null) || current=''
name=$version
if [ "$name" = "$current" ]; then
    # Installed again over itself: a folder beside it, then the switch.
    n=2
    while [ -e "$root/$version-lan-$n" ]; do n=$((n + 1)); done
    name=$version-lan-$n
else
    rm -rf -- "${root:?}/$name"
fi
mv -- "$stage" "$root/$name" || fail "Không đặt được chương trình vào $root/$name."
stage=''
placed=$root/$name
sync -- "$root" 2>/dev/null
ln -s -- "$name" "$root/.hien-tai.moi" && mv -T -- "$root/.hien-tai.moi" "$root/hien-tai" ||
    fail 'Không chuyển được sang bản mới; bản đang dùng vẫn giữ nguyên.'
committed=1
sync -- "$root" 2>/dev/null

# The version before stays for a copy of it still running; older ones go.
for folder in "$root"/*; do
    base=$(basename -- "$folder")
    [ -d "$folder" ] && [ ! -L "$folder" ] && [ "$base" != "$name" ] && [ "$base" != "$current" ] &&
        rm -rf -- "$folder"
done

problem() {
    printf 'Ondessa %s: %s\n' "$version" "$*" >&2
    exit 1
}
make_dir "$bin" && make_dir "$(dirname -- "$entry")" || problem "Không tạo được thư mục $bin hoặc $(dirname -- "$entry")."
replace_link "$root/hien-tai/ondessa" "$launcher" &&
    replace_link "$root/hien-tai/go-cai-dat" "$uninstaller" ||
    problem "Không tạo được lệnh $launcher."
for size in 32 128 256; do
    make_dir "$icons/${size}x$size/apps" &&
        replace_file "$root/hien-tai/bieu-tuong/${size}x$size.png" "$icons/${size}x$size/apps/$app_id.png" ||
        problem "Không chép được biểu tượng vào $icons."
done
written=$(mktemp "$root/.tam-desktop.XXXXXX") || problem "Không ghi được tệp trong $root."
cat >"$written" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Ondessa
GenericName=Quầy lễ tân spa
Comment=Phần mềm quầy lễ tân cho spa: quản lý, in hoá đơn, bán hàng cả khi mất mạng
Icon=$app_id
TryExec=$(desktop_string "$launcher")
Exec=$(desktop_exec_argument "$launcher")
Terminal=false
Categories=Office;Finance;
Keywords=spa;lễ tân;hoá đơn;bán hàng;thu ngân;
StartupNotify=true
EOF
replace_file "$written" "$entry" || problem "Không ghi được $entry."
rm -f -- "$written"

# What the uninstaller removes: the files above, then the folders this and
# earlier installs made, deepest first.
{
    printf '%s\n' "$launcher" "$uninstaller" "$entry"
    for size in 32 128 256; do printf '%s\n' "$icons/${size}x$size/apps/$app_id.png"; done
} >"$root/.da-cai.moi" && mv -T -- "$root/.da-cai.moi" "$root/da-cai" &&
    { cat -- "$root/thu-muc-da-tao" 2>/dev/null; printf '%s' "$created"; } |
    awk 'NF && !seen[$0]++' >"$root/.thu-muc-da-tao.moi" &&
    mv -T -- "$root/.thu-muc-da-tao.moi" "$root/thu-muc-da-tao" ||
    problem "Không ghi được danh sách tệp đã cài trong $root."

[ "$restart" = 1 ] && start_ondessa

say "Đã cài Ondessa $version."
case ":${PATH:-}:" in
    *":$bin:"*)
        say 'Mở Ondessa từ danh sách ứng dụng hoặc bằng lệnh: ondessa'
        say 'Gỡ cài đặt bằng lệnh: ondessa-go-cai-dat'
        ;;
    *)
        say "Mở Ondessa từ danh sách ứng dụng hoặc bằng lệnh: $launcher"
        say "Gỡ cài đặt bằng lệnh: $uninstaller"
        ;;
esac
exit 0
