#!/usr/bin/env bash
# The router test: builds a home network behind a router with address
# translation in three network namespaces (home, router, outside), runs
# Debian's router daemon in the router one, and runs test_router_mapping on
# the home side once per router set-up. Needs root, namespaces, nftables and
# miniupnpd; where one is missing it says why and skips (exit 77).
# Nothing leaves the namespaces: the outside side has no route anywhere.
set -uo pipefail
bin=${1:?usage: router_test.sh TEST_ROUTER_MAPPING}
shot=${ROUTER_TEST_SHOT:-}
unset ROUTER_TEST_SHOT
# Sanitized runs: a finding inside miniupnpc itself is not ours (asan.supp).
if [ -n "${ASAN_OPTIONS:-}" ]; then
  export ASAN_OPTIONS="$ASAN_OPTIONS:suppressions=$(cd "$(dirname "$0")" && pwd)/asan.supp"
fi
skip() { echo "SKIP: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces)"
for tool in ip nft; do command -v "$tool" >/dev/null || skip "no $tool (iproute2, nftables)"; done
daemon=$(command -v miniupnpd || echo /usr/sbin/miniupnpd)
[ -x "$daemon" ] || skip "no miniupnpd (miniupnpd-nftables)"

# Namespaces left by a run that was killed (named after its dead pid).
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^tv[hro][0-9]+$'); do
  kill -0 "${ns:3}" 2>/dev/null || ip netns del "$ns" 2>/dev/null
done

tag=$$
home=tvh$tag router=tvr$tag outside=tvo$tag
work=$(mktemp -d)
upnpd_pid=""
cleanup() {
  [ -n "$upnpd_pid" ] && kill "$upnpd_pid" 2>/dev/null && wait "$upnpd_pid" 2>/dev/null
  for ns in "$home" "$router" "$outside"; do ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null; done
  for ns in "$home" "$router" "$outside"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$home" 2>/dev/null || skip "cannot create network namespaces here"
ip netns add "$router" && ip netns add "$outside" || exit 1
set -e
ip link add "vh$tag" type veth peer name "vrh$tag"
ip link add "vo$tag" type veth peer name "vro$tag"
ip link set "vh$tag" netns "$home"
ip link set "vrh$tag" netns "$router"
ip link set "vo$tag" netns "$outside"
ip link set "vro$tag" netns "$router"
nsx() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
for ns in "$home" "$router" "$outside"; do nsx "$ns" ip link set lo up; done
nsx "$home" ip addr add 192.168.77.2/24 dev "vh$tag"
nsx "$home" ip link set "vh$tag" up
nsx "$home" ip route add default via 192.168.77.1
nsx "$router" ip addr add 192.168.77.1/24 dev "vrh$tag"
# An ordinary-looking outside address: the daemon maps nothing behind a
# private or reserved one.
nsx "$router" ip addr add 11.22.33.1/24 dev "vro$tag"
nsx "$router" ip link set "vrh$tag" up
nsx "$router" ip link set "vro$tag" up
nsx "$router" sysctl -qw net.ipv4.ip_forward=1
nsx "$outside" ip addr add 11.22.33.2/24 dev "vo$tag"
nsx "$outside" ip link set "vo$tag" up
# The tables the daemon fills (its package lacks the helper that makes them).
nsx "$router" nft -f - <<NFT
table inet filter {
  chain input { type filter hook input priority 0; policy accept; }
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "vrh$tag" accept
    jump miniupnpd
  }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "vro$tag" masquerade
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
set +e

# start_router NATPMP UPNP SECURE: the daemon in the foreground, its own pid file.
start_router() {
  cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=vro$tag
listening_ip=vrh$tag
port=5000
enable_natpmp=$1
enable_upnp=$2
secure_mode=$3
system_uptime=yes
uuid=8a3b1d2e-7c44-4f0e-9d55-1a2b3c4d5e6f
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  rm -f "$work/miniupnpd.pid"
  # ip netns exec execs the daemon: the pid is the daemon's own.
  ip netns exec "$router" "$daemon" -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" >"$work/miniupnpd.log" 2>&1 &
  upnpd_pid=$!
  sleep 0.5
  kill -0 "$upnpd_pid" 2>/dev/null || { cat "$work/miniupnpd.log"; echo "miniupnpd did not start"; exit 1; }
}
stop_router() {
  kill "$upnpd_pid" 2>/dev/null; wait "$upnpd_pid" 2>/dev/null; upnpd_pid=""
  nsx "$router" nft flush chain inet filter prerouting_miniupnpd
  nsx "$router" nft flush chain inet filter postrouting_miniupnpd
  nsx "$router" nft flush chain inet filter miniupnpd
}

failed=0
run() { # NAME ENV... -- TEST FUNCTION
  local name=$1; shift
  echo "=== $name"
  if ! nsx "$home" timeout -k 5 45 env QT_QPA_PLATFORM=offscreen ROUTER_NS="$router" OUTSIDE_NS="$outside" "$@"; then
    echo "--- router daemon's log:"; cat "$work/miniupnpd.log" 2>/dev/null
    failed=1
  fi
}

start_router no yes yes
# ROUTER_TEST_SHOT=FILE.png saves a picture of the window with the indicator.
run "UPnP alone" EXPECT_METHOD=UPnP ROUTER_TEST_SHOT="$shot" "$bin" mapped
stop_router
start_router yes no yes
run "NAT-PMP alone" EXPECT_METHOD=NAT-PMP "$bin" mapped
stop_router
start_router yes yes no
run "ports held by another home machine" "$bin" heldByAnotherMachine
stop_router
# No daemon, and the router drops the questions instead of refusing them.
nsx "$router" nft add rule inet filter input udp dport '{ 1900, 5351 }' drop
nsx "$router" nft add rule inet filter input tcp dport 5000 drop
run "a router that answers nothing" "$bin" silentRouter silentRouterEndsEarly
exit $failed
