#!/bin/sh
# Runs the station directory in the foreground: nginx in front, the
# long-lived FastCGI service (cgi-bin/rodix.pl) behind it.
#   run.sh PORT DATADIR [ADDRESS]
# DATADIR keeps the register (rodix.sqlite), the generated server
# configuration and the logs. ADDRESS defaults to 127.0.0.1; the service then
# listens on ::1 as well, and with 0.0.0.0 on :: as well, where the host has
# IPv6. TERM or INT stops everything. Whatever an earlier run on the same
# DATADIR left running (run.sh killed outright, an orphaned nginx worker
# still holding the port) is ended first.
#
# With RODIX_ETCD=http://HOST:PORT,... (the etcd members' client URLs) the
# register is kept in that etcd cluster, shared with every other server
# started with the same members; DATADIR then keeps only the configuration,
# the node's current list and the logs.
#
# The tests and the benchmark change these (whole numbers; defaults shown):
#   RODIX_EXPIRY_SECONDS=600       a station not seen this long is forgotten
#   RODIX_HOLD_SECONDS=400         a callsign stays with its address this long
#   RODIX_CALLS_PER_ADDRESS=4      callsigns per address (IPv6: per /64)
#   RODIX_CALLS_PER_PREFIX=64      callsigns per IPv4 /24 or IPv6 /56
#   RODIX_CALLS_PER_BLOCK=256      callsigns per IPv6 /48
#   RODIX_MAX_STATIONS=20000       the register's size
#   RODIX_WORKERS=2                service processes (16 with RODIX_ETCD)
#   RODIX_RATE=5                   requests a second per address (IPv6: per
#   RODIX_BURST=40                 /64), sustained, after a burst of this many
#   RODIX_CONNECTIONS=16           connections open at once per address (/64)
#   RODIX_REQUEST_SECONDS=5        time for a whole request
#
# With RODIX_ECHO=1 the echo station runs beside the service: listed as
# ECHOTEST with the service's address, it answers every picture a station
# registered here sends to it with the same picture and a caption. It is the
# program rodix-echo: RODIX_ECHO_PROGRAM, else a build tree beside this
# folder (../build), else where the package installs it (libexec/telvoria).
#   RODIX_ECHO_ADDRESS             the address it is listed under, one of this
#                                  host's (default ADDRESS; with 0.0.0.0 the
#                                  host's address toward the Internet)
#   RODIX_ECHO_PER_MINUTE=3        answers per station address and minute
# Its log is DATADIR/echo.log.
set -eu

if [ $# -lt 2 ]; then
  echo "usage: $0 PORT DATADIR [ADDRESS]" >&2
  exit 2
fi
PORT=$1
DATADIR=$2
ADDRESS=${3:-127.0.0.1}

number() {
  case $2 in
    ''|*[!0-9]*) echo "$0: $1 must be a whole number" >&2; exit 2 ;;
  esac
}
number port "$PORT"
RATE=${RODIX_RATE:-5};                 number RODIX_RATE "$RATE"
BURST=${RODIX_BURST:-40};              number RODIX_BURST "$BURST"
CONNS=${RODIX_CONNECTIONS:-16};        number RODIX_CONNECTIONS "$CONNS"
REQSECS=${RODIX_REQUEST_SECONDS:-5};   number RODIX_REQUEST_SECONDS "$REQSECS"
for v in RODIX_EXPIRY_SECONDS RODIX_HOLD_SECONDS RODIX_CALLS_PER_ADDRESS RODIX_CALLS_PER_PREFIX \
         RODIX_CALLS_PER_BLOCK RODIX_MAX_STATIONS RODIX_WORKERS; do
  eval "val=\${$v:-0}"
  number "$v" "$val"
done
case ${RODIX_ETCD:-} in
  *[!A-Za-z0-9.:/,_[\]-]*) echo "$0: RODIX_ETCD holds characters no URL list needs" >&2; exit 2 ;;
