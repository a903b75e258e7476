# Installs the Debian packages the kit needs, once, when any is missing.
# Sourced by scripts/test and scripts/demo. kvn_install_deps with "demo" installs what the
# demo needs (a native build of the driver and the server peer, unixODBC's isql and
# odbcinst, sqlite3) and changes nothing else on the machine; without an argument it
# installs everything the tests need: the x86 (32-bit) variant needs i386 libraries beside
# the native ones, so the i386 architecture is added to dpkg first when it is not there,
# and qemu-user runs the x86 tests on machines whose kernel does not execute i386 programs.
KVN_PACKAGES_DEMO=(cmake g++ make pkg-config libgtest-dev libgmock-dev
                   unixodbc unixodbc-dev odbcinst libsqlite3-dev sqlite3 libsodium-dev)
KVN_PACKAGES=("${KVN_PACKAGES_DEMO[@]}" libbenchmark-dev clang
              python3-pyodbc libdbd-odbc-perl libsqliteodbc g++-multilib qemu-user
              clang-format)
# For the x86 build and its tests; the server peer stays native and talks over loopback.
KVN_PACKAGES_I386=(unixodbc-dev:i386 libsodium-dev:i386 libsqlite3-dev:i386
                   libgtest-dev:i386 libgmock-dev:i386)

kvn_install_deps() {
  local set=${1:-all}
  local missing=()
  local wanted=()
  local p
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  local need_update=0
  if [ "$set" = demo ]; then
    wanted=("${KVN_PACKAGES_DEMO[@]}")
  else
    wanted=("${KVN_PACKAGES[@]}" "${KVN_PACKAGES_I386[@]}")
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      echo "adding the i386 architecture for the x86 build"
      $sudo dpkg --add-architecture i386
      need_update=1
    fi
  fi
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    $sudo apt-get update
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}
