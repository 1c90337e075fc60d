# Shared by the scripts here: installs the Debian packages a step needs when they are
# missing, with apt-get when run as root; otherwise says what to install and stops.
need_packages() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "$(basename "$0"): missing packages: ${missing[*]}" >&2
        echo "$(basename "$0"): install them with: sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "$(basename "$0"): installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Generates the UTF-8 locales that a step needs when they are missing (Wine reads
# file names in the locale's encoding), as root; otherwise says how and stops.
need_locales() {
    local missing=() name have
    have=$(locale -a 2>/dev/null || true)
    for name in "$@"; do
        grep -qix "${name}.utf-\?8" <<<"$have" || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "$(basename "$0"): missing locales: ${missing[*]/%/.UTF-8}" >&2
        for name in "${missing[@]}"; do
            echo "$(basename "$0"): make it with: sudo localedef -i $name -c -f UTF-8 $name.UTF-8" >&2
        done
        exit 1
    fi
    for name in "${missing[@]}"; do localedef -i "$name" -c -f UTF-8 "$name.UTF-8"; done
}