esac
ECHO_PROGRAM=
ECHO_ARGS=
case ${RODIX_ECHO:-0} in
  0) ;;
  1) PER_MINUTE=${RODIX_ECHO_PER_MINUTE:-3}; number RODIX_ECHO_PER_MINUTE "$PER_MINUTE"
     ECHO_ARGS="--per-minute $PER_MINUTE"
     case ${RODIX_ECHO_ADDRESS:-} in
       '') ;;
       *[!0-9A-Fa-f.:]*) echo "$0: RODIX_ECHO_ADDRESS must be an IPv4 or IPv6 address" >&2; exit 2 ;;
       *) ECHO_ARGS="$ECHO_ARGS --address $RODIX_ECHO_ADDRESS" ;;
     esac
     if [ -n "${RODIX_ECHO_PROGRAM:-}" ]; then
       ECHO_PROGRAM=$RODIX_ECHO_PROGRAM
     else
       for p in "$(dirname "$0")/../build/rodix-service/echo/rodix-echo" \
                /usr/libexec/telvoria/rodix-echo /usr/local/libexec/telvoria/rodix-echo; do
         if [ -x "$p" ]; then ECHO_PROGRAM=$p; break; fi
       done
     fi
     if [ ! -x "${ECHO_PROGRAM:-/}" ] || [ -d "$ECHO_PROGRAM" ]; then
       echo "$0: RODIX_ECHO=1, but no echo station program (rodix-echo) found; build it or set RODIX_ECHO_PROGRAM" >&2
       exit 1
     fi ;;
  *) echo "$0: RODIX_ECHO must be 0 or 1" >&2; exit 2 ;;
esac

# The register holds addresses, and whoever can reach the sockets in
# DATADIR could claim any address: keep it all to this user.
umask 077
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$DATADIR/tmp"
DATADIR=$(cd "$DATADIR" && pwd)
for p in "$HERE" "$DATADIR" "$ADDRESS"; do
  case $p in
    *'"'*|*'\'*|*';'*|*' '*|*'{'*|*'}'*) echo "$0: paths and the address may not hold quotes, spaces, ; { } or backslashes" >&2; exit 2 ;;
  esac
done

PERL=$(command -v perl)

# Everything run.sh starts stays in its process group, so a run killed
# outright (kill -9) is found by its group, recorded in DATADIR: an nginx
# worker whose master was killed keeps the port, and a keeper whose run.sh
# was killed would go on starting services on the old socket. run.sh makes
# itself a group leader where it is not one (started by another script).
if [ "$(cut -d' ' -f5 /proc/$$/stat)" != $$ ]; then
  exec "$PERL" -e 'setpgrp(0, 0); exec @ARGV or die "$ARGV[0]: $!\n"' sh "$0" "$@"
fi
# The earlier group: its leader, if it still runs with the start time
# recorded, is an earlier run.sh, and everything in its group goes (TERM,
# then KILL); a leader gone leaves members that can only be that run's; a
# leader with another start time means the number is someone else's now.
"$PERL" -e '
  my ($file, $self) = @ARGV;
  open(my $f, "<", $file) or exit 0;
  my ($group, $started) = split " ", (<$f> // "");
  exit 0 unless defined $started && $group =~ /^\d+$/ && $group != $self;
  sub stat_of { open(my $s, "<", "/proc/$_[0]/stat") or return; my @f = split " ", ((<$s> // "") =~ s/^.*\) //r); @f }
  my @leader = stat_of($group);
  exit 0 if @leader && $leader[19] ne $started;
  sub members { grep { my @f = stat_of($_); @f && $f[2] == $group && $f[0] ne "Z" } map { m{/(\d+)$} } glob "/proc/[0-9]*" }
  for my $signal ("TERM", "KILL") {
    kill $signal, members() or last;
    for (1 .. 20) { last unless members(); select(undef, undef, undef, 0.1) }
  }
' "$DATADIR/run.group" $$
echo "$$ $(cut -d' ' -f22 /proc/$$/stat)" > "$DATADIR/run.group"
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
STREAM_MODULE=/usr/lib/nginx/modules/ngx_stream_module.so
if [ ! -f "$STREAM_MODULE" ]; then
  echo "$0: $STREAM_MODULE is missing (Debian package libnginx-mod-stream)" >&2
  exit 1
fi
SOCKET=$DATADIR/rodix.sock
HTTP_SOCKET=$DATADIR/http.sock

# The addresses to listen on.
has_ipv6() { grep -q . /proc/net/if_inet6 2>/dev/null; }
case $ADDRESS in
  *:*) LISTEN="listen [$(echo "$ADDRESS" | tr -d '[]')]:$PORT;" ;;
  0.0.0.0) LISTEN="listen 0.0.0.0:$PORT;"
           if has_ipv6; then LISTEN="$LISTEN listen [::]:$PORT ipv6only=on;"; fi ;;
  127.0.0.1) LISTEN="listen 127.0.0.1:$PORT;"
           if has_ipv6 && grep -q '^0\{31\}1 ' /proc/net/if_inet6; then LISTEN="$LISTEN listen [::1]:$PORT;"; fi ;;
  *) LISTEN="listen $ADDRESS:$PORT;" ;;
