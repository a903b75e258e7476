# Installs the Debian packages the kit needs, once, when any is missing.
# Sourced by scripts/test and scripts/demo.
KVN_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
              unixodbc unixodbc-dev odbcinst libsqlite3-dev sqlite3 libsodium-dev clang
              python3-pyodbc libdbd-odbc-perl libsqliteodbc)

kvn_install_deps() {
  local missing=()
  local p
  for p in "${KVN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}
