#!/bin/sh
# Converts an archive from one manifest with GNU parallel, on this machine or
# over ssh, for sites without a cluster: the same shards as the Slurm array
# (scripts/slurm-convert.sbatch), one irast per shard.
#
#   find /archive/scans -type f | sort > manifest
#   scripts/parallel-convert.sh 16 manifest /archive/scans /archive/tiff tif
#   SSH_HOSTS=4/node1,4/node2 scripts/parallel-convert.sh 16 manifest ...
#
# Arguments: SHARDS MANIFEST ROOT OUT_DIR [EXT [REPORT_DIR]]. With SSH_HOSTS
# (GNU parallel's --sshlogin list: N/host runs N shards at once there) the
# shards run on those hosts, which must see the manifest, the archive and
# the output folder at the same paths (a network file system) and have irast
# on PATH. A shard that fails with 75 (a failure of the environment) is
# retried (--retries); --no-clobber lets each retry go on where the last
# stopped, and --exit-with-parent ends irast when its ssh session is lost.
set -eu

if [ $# -lt 4 ]; then
    echo "usage: $0 SHARDS MANIFEST ROOT OUT_DIR [EXT [REPORT_DIR]]" >&2
    exit 2
fi
shards=$1
manifest=$2
root=$3
out=$4
ext=${5:-tif}
reports=${6:-$out.reports}
irast=${IRAST:-irast}

mkdir -p "$reports"
set -- --jobs "${JOBS:-100%}" --retries 3 --halt never --line-buffer
if [ -n "${SSH_HOSTS:-}" ]; then
    set -- "$@" --sshlogin "$SSH_HOSTS"
fi
# Each shard's irast takes one processor: the shards are the parallelism.
seq 0 $((shards - 1)) | parallel "$@" \
    "$irast" convert -j1 --exit-with-parent --no-clobber \
    --files-from "'$manifest'" --relative-to "'$root'" --shard "{}/$shards" \
    --to "'$ext'" --out-dir "'$out'" --report "'$reports'/task-{}.jsonl"
