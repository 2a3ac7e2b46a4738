#!/bin/sh
# Converts an archive from one manifest as a Slurm job array: each task runs
# one irast over its shard of the list, so that no task needs a wrapper and a
# lost node's task is requeued and resumed elsewhere.
#
#   find /archive/scans -type f | sort > manifest
#   sbatch --array=0-99%20 scripts/slurm-convert.sbatch manifest /archive/scans /archive/tiff tif
#
# Arguments: MANIFEST ROOT OUT_DIR [EXT [REPORT_DIR]]. The array's indices must
# run from 0 to N-1 (--array=0-99 makes 100 shards); %20 lets at most 20
# tasks run at once, to spare the storage. IRAST names the program (default:
# irast on PATH). Each task appends to REPORT_DIR/task-I.jsonl (default
# OUT_DIR.reports), one line per input and attempt; merge them with
#   jq -s 'group_by(.input) | map(max_by(.end)) | group_by(.outcome)
#          | map({(.[0].outcome): length}) | add' REPORT_DIR/*.jsonl
#
# Exit status 75 is a failure of the environment (disk full, storage away):
# with RequeueExit=75 in slurm.conf Slurm requeues such a task too; the rerun
# skips the outputs that are complete (--no-clobber) and removes what a
# killed attempt left on this host.
#SBATCH --job-name=irast-convert
#SBATCH --requeue
#SBATCH --cpus-per-task=1
#SBATCH --open-mode=append
set -eu

if [ $# -lt 3 ]; then
    echo "usage: sbatch --array=0-N-1%MAX $0 MANIFEST ROOT OUT_DIR [EXT [REPORT_DIR]]" >&2
    exit 2
fi
manifest=$1
root=$2
out=$3
ext=${4:-tif}
reports=${5:-$out.reports}
: "${SLURM_ARRAY_TASK_ID:?run this script as a job array: sbatch --array=0-N-1 ...}"
: "${SLURM_ARRAY_TASK_COUNT:?run this script as a job array: sbatch --array=0-N-1 ...}"

mkdir -p "$reports"
# exec: irast is the task itself, so that Slurm's signals and exit status are
# irast's; --exit-with-parent ends it with the step should anything be left.
exec "${IRAST:-irast}" convert --exit-with-parent --no-clobber \
    --files-from "$manifest" --relative-to "$root" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
    --to "$ext" --out-dir "$out" \
    --report "$reports/task-$SLURM_ARRAY_TASK_ID.jsonl"
