# Shared by the scripts in this folder: package installation and the CMake build.

# Installs the Debian packages named that are not installed yet (apt-get as root, sudo otherwise).
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Postfix asks how to set up the machine's own mail: not at all (the tests run their own instance).
    echo "postfix postfix/main_mailer_type select No configuration" | "${sudo[@]}" debconf-set-selections
    # Another apt run (a second build beside this one) holds the lock for a while: wait for it.
    local wait=(-o DPkg::Lock::Timeout=600)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
}

# What Pipster itself needs to build and show its window; libicu-dev converts and transliterates the
# character sets of mail headers; fonts-dejavu-extra holds the condensed face of the window font.
BUILD_PACKAGES=(build-essential cmake ninja-build qt6-base-dev libssl-dev libicu-dev fonts-dejavu-core fonts-dejavu-extra)

# What the tests and benchmarks need besides: GoogleTest and Google Benchmark, the real servers of
# scripts/mail-servers (with the tools that make their certificates), the virtual X server with a window
# manager, a notification area and xdotool for the test of the real window, a private session bus for the
# test of desktop notifications, and the checkers of the package: the validators of the menu entry and the
# AppStream entry, lintian, man and systemd-analyze.
TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev dovecot-pop3d dovecot-imapd dovecot-lmtpd python3-aiosmtpd
    postfix openssl ca-certificates iproute2 util-linux xvfb xauth x11-utils xdotool openbox trayer desktop-file-utils appstream dbus-daemon
    lintian man-db systemd)

# Configures and builds one CMake preset: everything, or only the targets named after the preset.
build_preset() {
    local preset=$1
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
}
