#!/usr/bin/env bash
# Runs a command beside a private CUPS server: all of its state lives in a
# temporary folder and it listens only on its own local socket, so the
# machine's own CUPS is left alone. The command gets CUPS_SERVER (the socket)
# and QM_CUPSD_DIR. Needs no root; as root the backends run as "lp".
set -euo pipefail

dir="$(mktemp -d)"
chmod 755 "$dir"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir"/{etc/ppd,etc/ssl,spool/tmp,cache,state/certs,log,run}
chmod 755 "$dir"/* "$dir"/spool/tmp
chmod 1777 "$dir/spool/tmp"

user="$(id -un)"
group="$(id -gn)"
system_group=root
if [ "$(id -u)" -eq 0 ]; then
  user=lp
  group=lp
  chown -R lp:lp "$dir/spool" "$dir/cache" "$dir/state" "$dir/log" 2>/dev/null || true
elif [ "$group" = root ]; then
  system_group=sys
fi

cat > "$dir/etc/cupsd.conf" <<EOF
Listen $dir/run/cups.sock
LogLevel warn
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
MaxLogSize 0
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
EOF

cat > "$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/spool/tmp
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
User $user
Group $group
SystemGroup $system_group
Sandboxing relaxed
FileDevice No
EOF

/usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" &
pid=$!

# Ready when the socket answers.
for _ in $(seq 1 200); do
  if [ -S "$dir/run/cups.sock" ] && CUPS_SERVER="$dir/run/cups.sock" lpstat -r >/dev/null 2>&1; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "cupsd did not start:" >&2
    cat "$dir/log/error_log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.05
done

export CUPS_SERVER="$dir/run/cups.sock" QM_CUPSD_DIR="$dir"
"$@"
