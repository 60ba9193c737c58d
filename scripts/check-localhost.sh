#!/bin/sh
# check-localhost.sh: the demo, the end-to-end tests and the benchmarks serve
# the tool on https://localhost:PORT/, so localhost must resolve, through the
# system's own look-up (getent, as the tool looks it up), to 127.0.0.1, where
# the local TLS service listens. A root without /etc/hosts (debootstrap
# writes none; some containers have none) does not resolve it. Prints
# nothing and exits 0 when it resolves, else one line that names the fix and
# exits 1.
found=$(timeout 20 getent ahostsv4 localhost 2>/dev/null | awk '{ print $1 }' | sort -u | tr '\n' ' ')
case " $found" in
  *" 127.0.0.1 "*) exit 0 ;;
esac
# getent ahostsv4 asks with AI_ADDRCONFIG, which finds no IPv4 address where
# the only one is the loopback's (a network namespace with lo alone); the
# tool asks without it. There the hosts database itself tells.
if [ -z "$found" ] && timeout 20 getent hosts 2>/dev/null |
  awk '$1 == "127.0.0.1" { for (i = 2; i <= NF; i++) if ($i == "localhost") ok = 1 } END { exit !ok }'; then
  exit 0
fi
fix='add "127.0.0.1 localhost" to /etc/hosts'
if [ -z "$found" ]; then
  echo "localhost does not resolve: $fix"
else
  echo "localhost does not resolve to 127.0.0.1 (it gives ${found% }): $fix"
fi
exit 1
