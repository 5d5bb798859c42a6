#!/usr/bin/env bash
# namespace.sh RUNDIR COMMAND...: the first process of the test domain's private namespaces.
#
# Started by namespace.py as
#   timeout ... unshare --pid --mount --net --uts --ipc --fork --kill-child --mount-proc
# so that it is process 1 of a new PID namespace and the machine's mounts, network and host
# name are out of reach. Samba's tools find winbindd only through the directory compiled into
# them (/run/samba/winbindd) and read /etc/samba/smb.conf, so here the domain gets its own:
# private directories of RUNDIR are bind-mounted over the machine's samba directories,
# /etc/hosts and /etc/resolv.conf. unshare makes every mount private, so none of this reaches
# the machine, and all of it goes with the last process of the namespace.
#
# Then COMMAND runs; its status is this script's. When this script ends, the kernel ends
# every other process of the namespace (the DC, winbindd, wineserver, ntlm_auth).
set -euo pipefail

run_dir=${1:?usage: namespace.sh RUNDIR COMMAND...}
shift
[ $$ -eq 1 ] || { echo "namespace.sh: not the first process of a PID namespace" >&2; exit 2; }

# The DC's address: 127.0.0.1 stays for the web servers of the tests.
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
hostname dc1

# /run is emptied at boot and the samba packages make /run/samba only when a service starts;
# without it, a private /run holds the domain's, rather than a directory made on the machine.
if [ ! -d /run/samba ]; then
  mount -t tmpfs -o mode=755 zepauth-run /run
  mkdir /run/samba
fi
mounts=(run:/run/samba lib:/var/lib/samba cache:/var/cache/samba log:/var/log/samba
        etc:/etc/samba)
for pair in "${mounts[@]}"; do
  source=$run_dir/machine/${pair%%:*}
  target=${pair#*:}
  if [ ! -d "$target" ]; then
    echo "namespace.sh: no $target (scripts/setup installs samba)" >&2
    exit 2
  fi
  mkdir -p "$source"
  mount --bind "$source" "$target"
done
printf '127.0.0.1 localhost\n127.0.0.2 dc1.zep.test dc1\n' >"$run_dir/machine/hosts"
printf 'nameserver 127.0.0.2\nsearch zep.test\n' >"$run_dir/machine/resolv.conf"
mount --bind "$run_dir/machine/hosts" /etc/hosts
mount --bind "$run_dir/machine/resolv.conf" /etc/resolv.conf

# Who is inside, for the check after the run that nothing of the domain outlives it.
readlink /proc/self/ns/pid >"$run_dir/pid-namespace"

status=0
"$@" || status=$?
exit "$status"
