# Installs the Debian packages the build and the tests need, when any is missing.
# Sourced by scripts/run and scripts/test.

VENTARO_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev libqt6opengl6-dev qt6-serialport-dev qt6-charts-dev qt6-svg-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format clang-tidy libclang-rt-14-dev lld
  xvfb xauth fonts-dejavu-core
  lrzsz logrotate ser2net socat systemd-container
  libsqlite3-dev sqlite3 libpq-dev postgresql
  libmosquitto-dev mosquitto mosquitto-clients openssl
  appstream desktop-file-utils man-db
  dpkg-dev file
)

ventaro_install_deps() {
  local missing=()
  for pkg in "${VENTARO_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Fails when the build in $1 used a Debian package (a CMake package folder, a
# header the compiler read) that VENTARO_PACKAGES does not pull in without
# recommends. A package that merely happens to be on this machine would
# otherwise hide a set-up that breaks on a fresh one.
ventaro_check_deps() {
  local build=$1
  local used
  used=$(
    {
      sed -n 's|^[A-Za-z0-9_]*_DIR:[A-Z]*=\(/usr/.*\)$|\1|p' "$build/CMakeCache.txt"
      ninja -C "$build" -t deps | sed -n 's|^ *\(/usr/[^ ]*\)$|\1|p'
    } | sort -u | while IFS= read -r path; do
      if [ -d "$path" ]; then
        # A package folder belongs to the package of its config file.
        local name=${path##*/}
        ls "$path/${name}Config.cmake" "$path/${name,,}-config.cmake" 2>/dev/null | head -n1 || true
      elif [ -f "$path" ]; then
        echo "$path"
      fi
    done
  )
  if [ -z "$used" ]; then
    echo "dependency check: $build has recorded no files; build it first" >&2
    return 2
  fi
  local owners
  owners=$(xargs -d '\n' -n 400 dpkg -S <<<"$used" 2>/dev/null | grep -v '^diversion' |
    sed 's/: .*//; s/, /\n/g' | sed 's/:.*//' | sort -u)
  local closure
  closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${VENTARO_PACKAGES[@]}" 2>/dev/null |
    grep -v '^ ' | tr -d '<>' | sed 's/:.*//' | sort -u)
  local missing
  missing=$(comm -23 <(echo "$owners") <(echo "$closure"))
  if [ -n "$missing" ]; then
    echo "The build uses Debian packages that scripts/lib/deps.sh does not install:" >&2
    local pkg
    for pkg in $missing; do
      echo "  $pkg ($(dpkg -L "$pkg" 2>/dev/null | grep -Fxf <(echo "$used") | head -n1))" >&2
    done
    return 1
  fi
  echo "dependency check: the $(wc -l <<<"$owners") Debian packages the build uses are all installed by the package list"
}
