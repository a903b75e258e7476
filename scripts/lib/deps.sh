# Installs the Debian packages the kit needs, once, when any is missing.
# Sourced by scripts/test and scripts/demo. kvn_install_deps demo installs what the demo
# needs (a native build of the driver and the server peer, unixODBC's isql and odbcinst,
# sqlite3) and changes nothing else on the machine; kvn_install_deps VARIANT... installs what
# the tests of those variants need (release, x86, asan, tsan). Only the x86 variant adds the
# i386 architecture to dpkg (its build needs i386 libraries beside the native ones) and
# qemu-user (its tests run emulated where the kernel does not execute i386 programs).
# apt waits for another apt's lock instead of failing the run.
KVN_PACKAGES_DEMO=(cmake g++ make pkg-config libgtest-dev libgmock-dev
                   unixodbc unixodbc-dev odbcinst libsqlite3-dev sqlite3 libsodium-dev)
# Every test variant: the layout check and the application suite's pyodbc and Perl DBI clients.
KVN_PACKAGES_TESTS=("${KVN_PACKAGES_DEMO[@]}" clang-format python3-pyodbc libdbd-odbc-perl)
# The release tree builds the benchmarks, which compare with Debian's SQLite ODBC driver.
KVN_PACKAGES_RELEASE=(libbenchmark-dev libsqliteodbc)
KVN_PACKAGES_X86=(g++-multilib qemu-user)
KVN_PACKAGES_I386=(unixodbc-dev:i386 libsodium-dev:i386 libsqlite3-dev:i386
                   libgtest-dev:i386 libgmock-dev:i386)
# The sanitizer tree's network fuzzer is a clang build.
KVN_PACKAGES_ASAN=(clang)

# apt-get with its arguments, waiting up to 15 minutes while another apt or dpkg holds a lock.
kvn_apt() {
  local sudo="" try out
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for try in $(seq 1 180); do
    if out=$(DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=5 "$@" 2>&1); then
      printf '%s\n' "$out" | tail -n 3
      return 0
    fi
    if ! grep -qiE 'could not get lock|unable to lock|is another process using it' <<<"$out"; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    [ "$try" -eq 1 ] && echo "waiting for another apt to finish"
    sleep 5
  done
  printf '%s\n' "$out" >&2
  return 1
}

kvn_install_deps() {
  local missing=() wanted=() p v need_i386=0 need_update=0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ "${1:-}" = demo ]; then
    wanted=("${KVN_PACKAGES_DEMO[@]}")
  else
    wanted=("${KVN_PACKAGES_TESTS[@]}")
    for v in "$@"; do
      case $v in
        release) wanted+=("${KVN_PACKAGES_RELEASE[@]}") ;;
        x86) wanted+=("${KVN_PACKAGES_X86[@]}" "${KVN_PACKAGES_I386[@]}"); need_i386=1 ;;
        asan) wanted+=("${KVN_PACKAGES_ASAN[@]}") ;;
        tsan) ;;
      esac
    done
  fi
  if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "adding the i386 architecture for the x86 build"
    $sudo dpkg --add-architecture i386
    need_update=1
  fi
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    kvn_apt update || return 1
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    kvn_apt install -y "${missing[@]}" || return 1
  fi
}