esac

export RODIX_DB="$DATADIR/rodix.sqlite" RODIX_STATE="$DATADIR"
if [ -z "${RODIX_ETCD:-}" ]; then
  "$PERL" "$HERE/cgi-bin/rodix.pl" --init "$RODIX_DB"
fi
rm -f "$SOCKET" "$HTTP_SOCKET"

# Started by root (a container, a test), nginx would hand its workers to
# "nobody", who cannot reach the service's socket: keep them with the user
# that owns DATADIR. The systemd unit runs everything as its own user.
USER_LINE=
if [ "$(id -u)" = 0 ]; then USER_LINE="user root root;"; fi

# Every error status, 400 to 599, gets the error page that closes without a
# reply: a list of the usual ones missed nginx's own 494 (a header line too
# long) and 501 (an unknown Transfer-Encoding), which it then answered with
# a page. 444 is that close itself; 499 is only ever logged.
FAILURES=
i=400
while [ $i -le 599 ]; do
  case $i in 444|499) ;; *) FAILURES="$FAILURES${FAILURES:+ }$i" ;; esac
  i=$((i + 1))
done

# What the per-address limits count by, in the stream and the HTTP context
# alike: an IPv4 address itself, an IPv6 address its /64 (a subscriber gets
# a whole /64). $binary_remote_addr holds 4 or 16 bytes, so the /64 is its
# first 8 bytes; the text form, with its "::", would need parsing.
NET_MAP='map $binary_remote_addr $rodix_net { "~^(?s)(.{8}).{8}$" $1; default $binary_remote_addr; }'

cat > "$DATADIR/nginx.conf" <<CONF
# Generated by run.sh at each start; edit run.sh instead.
load_module $STREAM_MODULE;
$USER_LINE
daemon off;
master_process on;
worker_processes 1;
pid $DATADIR/nginx.pid;
error_log $DATADIR/error.log warn;
events {
  # Idle connections cost little here: each address may hold only a few,
  # each only $REQSECS s before its whole request is in.
  worker_connections 8192;
}
worker_rlimit_nofile 20000;

# The port itself: connections are counted per address the moment they are
# accepted, before any byte, so idle or trickling ones from one address
# cannot crowd out the others. They go on, with their address, to the HTTP
# server below.
stream {
  $NET_MAP
  limit_conn_zone \$rodix_net zone=open:4m;
  server {
    $LISTEN
    limit_conn open $CONNS;
    limit_conn_log_level info;
    proxy_pass unix:$HTTP_SOCKET;
    proxy_protocol on;
    proxy_connect_timeout 2s;
    proxy_timeout 30s;
  }
}

http {
  access_log off;
  server_tokens off;
  client_body_temp_path $DATADIR/tmp;
  fastcgi_temp_path $DATADIR/tmp;
  proxy_temp_path $DATADIR/tmp;
  uwsgi_temp_path $DATADIR/tmp;
  scgi_temp_path $DATADIR/tmp;

  # A request must be complete within this time: the header's timer is not
  # restarted by each byte, so trickling cannot stretch it. A body's timer
  # would be, so no body is ever read (see rodix_refused).
  client_header_timeout ${REQSECS}s;
  send_timeout 10s;
  keepalive_timeout 0;
  reset_timedout_connection on;
  # The client's longest request line is some 350 bytes; 4 KiB leaves ten
  # times that, and the service cuts the information to what it keeps.
  client_header_buffer_size 1k;
  large_client_header_buffers 2 4k;

  # The client sends nothing but GET without a body, and browsers load the
  # page with GET. Anything else is refused before a byte of its body is
  # read. HEAD goes too: nothing needs it, and on the log-in path it would
  # register a station that never sees its reply.
  map "\$request_method \$http_content_length \$http_transfer_encoding" \$rodix_refused {
    "~^GET 0* \$" 0;
    default 1;
  }

  # Per address, a generous rate (a station repeats every 170 s; a few
  # behind one address, a refresh now and then).
  $NET_MAP
  limit_req_zone \$rodix_net zone=rate:8m rate=${RATE}r/s;
  limit_req zone=rate burst=$BURST nodelay;
  limit_req_status 429;
  limit_req_log_level info;

  server {
    listen unix:$HTTP_SOCKET proxy_protocol;
    # The address is the one the port above accepted.
    set_real_ip_from unix:;
    real_ip_header proxy_protocol;
    server_name _;
    if (\$rodix_refused) { return 444; }
    # Every failure, the service's own and the server's, closes the
    # connection without a reply: no client can take it for a list.
    error_page $FAILURES /rodix-failed;
    location = /rodix-failed { internal; return 444; }

    location = /cgi-bin/rodix.pl { include $DATADIR/fastcgi.conf; }
    location = / { include $DATADIR/fastcgi.conf; }
    location = /stations { include $DATADIR/fastcgi.conf; }
    location / { return 404; }
  }
}
CONF

