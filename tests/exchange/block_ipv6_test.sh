#!/usr/bin/env bash
# Runs the IPv6 network case of test_block_form in a network namespace of
# its own: there the loopback interface carries two addresses of one /64
# network (to be blocked) and one of another (to be heard), and the picture
# ports are the test's alone. Where namespaces cannot be made it says why
# and skips (exit 77).
set -uo pipefail
bin=${1:?usage: block_ipv6_test.sh TEST_BLOCK_FORM}
skip() { echo "SKIP: $*"; exit 77; }
command -v unshare >/dev/null || skip "no unshare (util-linux)"
command -v ip >/dev/null || skip "no ip (iproute2)"
unshare -rn true 2>/dev/null || skip "cannot create network namespaces here"
exec unshare -rn bash -c '
  ip link set lo up &&
    ip -6 addr add 2001:db8:71::1/64 dev lo nodad &&
    ip -6 addr add 2001:db8:71::beef/64 dev lo nodad &&
    ip -6 addr add 2001:db8:72::1/64 dev lo nodad || { echo "SKIP: no IPv6 here"; exit 77; }
  export TELVORIA_TEST_BLOCKED_NET="2001:db8:71::1 2001:db8:71::beef"
  export TELVORIA_TEST_HEARD_ADDRESS=2001:db8:72::1
  exec "$0" blockedIpv6Network' "$bin"