cat > "$DATADIR/fastcgi.conf" <<CONF
fastcgi_pass unix:$SOCKET;
fastcgi_intercept_errors on;
fastcgi_read_timeout 20s;
fastcgi_buffers 16 16k;
fastcgi_param REQUEST_URI \$request_uri;
fastcgi_param REQUEST_METHOD \$request_method;
fastcgi_param REMOTE_ADDR \$remote_addr;
CONF

# The service, started again should it die (kill -9, out of memory), after
# a pause so that a service failing at once does not spin; then the front
# server. nginx ending, or a signal, stops both.
SVC=
WEB=
ECHO=
stop() {
  trap - EXIT INT TERM
  # The echo station first, while the service can still take its log-out.
  if [ -n "$ECHO" ]; then kill "$ECHO" 2>/dev/null; wait "$ECHO" 2>/dev/null; fi
  [ -n "$WEB" ] && kill "$WEB" 2>/dev/null
  [ -n "$SVC" ] && kill "$SVC" 2>/dev/null
  wait 2>/dev/null
  exit "$1"
}
trap 'stop 1' EXIT
trap 'stop 0' INT TERM
# The keeper: a subshell whose child is the service or the pause. TERM from
# stop() ends the child, then the keeper (a trapped signal cuts "wait"
# short); should the keeper go any other way, the service ends by itself
# once its parent has changed. INT is ignored in a background job anyway.
(
  set +e
  child=
  trap 'kill "$child" 2>/dev/null; exit 0' TERM
  while :; do
    "$PERL" "$HERE/cgi-bin/rodix.pl" --serve "$SOCKET" &
    child=$!
    wait "$child"
    echo "$0: the service ended (status $?); starting it again" >&2
    sleep 1 &
    child=$!
    wait "$child"
  done
) &
SVC=$!
# Listen only once the service can answer.
i=0
while [ ! -S "$SOCKET" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
"$NGINX" -p "$DATADIR" -c "$DATADIR/nginx.conf" -e "$DATADIR/error.log" &
WEB=$!
# The echo station, kept like the service: started again should it end,
# after a pause that grows while it keeps ending at once (its ports held by
# another program, say), so its log does not fill the disk. It logs out on
# TERM, which the keeper passes on and waits for.
if [ -n "$ECHO_PROGRAM" ]; then
  (
    set +e
    child=
    pause=5
    trap 'kill "$child" 2>/dev/null; wait "$child"; exit 0' TERM
    while :; do
      started=$(cut -d' ' -f1 /proc/uptime)
      # shellcheck disable=SC2086 # ECHO_ARGS holds whole words only
      "$ECHO_PROGRAM" --listen "$ADDRESS" --service-port "$PORT" $ECHO_ARGS >>"$DATADIR/echo.log" 2>&1 &
      child=$!
      wait "$child"
      status=$?
      lived=$(awk -v a="$started" '{ print int($1 - a) }' /proc/uptime)
      if [ "$lived" -ge 300 ]; then pause=5; fi
      echo "$0: the echo station ended (status $status); starting it again in $pause s" >&2
      sleep "$pause" &
      child=$!
      wait "$child"
      if [ "$pause" -lt 300 ]; then pause=$((pause * 2)); fi
    done
  ) &
  ECHO=$!
fi
# nginx ending by itself (a port in use, say) is a failure of the whole.
set +e
wait "$WEB"
stop 1
